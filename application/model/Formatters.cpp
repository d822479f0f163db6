/*
 * Turns byte counts and dates into display text. The byte formatter starts at KB and divides by
 * 1000 until the rounded number fits its unit; the date formatter converts to local time first.
 * Both shared instances are function-local statics, so the first call makes them, whichever thread
 * it comes from.
 */
#include "model/Formatters.h"

#include <cmath>

namespace tarnwell {

QString ByteFormatter::string(qint64 bytes) const {
  if (bytes == 0) return QStringLiteral("0 KB");
  if (bytes < 0) {
    // The smallest qint64 has no positive counterpart, so negating it would overflow; the largest
    // value stands in, one byte off.
    const qint64 positive =
        bytes == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -bytes;
    return QStringLiteral("-") + string(positive);
  }
  if (bytes == 1) return QStringLiteral("1 byte");
  if (bytes < 1000) return QString::number(bytes) + QStringLiteral(" bytes");

  struct Unit {
    const char* name;
    int decimals;
  };
  static const Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
  constexpr int unitCount = int(sizeof units / sizeof units[0]);
  // 1,234,567 bytes start as 1234.567 KB, which rounds to 1235 and is too big, so they become
  // 1.234567 MB and "1.2 MB".
  double value = double(bytes) / 1000.0;
  int unit = 0;
  while (true) {
    const double scale = std::pow(10.0, units[unit].decimals);
    const double rounded = std::round(value * scale) / scale;
    // 999.6 KB shows as 1 MB, not as 1000 KB.
    if (rounded < 1000.0 || unit == unitCount - 1) {
      QString text = QString::number(rounded, 'f', units[unit].decimals);
      // Only fractions are trimmed: "1.50" becomes "1.5" and "2.00" becomes "2", while "100" keeps
      // its zeros.
      if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
      }
      return text + QLatin1Char(' ') + QLatin1String(units[unit].name);
    }
    value /= 1000.0;
    ++unit;
  }
}

DateFormatter::DateFormatter() : locale_(QLocale::system()) {}

QString DateFormatter::string(const QDateTime& date) const {
  // The C locale's short form spells out the month and the seconds
  // ("9 Jul 2031 16:45:00"); without a language, dates read as ISO does.
  if (locale_.language() == QLocale::C) return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  return locale_.toString(date.toLocalTime(), QLocale::ShortFormat);
}

const ByteFormatter& byteFormatter() {
  static const ByteFormatter shared;
  return shared;
}

const DateFormatter& dateFormatter() {
  static const DateFormatter shared;
  return shared;
}

}  // namespace tarnwell
