#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "formats/zip/ZipListing.h"

namespace tarnwell {

// A run of a ZIP's directory headers (a slice of its walk) seen as a ZIP of
// its own: the file's bytes before its directory as they stand, then the
// run's headers as they stand, then an end record that counts only them. A
// reader of the view walks the run's entries only, from the same local
// headers at the same places, with the same names and data, and holds only
// its own part of the directory: readers side by side over the slices of
// one directory hold it once between them, and none passes over the local
// headers before its own.
//
// Made from a listing (ZipListing) whose directory is one unbroken run of
// headers. Plain data; read() may be called from any thread.
class ZipSliceView {
public:
  // Where each header of the listing (in its order) ends in the file: the
  // next header of the directory begins there. Made once for all slices.
  static std::vector<qint64> headerEnds(const ZipListing::Listing& listing);

  // The view of the headers from `begin` to `end` (exclusive, in the
  // listing's order); none when it cannot be made faithfully: data in
  // front of the archive that the records do not count in, or counted in
  // where the run needs Zip64 records (a reader searches for such a
  // directory from the recorded place, not the end record's).
  static std::optional<ZipSliceView> of(const ZipListing::Listing& listing, const std::vector<qint64>& ends,
                                        qint64 begin, qint64 end);

  qint64 size() const { return size_; }
  // Copies up to `length` bytes of the view from `offset` into `into`,
  // reading the file's bytes from `fd` (the whole ZIP); the count copied,
  // 0 at the end, -1 when the file could not be read.
  qint64 read(int fd, qint64 offset, char* into, qint64 length) const;

private:
  // A run of the file's bytes at `at` in the view.
  struct Piece {
    qint64 at = 0;
    qint64 from = 0;
    qint64 length = 0;
  };
  std::vector<Piece> pieces_;
  // The end records, after the pieces.
  QByteArray end_;
  qint64 endAt_ = 0;
  qint64 size_ = 0;
};

}  // namespace tarnwell
