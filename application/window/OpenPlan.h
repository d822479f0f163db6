#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"

namespace tarnwell {

// What Open does with a selection: one folder is gone into; one entry that
// names an archive (not a link) is opened as an inner archive; otherwise the
// files that are not archives (links count as plain files) each go to their
// default application, folders being passed over; a selection of archives
// only opens the first of them inside the window.
struct OpenPlan {
  std::optional<QString> folder;
  std::optional<ArchiveEntry> innerArchive;
  std::vector<ArchiveEntry> inApps;

  static OpenPlan of(const std::vector<ArchiveEntry>& selected);
};

}  // namespace tarnwell
