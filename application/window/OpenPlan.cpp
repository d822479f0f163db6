/*
 * Sorts a selection by entry kind and name into at most one of the plan's three outcomes; an empty
 * selection, or several folders and nothing else, leaves the plan empty.
 */
#include "window/OpenPlan.h"

#include "model/ArchiveFormat.h"

namespace tarnwell {

namespace {

bool isArchiveName(const ArchiveEntry& entry) {
  return !entry.isSymlink && ArchiveFormat::byName(entry.name()).has_value();
}

}  // namespace

OpenPlan OpenPlan::of(const std::vector<ArchiveEntry>& selected) {
  OpenPlan plan;
  if (selected.empty()) return plan;
  if (selected.size() == 1) {
    const ArchiveEntry& entry = selected.front();
    if (entry.isDirectory) {
      plan.folder = entry.path;
      return plan;
    }
    if (isArchiveName(entry)) {
      plan.innerArchive = entry;
      return plan;
    }
  }
  std::vector<ArchiveEntry> files;
  for (const ArchiveEntry& entry : selected)
    if (!entry.isDirectory) files.push_back(entry);
  for (const ArchiveEntry& entry : files)
    if (!isArchiveName(entry)) plan.inApps.push_back(entry);
  // Reached with archives only: a.zip and b.zip give a.zip, while a.zip with notes.txt gives just
  // notes.txt in inApps.
  if (plan.inApps.empty() && !files.empty()) plan.innerArchive = files.front();
  return plan;
}

}  // namespace tarnwell
