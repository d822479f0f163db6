/*
 * Builds the errors that need more than a kind and a payload, and turns an error into its
 * user-facing text. The constructor keeps a UTF-8 copy of that text, so what() can hand out a
 * pointer without converting anything. Code that changes the text later must renew the copy, as
 * withMoreText() does.
 */
#include "model/ArchiveError.h"

namespace tarnwell {

ArchiveError::ArchiveError(Kind kind, QString payload, QString text)
    : kind_(kind), payload_(std::move(payload)), text_(std::move(text)) {
  utf8_ = description().toUtf8();
}

ArchiveError ArchiveError::unsafeTarget(const QString& path) {
  return {Kind::unsafePath, path,
          QStringLiteral("“") + path +
              QStringLiteral("” is not a place inside an archive: a name must not be empty or begin with "
                             "“/”, and no part of it may be empty, “.” or “..”. The archive was not "
                             "changed.")};
}

ArchiveError ArchiveError::oversized(const QString& entryPath, qint64 declaredSize) {
  return damaged(Damage::data,
                 QStringLiteral("“") + entryPath + QStringLiteral("” is damaged: it holds more than the ") +
                     QString::number(declaredSize) +
                     QStringLiteral(" bytes the archive gives as its size, so Tarnwell stopped reading it."),
                 entryPath);
}

ArchiveError ArchiveError::damaged(Damage damage, const QString& text, const QString& entry) {
  // The text becomes the payload of a `failed`, which description() returns unchanged; the entry
  // is kept beside it, not worked into it.
  ArchiveError error = failed(text);
  error.damage_ = damage;
  error.damagedEntry_ = entry;
  if (!entry.isEmpty()) error.damagedEntries_ = {entry};
  return error;
}

ArchiveError ArchiveError::damaged(Damage damage, const QString& text, const QStringList& entries) {
  // value(0) gives an empty string for an empty list, so an error that names no entry passes
  // through here as well.
  ArchiveError error = damaged(damage, text, entries.value(0));
  error.damagedEntries_ = entries;
  return error;
}

ArchiveError ArchiveError::withMoreText(const QString& line) const {
  ArchiveError copy = *this;
  // Starts from description(), not `text_`, which is empty while the kind's usual wording applies.
  // Once set, `text_` replaces that wording.
  copy.text_ = description() + QLatin1Char('\n') + line;
  copy.utf8_ = copy.text_.toUtf8();
  return copy;
}

QString ArchiveError::damageSentence(Damage damage, const QString& entry) {
  // A named entry decides the sentence, whatever the kind of damage.
  if (!entry.isEmpty())
    return QStringLiteral("The archive is damaged: “") + entry + QStringLiteral("” could not be read.");
  if (damage == Damage::structure)
    return QStringLiteral("The archive is damaged: it ends early or its list of contents cannot be read.");
  return QStringLiteral("The archive is damaged: some of its data could not be read.");
}

QString ArchiveError::description() const {
  if (!text_.isEmpty()) return text_;
  switch (kind_) {
    case Kind::unsupported:
    case Kind::toolMissing:
    case Kind::failed:
    case Kind::diskSpace:
      return payload_;
    case Kind::unsafePath:
      return QStringLiteral("“") + payload_ +
             QStringLiteral("” points outside the folder it is unpacked into, so it was not unpacked.");
    case Kind::notFound:
      return QStringLiteral("“") + payload_ + QStringLiteral("” is not in the archive.");
    case Kind::needsPassword:
      return QStringLiteral("This archive needs a password.");
    case Kind::wrongPassword:
      return QStringLiteral("The password is not right.");
    case Kind::cancelled:
      return QStringLiteral("Stopped.");
  }
  // Reached only by a value outside the enumeration, as each kind returns above.
  return payload_;
}

}  // namespace tarnwell
