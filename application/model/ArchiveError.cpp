#include "model/ArchiveError.h"

namespace tarnwell {

ArchiveError::ArchiveError(Kind kind, QString payload) : kind_(kind), payload_(std::move(payload)) {
  utf8_ = description().toUtf8();
}

QString ArchiveError::description() const {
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
  return payload_;
}

}  // namespace tarnwell
