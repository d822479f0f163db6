#include "window/NewArchiveDialog.h"

namespace tarnwell {

std::optional<NewArchiveChoice> askNewArchive(const QStringList&, const QString&, const QString&,
                                              const std::optional<QString>&, const std::optional<QString>&,
                                              std::optional<bool>, QWidget*, TargetCheck) {
  return std::nullopt;
}

}  // namespace tarnwell
