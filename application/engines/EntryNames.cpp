/*
 * Scans a name once and hands it back unchanged when already normal; any other, the empty one
 * included, goes to normalizeEntryPath.
 */
#include "engines/EntryNames.h"

#include "model/EntryPaths.h"

namespace tarnwell {

namespace {

bool isNormal(const QString& name) {
  const qsizetype n = name.size();
  if (n == 0) return false;
  const QChar* c = name.constData();
  qsizetype componentStart = 0;
  // The extra pass at i == n closes the last component: "a/" gets length 0 there.
  for (qsizetype i = 0; i <= n; ++i) {
    if (i < n && c[i] == QLatin1Char('\\')) return false;
    if (i == n || c[i] == QLatin1Char('/')) {
      const qsizetype length = i - componentStart;
      if (length == 0) return false;  // leading, trailing or doubled "/"
      // ".." passes, so a returned path can still hold parent components.
      if (length == 1 && c[componentStart] == QLatin1Char('.')) return false;
      componentStart = i + 1;
    }
  }
  return true;
}

}  // namespace

std::optional<QString> entryPathOf(const QString& raw) {
  if (isNormal(raw)) return raw;
  return normalizeEntryPath(raw);
}

}  // namespace tarnwell
