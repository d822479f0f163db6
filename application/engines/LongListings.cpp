/*
 * Prepares a long listing for parsing in pieces: piecesFor sets how many from size and cores,
 * split cuts the text just after separators, and normalized scans a name once before resorting to
 * normalizeEntryPath.
 */
#include "engines/LongListings.h"

#include <algorithm>

#include "model/EntryPaths.h"

namespace tarnwell::LongListings {

namespace {

bool inNormalForm(const QString& raw) {
  const qsizetype n = raw.size();
  if (n == 0) return false;
  const QChar* c = raw.constData();
  if (c[0] == '/' || c[n - 1] == '/') return false;
  // Each component: not empty (no "//"), not ".".
  qsizetype start = 0;
  // Running to n checks the last component too: "a/." fails at i = 3.
  for (qsizetype i = 0; i <= n; ++i) {
    if (i < n && c[i] == '\\') return false;
    if (i == n || c[i] == '/') {
      const qsizetype length = i - start;
      if (length == 0 || (length == 1 && c[start] == '.')) return false;
      start = i + 1;
    }
  }
  return true;
}

// Below this a text is parsed in one piece: threads would cost more.
constexpr qsizetype kPieceMinimum = 4 << 20;

}  // namespace

std::optional<QString> normalized(const QString& raw) {
  if (inNormalForm(raw)) return raw;
  return normalizeEntryPath(raw);
}

int piecesFor(const QByteArray& text) {
  if (text.size() < 2 * kPieceMinimum) return 1;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  // With 8 cores, 12 MiB gives min(4, 8, 3) = 3 pieces.
  return int(std::min<qsizetype>({4, cores, text.size() / kPieceMinimum}));
}

// The pieces are views into text, which must outlive them; there may be fewer than asked for.
std::vector<QByteArrayView> split(const QByteArray& text, QByteArrayView separator, int pieces) {
  std::vector<QByteArrayView> result;
  const QByteArrayView all(text);
  qsizetype start = 0;
  for (int i = 1; i < pieces && start < all.size(); ++i) {
    // A long record can carry start past the next nominal cut; the search never goes back before
    // it.
    const qsizetype nominal = std::max(start, all.size() * i / pieces);
    const qsizetype at = all.indexOf(separator, nominal);
    if (at < 0) break;
    const qsizetype end = at + separator.size();
    result.push_back(all.sliced(start, end - start));
    start = end;
  }
  // Empty text still gives one empty piece.
  if (start < all.size() || result.empty()) result.push_back(all.sliced(start));
  return result;
}

}  // namespace tarnwell::LongListings
