#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace tarnwell {

// What a listing may hold before it is taken for a hostile archive rather
// than a real one: no archive honestly holds more than ten million items, a
// name longer than 64 KiB (file systems stop at 4 KiB) or a listing text over
// 2 GiB. A reader that gives more fails with ArchiveError::failed, so the
// session tries the next one, and nothing is allocated for the excess.
// maxEntries also bounds the folder index, which holds the folders the names
// imply besides the entries listed.
struct ListingLimits {
  qint64 maxEntries = 10'000'000;
  qint64 maxNameBytes = 64 * 1024;
  qint64 maxTextBytes = qint64(2) << 30;

  // The limits in force: the standard ones unless set() changed them.
  static ListingLimits current();
  // For every listing that starts afterwards, from any thread. Tests make
  // the limits small with it.
  static void set(const ListingLimits& limits);

  // Before an entry named `name` joins `count` others: throws the failure
  // naming `reader` ("bsdtar", "7zz", …) when the listing would grow past
  // maxEntries or the name is longer than maxNameBytes in UTF-8.
  void checkEntry(qint64 count, QStringView name, const QString& reader) const {
    if (count >= maxEntries) tooManyEntries(reader);
    if (name.size() * 3 > maxNameBytes) checkNameBytes(name, reader);
  }

  // The failures themselves.
  [[noreturn]] void tooManyEntries(const QString& reader) const;
  [[noreturn]] void nameTooLong(const QString& reader) const;
  [[noreturn]] void textTooLarge(const QString& reader) const;
  // The folder index would hold more than maxEntries items, counting the
  // folders that the listed names imply.
  [[noreturn]] void tooManyImplied() const;

private:
  void checkNameBytes(QStringView name, const QString& reader) const;
};

}  // namespace tarnwell
