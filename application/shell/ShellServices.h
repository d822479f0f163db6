#pragma once

#include "settings/SettingsServices.h"

namespace tarnwell {

// What the Settings window and the temp clean-up get from the running
// application: its alert and panels (scriptable in tests), the hidden-files
// setting applied to every archive window, the windows, jobs and sessions
// of the moment, this copy's TarnwellFinder, and the menu bar.
class ShellServices final : public StandardSettingsServices {
public:
  int askUser(QWidget* parent, const Alert& alert) override;
  std::optional<QString> chooseFolder(QWidget* parent, const Choice& choice) override;
  std::optional<QString> chooseFile(QWidget* parent, const Choice& choice) override;
  void applyShowHidden(bool on) override;
  std::optional<LiveWork> liveWork() override;
  void installMenuBar(QWidget* settingsWindow) override;
};

}  // namespace tarnwell
