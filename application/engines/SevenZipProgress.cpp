/*
 * Turns the packer's console output, arriving in arbitrary pieces, into percentages and file
 * names. feed gathers bytes until a backspace, carriage return or line feed, hands the gathered
 * text to parse, and gives back the newest reading if it changed. Unfinished text and the last
 * reading carry over between calls, so the pieces must be fed in order.
 */
#include "engines/SevenZipProgress.h"

#include <QRegularExpression>

namespace tarnwell {

std::optional<SevenZipProgress::Reading> SevenZipProgress::parse(const QByteArray& text) {
  // "  45%", "  45% 3", " 45% + name", " 45% 3 U name"; a stage of its
  // own after the files ("100%  : 0% : 0 MiB / 1 MiB : temporary archive
  // moving ...") counts by its first figure, without a name.
  static const QRegularExpression figure(QStringLiteral("^\\s*(\\d{1,3})%(\\s.*)?$"));
  // Runs on what follows the percent sign: for "45% 3 + a.txt" that is " 3 + a.txt", which gives
  // "a.txt".
  static const QRegularExpression file(QStringLiteral("^(?:\\s+\\d+)?\\s+[A-Za-z+=.]\\s+(.*?)\\s*$"));
  const QString line = QString::fromUtf8(text);
  const QRegularExpressionMatch m = figure.match(line);
  if (!m.hasMatch()) return std::nullopt;
  const int percent = m.capturedView(1).toInt();
  if (percent > 100) return std::nullopt;
  const QRegularExpressionMatch named = file.match(m.captured(2));
  return Reading{percent, named.hasMatch() ? named.captured(1) : QString()};
}

std::optional<SevenZipProgress::Reading> SevenZipProgress::feed(const char* data, qsizetype size) {
  std::optional<Reading> newest;
  for (qsizetype i = 0; i < size; ++i) {
    const char c = data[i];
    if (c != '\b' && c != '\n' && c != '\r') {
      if (overflowed_) continue;
      if (pending_.size() >= maxFigure) {
        pending_.clear();
        overflowed_ = true;
        continue;
      }
      pending_.append(c);
      continue;
    }
    // Blanks written over an old figure also end up here; parse gives none for them, so newest
    // stays as it was.
    if (!overflowed_ && !pending_.isEmpty())
      if (std::optional<Reading> reading = parse(pending_)) newest = std::move(reading);
    pending_.clear();
    overflowed_ = false;
  }
  if (!newest || newest == last_) return std::nullopt;
  last_ = newest;
  return newest;
}

QString SevenZipProgress::statusText(const Reading& reading) {
  const QString percent = QString::number(reading.percent) + QLatin1Char('%');
  if (reading.name.isEmpty()) return QStringLiteral("Packing… ") + percent;
  return QStringLiteral("Packing ") + reading.name + QStringLiteral("… ") + percent;
}

}  // namespace tarnwell
