// The tarnwell application (tarnwell-app, which the tarnwell program becomes
// when no copy runs). Startup.h tells what it does in which order; the hooks
// connect the commands that live in pieces of their own.
#include <QMainWindow>
#include <QTextDocument>

#include "shell/AppDelegate.h"
#include "shell/CreditsWindows.h"
#include "shell/MainMenu.h"
#include "shell/ShellHooks.h"
#include "shell/Startup.h"
#include "shell/Uninstaller.h"
#include "shell/UpdateCheck.h"

namespace {

using namespace tarnwell;

CreditsWindows& creditsWindows() {
  static bool ready = false;
  if (!ready) {
    ready = true;
    CreditsWindows::Hooks hooks;
    hooks.installMenuBar = [](QMainWindow* window) { buildMainMenu(window); };
    CreditsWindows::shared().setHooks(std::move(hooks));
  }
  return CreditsWindows::shared();
}

void uninstall() {
  Uninstaller::Hooks hooks;
  if (AppDelegate* app = AppDelegate::instance()) {
    hooks.confirmQuit = [app] { return app->askToQuit(); };
    hooks.stopRequests = [app] { app->stopServing(); };
    hooks.stopJobs = [app] { app->stopJobsAndWait(); };
    hooks.closeWindows = [app] { app->closeArchiveWindows(); };
  }
  runUninstaller(std::move(hooks));
}

}  // namespace

int main(int argc, char** argv) {
  ShellHooks hooks;
  hooks.runUpdateCheck = [] { runUpdateCheck(); };
  hooks.runUninstaller = [] { uninstall(); };
  hooks.showHelpWindow = [] { creditsWindows().showHelpWindow(); };
  hooks.showCreditsWindow = [] { creditsWindows().showCreditsWindow(); };
  hooks.creditsText = [] { return aboutPanelCredits()->toHtml(); };
  return runTarnwell(argc, argv, hooks);
}
