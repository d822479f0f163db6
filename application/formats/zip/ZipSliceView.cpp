#include "formats/zip/ZipSliceView.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace tarnwell {

namespace {

void put16(QByteArray& out, quint32 v) {
  out.append(char(v & 0xff));
  out.append(char((v >> 8) & 0xff));
}
void put32(QByteArray& out, quint32 v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(QByteArray& out, quint64 v) {
  put32(out, quint32(v & 0xffffffffu));
  put32(out, quint32(v >> 32));
}

}  // namespace

std::vector<qint64> ZipSliceView::headerEnds(const ZipListing::Listing& listing) {
  const size_t n = listing.headers.size();
  std::vector<size_t> byPlace(n);
  std::iota(byPlace.begin(), byPlace.end(), size_t(0));
  std::sort(byPlace.begin(), byPlace.end(),
            [&](size_t a, size_t b) { return listing.headers[a].central < listing.headers[b].central; });
  std::vector<qint64> ends(n, listing.directoryEnd);
  for (size_t i = 0; i + 1 < n; ++i) ends[byPlace[i]] = listing.headers[byPlace[i + 1]].central;
  return ends;
}

std::optional<ZipSliceView> ZipSliceView::of(const ZipListing::Listing& listing,
                                             const std::vector<qint64>& ends, qint64 begin, qint64 end) {
  if (begin < 0 || end > qint64(listing.headers.size()) || begin >= end ||
      ends.size() != listing.headers.size())
    return std::nullopt;
  // A reader finds the directory where the end record's offset and the
  // data in front of the archive put it: recorded offsets too large to
  // have been moved by data in front cannot be kept.
  if (listing.correction < 0 || listing.directoryStart < listing.correction) return std::nullopt;
  ZipSliceView view;
  view.pieces_.push_back(Piece{0, 0, listing.directoryStart});
  qint64 at = listing.directoryStart;
  // The run's headers in the directory's order, runs of neighbours in one
  // piece.
  std::vector<std::pair<qint64, qint64>> spans;
  spans.reserve(size_t(end - begin));
  for (qint64 h = begin; h < end; ++h) {
    const qint64 from = listing.headers[size_t(h)].central;
    const qint64 to = ends[size_t(h)];
    if (from < listing.directoryStart || to <= from || to > listing.directoryEnd) return std::nullopt;
    spans.emplace_back(from, to);
  }
  std::sort(spans.begin(), spans.end());
  for (const auto& [from, to] : spans) {
    Piece& last = view.pieces_.back();
    if (last.from + last.length == from) {
      last.length += to - from;
    } else {
      view.pieces_.push_back(Piece{at, from, to - from});
    }
    at += to - from;
  }
  const qint64 count = end - begin;
  const qint64 directorySize = at - listing.directoryStart;
  const qint64 recorded = listing.directoryStart - listing.correction;
  const bool zip64 = count >= 0xffff || directorySize >= 0xffffffffLL || recorded >= 0xffffffffLL;
  // With Zip64 records a reader looks for the directory from the recorded
  // offset on, through whatever stands in front of it.
  if (zip64 && listing.correction != 0) return std::nullopt;
  QByteArray& out = view.end_;
  if (zip64) {
    const qint64 record = at;
    put32(out, 0x06064b50);
    put64(out, 44);  // the rest of the record
    put16(out, 45);  // made by
    put16(out, 45);  // needed
    put32(out, 0);   // this disk
    put32(out, 0);   // the directory's disk
    put64(out, quint64(count));
    put64(out, quint64(count));
    put64(out, quint64(directorySize));
    put64(out, quint64(recorded));
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, quint64(record));
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xffff : quint32(count));
  put16(out, zip64 ? 0xffff : quint32(count));
  put32(out, zip64 ? 0xffffffffu : quint32(directorySize));
  put32(out, zip64 ? 0xffffffffu : quint32(recorded));
  put16(out, 0);  // no comment
  view.endAt_ = at;
  view.size_ = at + out.size();
  return view;
}

qint64 ZipSliceView::read(int fd, qint64 offset, char* into, qint64 length) const {
  qint64 done = 0;
  while (length > 0 && offset < size_) {
    if (offset >= endAt_) {
      const qint64 n = std::min(length, size_ - offset);
      std::memcpy(into, end_.constData() + (offset - endAt_), size_t(n));
      return done + n;
    }
    // The piece that holds the offset: the last that begins at or before it.
    const auto piece = std::prev(std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                                  [](qint64 value, const Piece& p) { return value < p.at; }));
    const qint64 within = offset - piece->at;
    const qint64 n = std::min(length, piece->length - within);
    ssize_t got;
    do got = ::pread(fd, into, size_t(n), off_t(piece->from + within));
    while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (got == 0) return done;  // the file is shorter than it was
    done += got;
    offset += got;
    into += got;
    length -= got;
  }
  return done;
}

}  // namespace tarnwell
