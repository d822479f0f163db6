/*
 * Answers what the Settings window asks of the running application by translating its requests
 * into the shell's and windows' own calls. Alerts and panels are copied field by field into the
 * spec types of Alert and Panels, and the result goes back as an index or a single path. liveWork
 * gathers its picture afresh from the open windows at each call, so nothing is cached here.
 */
#include "shell/ShellServices.h"

#include <QMenuBar>

#include "shell/FrontDoors.h"
#include "shell/MainMenu.h"
#include "shell/Panels.h"
#include "window/Alert.h"
#include "window/ArchiveWindowController.h"
#include "window/ProgressController.h"

namespace tarnwell {

namespace {

// A cancelled panel and an empty choice both become nullopt, so callers have one case to test.
std::optional<QString> firstOf(const std::optional<QStringList>& chosen) {
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  return chosen->constFirst();
}

}  // namespace

int ShellServices::askUser(QWidget* parent, const Alert& alert) {
  AlertSpec alertSpec;
  alertSpec.style =
      alert.style == Alert::Style::warning ? AlertSpec::Style::warning : AlertSpec::Style::informational;
  alertSpec.message = alert.message;
  alertSpec.informative = alert.informative;
  alertSpec.buttons = alert.buttons;
  alertSpec.destructive = alert.destructive;
  // The qualified name picks the window layer's Alert; plain Alert is the settings type of the
  // parameter here.
  return tarnwell::Alert::run(alertSpec, parent);
}

std::optional<QString> ShellServices::chooseFolder(QWidget* parent, const Choice& choice) {
  PanelSpec panelSpec;
  panelSpec.kind = PanelSpec::Kind::chooseFolder;
  panelSpec.message = choice.message;
  panelSpec.prompt = choice.prompt;
  panelSpec.startFolder = choice.startFolder;
  panelSpec.canCreateFolders = true;
  return firstOf(Panels::run(panelSpec, parent));
}

std::optional<QString> ShellServices::chooseFile(QWidget* parent, const Choice& choice) {
  PanelSpec panelSpec;
  panelSpec.kind = PanelSpec::Kind::openFiles;
  panelSpec.message = choice.message;
  panelSpec.prompt = choice.prompt;
  panelSpec.startFolder = choice.startFolder;
  return firstOf(Panels::run(panelSpec, parent));
}

void ShellServices::applyShowHidden(bool on) {
  FrontDoors::applyShowHidden(on);
}

std::optional<SettingsServices::LiveWork> ShellServices::liveWork() {
  LiveWork work;
  for (ArchiveWindowController* controller : ArchiveWindowController::openWindows()) {
    // A closed controller can still be listed; neither its jobs nor its sessions may count as
    // live.
    if (controller->isClosed()) continue;
    ++work.windowCount;
    if (!controller->queue().isIdle()) work.jobRunning = true;
    for (const auto& session : controller->sessions()) work.sessions.push_back(session);
  }
  // Running work counted by ProgressController matters even when every window's queue is idle.
  if (ProgressController::runningCount() > 0) work.jobRunning = true;
  return work;
}

void ShellServices::installMenuBar(QWidget* settingsWindow) {
  // Read before the bar exists, so that the bar cannot alter it: a 600 × 400 window with a 24 high
  // bar ends at 600 × 424.
  const QSize content = settingsWindow->size();
  QMenuBar* bar = buildMainMenu(settingsWindow);
  // The window keeps its size below the bar.
  if (!bar) return;
  const int barHeight = bar->sizeHint().height();
  settingsWindow->setMinimumHeight(settingsWindow->minimumHeight() + barHeight);
  settingsWindow->resize(content.width(), content.height() + barHeight);
}

}  // namespace tarnwell
