#pragma once

#include <QString>
#include <optional>

namespace tarnwell {

// An engine's credits row, as the settings window's tool list and the credits
// show it. `name` is also the tool's name in user-facing messages.
struct ToolInfo {
  // The engine's name as users see it, e.g. "libarchive (API)".
  QString name;
  // How it runs and where it comes from.
  QString kind;
  // Its makers.
  QString by;
  // Its licence in a few words.
  QString license;
  QString licenseURL;
  QString homepage;
  std::optional<QString> download;
  std::optional<QString> source;
  // What it can and cannot do, in a sentence or three.
  QString notes;

  bool operator==(const ToolInfo&) const = default;
};

}  // namespace tarnwell
