#pragma once

#include <QString>
#include <optional>

namespace tarnwell {

// normalizeEntryPath for the names in a tool's listing: the same answer,
// without its work for the names that are in normal form already (nearly
// all of them), which counts when a listing holds hundreds of thousands.
std::optional<QString> normalizeListedName(const QString& name);

}  // namespace tarnwell
