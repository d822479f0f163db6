/*
 * Keeps the process-wide listing limits behind a mutex and words the failures for listings that
 * exceed them. The inline checkEntry does the cheap tests and comes here only for a name whose
 * length must be measured or to throw.
 */
#include "model/ListingLimits.h"

#include <mutex>
#include <optional>

#include "model/ArchiveError.h"

namespace tarnwell {

namespace {

// A function-local static is made on first use, so the lock is ready even for a call during static
// initialization.
std::mutex& limitsLock() {
  static std::mutex lock;
  return lock;
}

std::optional<ListingLimits>& chosenLimits() {
  static std::optional<ListingLimits> chosen;
  return chosen;
}

// 10000000 → "10,000,000".
QString grouped(qint64 n) {
  QString digits = QString::number(n);
  // Commas go in from the right, so positions further left stay valid: "1234567" becomes
  // "1234,567", then "1,234,567".
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return digits;
}

// A byte count in the largest whole unit: "64 KB", "2 GB", "1,500 bytes".
QString wholeBytes(qint64 n) {
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  QString text = grouped(n) + QStringLiteral(" bytes");
  qint64 value = n;
  for (const char* unit : units) {
    // Stops as soon as a division would leave a remainder, so the text is exact: 65536 gives "64
    // KB", 1536 stays "1,536 bytes".
    if (value < 1024 || value % 1024 != 0) break;
    value /= 1024;
    text = grouped(value) + QLatin1Char(' ') + QLatin1String(unit);
  }
  return text;
}

}  // namespace

ListingLimits ListingLimits::current() {
  std::lock_guard guard(limitsLock());
  // Returned by value, so a later set() does not change limits a caller already holds.
  return chosenLimits().value_or(ListingLimits{});
}

void ListingLimits::set(const ListingLimits& limits) {
  std::lock_guard guard(limitsLock());
  chosenLimits() = limits;
}

void ListingLimits::checkNameBytes(QStringView name, const QString& reader) const {
  // Only names that may be too long are measured.
  qint64 bytes = 0;
  // Adds up the UTF-8 length without encoding the name. A surrogate pair takes four bytes for two
  // units and any other unit at most three, which is why checkEntry may skip names whose size
  // times three fits.
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    if (c < 0x80)
      bytes += 1;
    else if (c < 0x800)
      bytes += 2;
    else if (QChar::isHighSurrogate(c) && i + 1 < name.size() &&
             QChar::isLowSurrogate(name[i + 1].unicode())) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  if (bytes > maxNameBytes) nameTooLong(reader);
}

void ListingLimits::tooManyEntries(const QString& reader) const {
  throw ArchiveError::failed(reader + QStringLiteral(" listed more than ") + grouped(maxEntries) +
                             QStringLiteral(" items, more than any archive really holds."));
}

void ListingLimits::tooManyImplied() const {
  throw ArchiveError::failed(QStringLiteral("The archive’s names imply more than ") + grouped(maxEntries) +
                             QStringLiteral(" items, more than any archive really holds."));
}

void ListingLimits::nameTooLong(const QString& reader) const {
  throw ArchiveError::failed(reader + QStringLiteral(" listed a name longer than ") +
                             wholeBytes(maxNameBytes) + QStringLiteral(", longer than any real file name."));
}

void ListingLimits::textTooLarge(const QString& reader) const {
  throw ArchiveError::failed(reader + QStringLiteral(" gave a listing larger than ") +
                             wholeBytes(maxTextBytes) +
                             QStringLiteral(", larger than any archive really needs."));
}

}  // namespace tarnwell
