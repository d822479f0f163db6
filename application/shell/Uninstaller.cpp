#include "shell/Uninstaller.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "platform/DesktopServices.h"
#include "platform/FinderProgram.h"
#include "platform/MimeappsEdits.h"
#include "platform/PlatformText.h"
#include "platform/UserDefaults.h"
#include "settings/FileTypes.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/AppInfo.h"
#include "shell/LicenseTexts.h"
#include "window/Alert.h"

namespace tarnwell {

namespace {

const QString kUpdateDesktopDatabase = QStringLiteral("/usr/bin/update-desktop-database");
const QString kUpdateMimeDatabase = QStringLiteral("/usr/bin/update-mime-database");

QString bulletLines(const QStringList& items) {
  QStringList lines;
  for (const QString& item : items) lines << QStringLiteral("• ") + item;
  return lines.join('\n');
}

// Turns of the event loop of at most 50 ms until `done` or the limit.
void waitWhile(const std::function<bool()>& busy, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (busy() && clock.elapsed() < limitMs) {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

void giveBackOnTheDesktop(int limitMs) {
  FileTypes types;
  QStringList ours;
  for (const FileTypes::Row& row : types.rows())
    if (row.isOurs) ours << row.id();
  if (ours.isEmpty()) return;
  types.set(false, ours);
  waitWhile([&types] { return types.isBusy(); }, limitMs);
}

}  // namespace

Uninstaller::Hooks Uninstaller::Hooks::of(AppDelegate& app) {
  Hooks hooks;
  hooks.confirmQuit = [&app] { return app.askToQuit(); };
  hooks.stopRequests = [&app] { app.stopServing(); };
  hooks.stopJobs = [&app] { app.stopJobsAndWait(); };
  hooks.closeWindows = [&app] { app.closeArchiveWindows(); };
  return hooks;
}

Uninstaller::Setup Uninstaller::Setup::standard() {
  Setup setup;
  setup.version = AppInfo::appVersion();
  setup.build = AppInfo::appBuild();
  setup.program = LicenseTexts::thisProgram();
  setup.finderProgram = FinderProgram::find();
  setup.places = UninstallPlaces::fromEnvironment();
  setup.settings = Prefs::shared().defaults();
  return setup;
}

Uninstaller::Uninstaller(Setup setup) : setup_(std::move(setup)) {
  if (!setup_.settings) setup_.settings = UserDefaults::standard();
}

AlertSpec Uninstaller::confirmation(const QString& version, const QString& build, int otherCopies) {
  AlertSpec alert;
  alert.style = AlertSpec::Style::warning;
  alert.message =
      QStringLiteral("Uninstall ") + version + QStringLiteral(" (build ") + build + QStringLiteral(")?");
  alert.informative = platformText::uninstallWhatGoes().join('\n') +
                      platformText::uninstallOtherCopiesPhrase(otherCopies) + QStringLiteral("\n\n") +
                      platformText::uninstallAfterwards();
  alert.buttons = {QStringLiteral("Uninstall"), QStringLiteral("Cancel")};
  alert.destructive = 0;
  return alert;
}

AlertSpec Uninstaller::report(const QString& version, const QString& build, int removed,
                              const QStringList& failed, const QStringList& otherCopies,
                              const QString& program) {
  AlertSpec alert;
  alert.style = AlertSpec::Style::informational;
  alert.message = version + QStringLiteral(" (build ") + build + QStringLiteral(")") +
                  (failed.isEmpty() ? QStringLiteral(": its data is removed.")
                                    : QStringLiteral(": most of its data is removed."));
  QString text = QStringLiteral("Removed ") + QString::number(removed) +
                 (removed == 1 ? QStringLiteral(" item.") : QStringLiteral(" items."));
  if (!failed.isEmpty())
    text += QStringLiteral("\n\n") + platformText::uninstallFailedHeading() + '\n' + bulletLines(failed);
  if (!otherCopies.isEmpty())
    text += QStringLiteral("\n\n") + platformText::uninstallOtherCopiesHeading() + '\n' +
            bulletLines(otherCopies);
  text += QStringLiteral("\n\n") + platformText::uninstallLastStep(program);
  alert.informative = text;
  alert.buttons = {platformText::uninstallRevealButton()};
  return alert;
}

QStringList Uninstaller::menuPrograms(const QByteArray& menuState) {
  QStringList programs;
  for (const QByteArray& line : menuState.split('\n')) {
    if (!line.startsWith("+\t")) continue;
    const QString program = QString::fromUtf8(line.mid(2));
    if (!program.isEmpty() && !programs.contains(program)) programs << program;
  }
  return programs;
}

void Uninstaller::runTool(const QString& tool, const QStringList& args) {
  if (setup_.hooks.runTool) {
    setup_.hooks.runTool(tool, args);
    return;
  }
  try {
    Run::run(tool, args, std::nullopt, Run::Sink::discard());
  } catch (const ArchiveError&) {
    // A missing tool changes nothing the user must be told about.
  } catch (const FileSystemError&) {
  }
}

QStringList Uninstaller::readMenuPrograms() {
  if (!setup_.finderProgram) return {};
  try {
    const Run::Output out =
        Run::run(*setup_.finderProgram, {QStringLiteral("--menu-state")}, std::nullopt, Run::Sink::capture());
    if (out.status == 0) return menuPrograms(out.out);
  } catch (const ArchiveError&) {
  } catch (const FileSystemError&) {
  }
  return {};
}

void Uninstaller::removeMenus() {
  if (!setup_.finderProgram) return;
  try {
    // The menu switch's off path: our menu files and our Thunar actions go,
    // everything else of the file managers stays.
    const Run::Output out = Run::run(*setup_.finderProgram, {QStringLiteral("--remove-menus")}, std::nullopt,
                                     Run::Sink::discard());
    if (out.status == 0) return;
    for (QString line : out.err.split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith(QLatin1String("TarnwellFinder: "))) line = line.mid(16);
      failed_ << line.trimmed();
    }
  } catch (const ArchiveError& error) {
    failed_ << QString::fromUtf8(error.what());
  } catch (const FileSystemError& error) {
    failed_ << QString::fromUtf8(error.what());
  }
}

Uninstaller::Outcome Uninstaller::run() {
  const Hooks& hooks = setup_.hooks;
  const UninstallPlaces& places = setup_.places;

  // Found before anything is asked.
  otherCopies_ = UninstallTraces::otherCopies(places, readMenuPrograms(), setup_.program);

  if (hooks.confirmQuit && !hooks.confirmQuit()) return Outcome::cancelled;
  if (Alert::run(confirmation(setup_.version, setup_.build, int(otherCopies_.size()))) != 0)
    return Outcome::cancelled;

  // No way back from here. First nothing new may start, then nothing may run.
  if (hooks.stopRequests) hooks.stopRequests();
  if (hooks.stopJobs) hooks.stopJobs();
  if (hooks.closeWindows) hooks.closeWindows();
  // Its pages would go on showing types, menus and tools that are going.
  if (SettingsWindow* settings = settingsWindow()) settings->close();

  // The types go back while our desktop entry is still there to be named.
  if (hooks.giveBackFileTypes)
    hooks.giveBackFileTypes(10000);
  else
    giveBackOnTheDesktop(10000);

  // What Tarnwell wrote into the user's choices (the first launch, giving
  // back) and the takeovers giving back left (a type nothing else opens),
  // read before the settings go.
  const MimeappsEdits::Record written =
      MimeappsEdits::Record::fromJson(setup_.settings->object(FileTypes::writtenChoicesKey()));
  QList<MimeappsEdits::Swap> takeovers;
  const QJsonObject taken = setup_.settings->object(FileTypes::takenOverKey()).toObject();
  for (auto it = taken.begin(); it != taken.end(); ++it)
    if (const std::optional<MimeappsEdits::Swap> swap = MimeappsEdits::Swap::fromJson(it.value()))
      takeovers << *swap;
  // Each line as it was before the takeover, while ours is still as written.
  if (!places.mimeappsLists.isEmpty())
    for (const MimeappsEdits::Swap& swap : takeovers)
      if (!MimeappsEdits::undoSwap(places.mimeappsLists.constFirst(), swap, nullptr, nullptr))
        failed_ << places.mimeappsLists.constFirst();

  removeMenus();

  bool entryRemoved = false;
  bool mimeRemoved = false;
  const QString entry = QDir::cleanPath(places.applicationsFolder + '/' + UninstallTraces::desktopId());
  const QString mimePackage =
      QDir::cleanPath(places.mimeFolder + QStringLiteral("/packages/") + UninstallTraces::mimePackageName());
  for (const Trace& trace : UninstallTraces::find(places)) {
    QString problem;
    if (UninstallTraces::remove(trace, &problem)) {
      if (trace.kind == Trace::Kind::item) ++removed_;
      if (trace.path == entry) entryRemoved = true;
      if (trace.path == mimePackage) mimeRemoved = true;
    } else if (trace.kind == Trace::Kind::item) {
      failed_ << trace.path;
    }
  }
  for (const QString& list : places.mimeappsLists)
    if (!UninstallTraces::removeDesktopIdFrom(list, UninstallTraces::desktopId())) failed_ << list;
  // The lines that kept other applications' types where they were go too,
  // each only while it is still as we wrote it.
  if (!places.mimeappsLists.isEmpty() &&
      !MimeappsEdits::removeRecorded(places.mimeappsLists.constFirst(), written, nullptr))
    failed_ << places.mimeappsLists.constFirst();
  if (entryRemoved) {
    const QString cache = places.applicationsFolder + QStringLiteral("/mimeinfo.cache");
    if (written.madeCache && !UninstallTraces::anyEntryClaimsTypes(places.applicationsFolder)) {
      // Ours, and nothing is left to list in it.
      if (QFileInfo(cache).isFile() && !QFileInfo(cache).isSymLink()) QFile::remove(cache);
    } else {
      runTool(kUpdateDesktopDatabase, {places.applicationsFolder});
    }
  }
  if (mimeRemoved) runTool(kUpdateMimeDatabase, {places.mimeFolder});

  // Settings last: whatever is still written after this stays in memory.
  QStringList settingsFailed;
  removed_ += int(setup_.settings->removePersistentDomain(&settingsFailed).size());
  failed_ << settingsFailed;
  UninstallTraces::remove({places.configFolder, Trace::Kind::folderIfEmpty});

  Alert::run(report(setup_.version, setup_.build, removed_, failed_, otherCopies_, setup_.program));
  if (hooks.revealAndExit) {
    hooks.revealAndExit(setup_.program);
  } else {
    // The file manager is asked before the process ends, or it never hears.
    DesktopServices::shared().revealAndWait({setup_.program}, 3000);
    ::_exit(0);
  }
  return Outcome::done;
}

void runUninstaller(Uninstaller::Hooks hooks) {
  Uninstaller::Setup setup = Uninstaller::Setup::standard();
  setup.hooks = std::move(hooks);
  Uninstaller(std::move(setup)).run();
}

}  // namespace tarnwell
