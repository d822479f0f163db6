#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tarnwell {

// Byte counts the way the desktop shows file sizes: decimal units
// (1 KB = 1000 bytes), "0 KB" for nothing, "1 byte", "532 bytes",
// "12 KB", "12.3 MB", "1.23 GB" (no decimals for KB, one for MB, two from GB
// on; trailing zeros dropped). Immutable; shared by every thread.
class ByteFormatter {
public:
  QString string(qint64 bytes) const;
};

// Dates with the user's locale, short date and short time ("12/03/2024 14:05"
// and the like; "2024-03-12 14:05" under the C locale): the archive window's
// Modified column. Immutable; shared by every thread.
class DateFormatter {
public:
  DateFormatter();
  QString string(const QDateTime& date) const;

private:
  QLocale locale_;
};

// The shared formatters, made once on first use.
const ByteFormatter& byteFormatter();
const DateFormatter& dateFormatter();

}  // namespace tarnwell
