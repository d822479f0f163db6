#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "window/AlertSpec.h"

namespace tarnwell {

// What becomes of a name typed in the name editor: nothing (empty, only
// spaces, or the old name: the old name shows again), a refusal with its
// alert ("/" or "\" in it, "." or "..", a name already in the folder), or a
// rename to the new path in the same folder. Horizontal white space is
// trimmed at both ends; line breaks stay.
struct RenameCheck {
  enum class Outcome { nothing, refused, rename };

  Outcome outcome = Outcome::nothing;
  std::optional<AlertSpec> alert;
  QString newPath;

  static RenameCheck of(const QString& oldPath, const QString& typed,
                        const std::function<bool(const QString& path)>& taken);
  // The text without spaces, tabs and other space separators at its ends.
  static QString trimmedName(const QString& typed);
};

}  // namespace tarnwell
