#pragma once

#include <QString>
#include <optional>

#include "model/Prefs.h"

namespace tarnwell {

// The options for making an archive. The values taken from the settings
// come from the engine registry's fromPrefs; the new-archive panel builds
// the record field by field.
struct CreateOptions {
  // 0 (store only) to 9 (smallest).
  int level = 6;
  std::optional<QString> password;
  Prefs::ZipEncryption zipEncryption = Prefs::ZipEncryption::aes256;
  // With a password, also hide the entry names (7z and RAR).
  bool encryptNames = true;
  // Leave Mac extras out of what is packed (inside the given folders).
  bool leaveOutJunk = true;
  // Leave dot-named items inside the given folders out.
  bool leaveOutHidden = false;
  // Size of each part in MiB; 0 = one file.
  int splitMB = 0;

  bool operator==(const CreateOptions&) const = default;
};

}  // namespace tarnwell
