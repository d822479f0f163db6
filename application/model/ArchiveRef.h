#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/ArchiveFormat.h"

namespace tarnwell {

// The archive one engine operation works on.
struct ArchiveRef {
  // The archive file; for a split set, the file the session opens.
  QString url;
  ArchiveFormat format = ArchiveFormat::zip;
  // Every part of a multi-volume set read as one archive, first part first;
  // empty otherwise.
  QStringList volumes;
  // None while no password is known.
  std::optional<QString> password;

  bool operator==(const ArchiveRef&) const = default;
};

}  // namespace tarnwell
