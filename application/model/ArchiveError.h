#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <vector>

#include "model/ArchiveEntry.h"

namespace tarnwell {

// The one error type of archive work. Callers answer needsPassword and
// wrongPassword with a password question and a retry, unsupported,
// toolMissing and failed by trying the next engine, and treat every other
// case as final. Errors of the file system are not ArchiveErrors: they pass
// as FileSystemError.
class ArchiveError : public std::exception {
public:
  enum class Kind {
    unsupported,
    toolMissing,
    failed,
    unsafePath,
    notFound,
    diskSpace,
    needsPassword,
    wrongPassword,
    cancelled
  };

  static ArchiveError unsupported(const QString& text) { return {Kind::unsupported, text}; }
  static ArchiveError toolMissing(const QString& text) { return {Kind::toolMissing, text}; }
  static ArchiveError failed(const QString& text) { return {Kind::failed, text}; }
  // A `failed` of a tool that the runner's ceilings ended (too much memory,
  // no progress): reachedCeiling() tells it apart.
  static ArchiveError ceilingReached(const QString& text) {
    ArchiveError e{Kind::failed, text};
    e.ceiling_ = true;
    return e;
  }
  static ArchiveError unsafePath(const QString& entryPath) { return {Kind::unsafePath, entryPath}; }
  static ArchiveError notFound(const QString& entryPath) { return {Kind::notFound, entryPath}; }
  static ArchiveError diskSpace(const QString& text) { return {Kind::diskSpace, text}; }
  // The disk filled up while `who` (a tool's name, or "Tarnwell") wrote: a
  // diskSpace, which ends the work at once.
  static ArchiveError diskFull(const QString& who) {
    return diskSpace(QStringLiteral("The disk is full, so ") + who +
                     QStringLiteral(" could not write everything."));
  }
  static ArchiveError needsPassword() { return {Kind::needsPassword, {}}; }
  static ArchiveError wrongPassword() { return {Kind::wrongPassword, {}}; }
  static ArchiveError cancelled() { return {Kind::cancelled, {}}; }
  // An entry whose data runs past the size its header gives (a `failed`):
  // the reading stopped there, whatever the header claims.
  static ArchiveError oversized(const QString& entryPath, qint64 declaredSize);
  // A change that names a place no entry can have (empty, from the root, an
  // empty, "." or ".." part): an unsafePath worded for a change.
  static ArchiveError unsafeTarget(const QString& path);

  // How a reader found the archive damaged: its data (a checksum or the
  // compressed data of an entry is wrong) or its structure (it ends early,
  // its directory or headers cannot be read). Damage is a `failed`.
  enum class Damage { none, data, structure };
  // A `failed` for a damaged archive: the text, the kind of damage and the
  // first entry that could not be read when the reader named one.
  static ArchiveError damaged(Damage damage, const QString& text, const QString& entry = {});
  // The same, with every entry the reader named, the first first.
  static ArchiveError damaged(Damage damage, const QString& text, const QStringList& entries);
  // The sentence that tells the damage ("The archive is damaged: …").
  static QString damageSentence(Damage damage, const QString& entry);
  Damage damage() const { return damage_; }
  bool isDamage() const { return damage_ != Damage::none; }
  // The first entry a reader could not read; empty when it named none.
  const QString& damagedEntry() const { return damagedEntry_; }
  // Every entry the reader named as unreadable, in its order.
  const QStringList& damagedEntries() const { return damagedEntries_; }
  // The same damage, naming `entries` (the first stays the first).
  ArchiveError withDamagedEntries(const QStringList& entries) const {
    ArchiveError copy = *this;
    for (const QString& entry : entries)
      if (!copy.damagedEntries_.contains(entry)) copy.damagedEntries_.append(entry);
    if (copy.damagedEntry_.isEmpty() && !copy.damagedEntries_.isEmpty())
      copy.damagedEntry_ = copy.damagedEntries_.first();
    return copy;
  }
  // The damage is proven: the archive's compressed stream is not valid, a
  // check it carries (a CRC, a length) failed, or it ends early, as the
  // decompressor that read all of it found. A reader that then reads the
  // archive without an error did not look, and is not believed.
  bool isProven() const { return proven_; }
  ArchiveError asProven() const {
    ArchiveError copy = *this;
    copy.proven_ = damage_ != Damage::none;
    return copy;
  }
  // Before it failed, the reader read an encrypted entry whole with the
  // password it was given: the password is right, whatever failed later.
  bool passwordOpened() const { return passwordOpened_; }
  ArchiveError withPasswordOpened() const {
    ArchiveError copy = *this;
    copy.passwordOpened_ = true;
    return copy;
  }

  // The whole text of what the tool said (for a details area); empty when
  // there is none. description() and what() stay the short message.
  const QString& details() const { return details_; }
  // What a reader that reads from start to end listed before the damage
  // stopped it; null when it listed nothing.
  const std::shared_ptr<const std::vector<ArchiveEntry>>& listedBeforeDamage() const { return listed_; }
  ArchiveError withListing(std::vector<ArchiveEntry> entries) const {
    ArchiveError copy = *this;
    copy.listed_ = std::make_shared<const std::vector<ArchiveEntry>>(std::move(entries));
    return copy;
  }
  // The same error, its text followed by one more line.
  ArchiveError withMoreText(const QString& line) const;
  ArchiveError withDetails(QString details) const {
    ArchiveError copy = *this;
    copy.details_ = std::move(details);
    return copy;
  }

  Kind kind() const { return kind_; }
  // The text of the payload cases, the entry path of unsafePath and notFound.
  const QString& payload() const { return payload_; }
  // The user-facing text.
  QString description() const;
  const char* what() const noexcept override { return utf8_.constData(); }

  // Answered by a retry with a password.
  bool isPasswordError() const { return kind_ == Kind::needsPassword || kind_ == Kind::wrongPassword; }
  // A tool of this failure was ended by a ceiling of its run.
  bool reachedCeiling() const { return ceiling_; }
  // Answered by trying the next engine.
  bool triesNextEngine() const {
    return kind_ == Kind::unsupported || kind_ == Kind::toolMissing || kind_ == Kind::failed;
  }

private:
  ArchiveError(Kind kind, QString payload, QString text = {});
  Kind kind_;
  QString payload_;
  // Replaces the kind's usual text when set.
  QString text_;
  QByteArray utf8_;
  Damage damage_ = Damage::none;
  QString damagedEntry_;
  QStringList damagedEntries_;
  QString details_;
  std::shared_ptr<const std::vector<ArchiveEntry>> listed_;
  bool ceiling_ = false;
  bool proven_ = false;
  bool passwordOpened_ = false;
};

}  // namespace tarnwell
