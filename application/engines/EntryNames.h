#pragma once

#include <QString>
#include <optional>

namespace tarnwell {

// normalizeEntryPath with a fast answer for the common case: a name that is
// already in normal form (no "\", no empty or "." component, no leading or
// trailing "/") is returned as it is, without splitting it. Listing code
// calls it once per entry of archives with hundreds of thousands of them.
std::optional<QString> entryPathOf(const QString& raw);

}  // namespace tarnwell
