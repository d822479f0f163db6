/*
 * Copies text run by run, where a run ends at whitespace, and opens up only runs above the limit.
 */
#include "window/BreakableText.h"

namespace tarnwell {

namespace {

constexpr QChar zeroWidthSpace(0x200B);

}  // namespace

QString breakableText(const QString& text, int longest) {
  QString out;
  out.reserve(text.size());
  qsizetype runStart = 0;
  auto flushRun = [&](qsizetype end) {
    const qsizetype length = end - runStart;
    if (length <= longest) {
      out += QStringView(text).mid(runStart, length);
      return;
    }
    // With a limit of 3, "ab cdef" keeps "ab" whole and gets three breaks in "cdef", none after
    // the "f".
    for (qsizetype i = runStart; i < end; ++i) {
      out += text.at(i);
      // Never between the two halves of a character outside the BMP.
      if (text.at(i).isHighSurrogate() && i + 1 < end) continue;
      if (i + 1 < end) out += zeroWidthSpace;
    }
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i).isSpace()) {
      flushRun(i);
      out += text.at(i);
      runStart = i + 1;
    }
  }
  // The last run has no whitespace after it to flush it.
  flushRun(text.size());
  return out;
}

QString withoutBreaks(QString text) {
  return text.remove(zeroWidthSpace);
}

}  // namespace tarnwell
