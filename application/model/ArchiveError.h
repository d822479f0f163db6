#pragma once

#include <QString>
#include <exception>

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
  static ArchiveError needsPassword() { return {Kind::needsPassword, {}}; }
  static ArchiveError wrongPassword() { return {Kind::wrongPassword, {}}; }
  static ArchiveError cancelled() { return {Kind::cancelled, {}}; }
  // An entry whose data runs past the size its header gives (a `failed`):
  // the reading stopped there, whatever the header claims.
  static ArchiveError oversized(const QString& entryPath, qint64 declaredSize);
  // A change that names a place no entry can have (empty, from the root, an
  // empty, "." or ".." part): an unsafePath worded for a change.
  static ArchiveError unsafeTarget(const QString& path);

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
  bool ceiling_ = false;
};

}  // namespace tarnwell
