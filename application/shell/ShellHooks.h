#pragma once

#include <QString>
#include <functional>

namespace tarnwell {

// The application's commands that live in pieces of their own (the update
// check, the uninstaller, the help and credits windows, the screenshot
// mode). The program fills them in main(); an empty one leaves its menu
// item and button disabled and its request verb ignored.
struct ShellHooks {
  // Help ▸ Check for Updates…; runs asynchronously and returns at once.
  std::function<void()> runUpdateCheck;
  // Tarnwell ▸ Uninstall Tarnwell…; ends the process itself when it goes
  // through.
  std::function<void()> runUninstaller;
  // Help ▸ Tarnwell Help and the start window's Help.
  std::function<void()> showHelpWindow;
  // Help ▸ Credits, Licenses & Disclaimer and the file manager's "credits".
  std::function<void()> showCreditsWindow;
  // The About panel's credits, as rich text (centred paragraphs, no version
  // heading); empty for none.
  std::function<QString()> creditsText;
  // "--snapshot ARCHIVE FOLDER": pictures the windows into the folder and
  // returns the exit status; called with the application object made. When
  // empty the program says so in one line and exits with status 2.
  std::function<int(const QString& archive, const QString& folder)> runSnapshots;
};

}  // namespace tarnwell
