/*
 * Builds the error's whole text at construction, so what() stays fixed while the path, errno and
 * action remain readable separately.
 */
#include "model/FileSystemError.h"

#include <cerrno>
#include <cstring>

namespace tarnwell {

namespace {
std::string message(const QString& path, int errorNumber, const QString& action) {
  // strerror answers in the locale's encoding; toStdString below turns the text into UTF-8, which
  // description() expects.
  const QString reason = QString::fromLocal8Bit(std::strerror(errorNumber));
  if (action.isEmpty()) return (QStringLiteral("“") + path + QStringLiteral("”: ") + reason).toStdString();
  return (QStringLiteral("Could not ") + action + QStringLiteral(" “") + path + QStringLiteral("”: ") +
          reason)
      .toStdString();
}
}  // namespace

FileSystemError::FileSystemError(const QString& path, int errorNumber, const QString& action)
    : std::runtime_error(message(path, errorNumber, action)),
      path_(path),
      errno_(errorNumber),
      action_(action) {}

bool FileSystemError::isDiskFull() const {
  return errno_ == ENOSPC || errno_ == EDQUOT;
}

// Reads errno only after its arguments are built, so nothing in between may change it.
FileSystemError FileSystemError::fromErrno(const QString& path, const QString& action) {
  return FileSystemError(path, errno, action);
}

}  // namespace tarnwell
