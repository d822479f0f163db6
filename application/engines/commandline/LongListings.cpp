/*
 * Reads size fields and cuts long tool listings at record ends, so that the pieces can be parsed
 * side by side.
 */
#include "engines/commandline/LongListings.h"

#include <algorithm>

namespace tarnwell::LongListings {

namespace {

// Below this a text is parsed in one piece: threads would cost more.
constexpr qsizetype kPieceMinimum = 4 << 20;

}  // namespace

std::optional<qint64> decimal64(QByteArrayView text) {
  // Eighteen digits reach at most 999,999,999,999,999,999, which a qint64 holds, so the sum below
  // cannot overflow.
  if (text.isEmpty() || text.size() > 18) return std::nullopt;
  qint64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

int piecesFor(const QByteArray& text) {
  if (text.size() < 2 * kPieceMinimum) return 1;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  // A text of 9 MiB on eight cores gives min(4, 8, 2) = 2 pieces.
  return int(std::min<qsizetype>({4, cores, text.size() / kPieceMinimum}));
}

std::vector<QByteArrayView> split(const QByteArray& text, QByteArrayView separator, int pieces) {
  std::vector<QByteArrayView> result;
  const QByteArrayView all(text);
  qsizetype start = 0;
  for (int i = 1; i < pieces && start < all.size(); ++i) {
    // A record longer than a nominal piece can push start past the next nominal cut; the search
    // then goes on from start.
    const qsizetype nominal = std::max(start, all.size() * i / pieces);
    const qsizetype at = all.indexOf(separator, nominal);
    if (at < 0) break;
    const qsizetype end = at + separator.size();
    result.push_back(all.sliced(start, end - start));
    start = end;
  }
  // An empty text still gives one empty piece.
  if (start < all.size() || result.empty()) result.push_back(all.sliced(start));
  return result;
}

}  // namespace tarnwell::LongListings
