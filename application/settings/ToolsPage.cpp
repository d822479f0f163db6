/*
 * Draws the Tools tab from the settings and the latest snapshot, and turns the keys of its
 * controls back into stored settings or opened links. Most keys are a role or action, a dot and a
 * raw value; pick() and press() take them apart at the first dot. A changed tool location goes
 * through storeCustomPath(), which writes the setting, clears the engine's lookup and queues
 * remake(). remake() has the snapshot built on a pool thread and posted back, where a generation
 * number decides whether it is still wanted. Until then snapshot_ is empty, and the code that
 * draws or opens links must allow for that.
 */
#include "settings/ToolsPage.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

#include "engines/RarEngine.h"
#include "model/Prefs.h"
#include "platform/DesktopServices.h"
#include "platform/PlatformText.h"
#include "settings/SettingsServices.h"
#include "settings/ToolLookups.h"

namespace tarnwell {

namespace {

using C = Control;

// pick() finds the format again by cutting off the text up to the first dot, so the prefixes here
// and the ones tested there must stay the same.
QString readerKey(ArchiveFormat f) {
  return QStringLiteral("reader.") + f.rawValue();
}
QString writerKey(ArchiveFormat f) {
  return QStringLiteral("writer.") + f.rawValue();
}

// The shown value of a picker: the stored choice whatever it names, else the
// default engine, else nothing.
QString selection(const Prefs::StringMap& choices, ArchiveFormat f, const std::optional<EngineID>& fallback) {
  if (choices.contains(f.rawValue())) return choices.value(f.rawValue());
  if (fallback) return fallback->rawValue();
  return QString();
}

void openLink(const QString& text) {
  // A text that does not parse strictly or names no scheme is dropped, and the press then does
  // nothing.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return;
  DesktopServices::shared().openLink(url);
}

const QString kLooking = QStringLiteral("Looking for the tools…");

}  // namespace

ToolsPage::ToolsPage(Prefs& prefs, std::shared_ptr<SettingsServices> services, Engines::EngineList engines,
                     QObject* parent)
    : PageModel(parent), p_(prefs), services_(std::move(services)), engines_(std::move(engines)) {
  // The page keeps a reference to the settings, so they must outlive it. Watching starts before
  // the first search, so a location changed meanwhile leads to a new one.
  watchPrefs(p_);
  remake();
}

QList<Control::Item> ToolsPage::pickerItems(const std::vector<const ToolSnapshot::EngineState*>& engines) {
  QList<Control::Item> items;
  // The empty value equals what selection() returns when there is neither a stored choice nor a
  // default, so the picker has an entry to show for it.
  if (engines.empty()) items << Control::Item{QString(), QStringLiteral("none")};
  for (const ToolSnapshot::EngineState* e : engines)
    items << Control::Item{e->id.rawValue(),
                           e->info.name + (e->available ? QString() : QStringLiteral(" — not installed"))};
  return items;
}

void ToolsPage::settingChanged(const QString& key) {
  // Several changes in a row cost one search: the first queues remake(), and the others return
  // here until it runs. Other settings do not alter what the snapshot holds.
  if (key != QLatin1String("customPaths") || remakeQueued_) return;
  remakeQueued_ = true;
  queued().post([this] {
    // Cleared before the call, so a change reported while remake() runs can queue another.
    remakeQueued_ = false;
    remake();
  });
}

void ToolsPage::remake() {
  snapshot_.reset();
  // Each search gets its own number. If search 1 ends after search 2 was started, 1 no longer
  // equals generation_ and its result is dropped, whichever of the two finishes first.
  const quint64 generation = ++generation_;
  // The poster and the engine list are copied here, so the worker reads no member of the page; it
  // only carries `this` along for the posted call.
  const QueuedTarget::Poster post = queued().poster();
  const Engines::EngineList engines = engines_;
  QThreadPool::globalInstance()->start([post, engines, generation, this] {
    std::shared_ptr<const ToolSnapshot> made = ToolSnapshot::make(engines);
    post([this, generation, made] {
      if (generation != generation_) return;
      snapshot_ = made;
      announce();
      emit snapshotArrived();
    });
  });
  // snapshot_ is empty by now, so this redraw replaces the old rows with the note that the tools
  // are being looked for.
  announce();
}

QList<Control> ToolsPage::formatTable() const {
  if (!snapshot_) return {C::note(kLooking)};
  const Prefs::StringMap readers = p_.readers();
  const Prefs::StringMap writers = p_.writers();
  QList<Control> rows{
      C::row({C::label(QStringLiteral("Format"), C::bold),
              C::label(QStringLiteral("Open and unpack with"), C::bold),
              C::label(QStringLiteral("Make and change with"), C::bold)}),
      C::divider(),
  };
  for (ArchiveFormat f : ArchiveFormat::all()) {
    // These lists point into the snapshot's own engines, so they must not be kept beyond the
    // snapshot; pickerItems() copies the texts out of them.
    std::vector<const ToolSnapshot::EngineState*> readable;
    std::vector<const ToolSnapshot::EngineState*> writable;
    for (const ToolSnapshot::EngineState& e : snapshot_->engines) {
      if (e.reads[f]) readable.push_back(&e);
      // The rar engine makes RAR only while rar itself is there, and is
      // offered for RAR all the same.
      if (e.writes[f] || (f == ArchiveFormat::rar && e.id == EngineID::rar)) writable.push_back(&e);
    }
    // A format that no engine can make gets plain text in place of a picker, so there is no
    // control that could store a writer for it.
    Control writer = writable.empty() ? C::label(QStringLiteral("— (open and unpack only)"), C::secondary)
                                      : C::picker(writerKey(f), QString(), QString(), pickerItems(writable),
                                                  selection(writers, f, snapshot_->defaultWriter[f]), 260);
    rows << C::row({
        C::label(f.displayName()),
        C::picker(readerKey(f), QString(), QString(), pickerItems(readable),
                  selection(readers, f, snapshot_->defaultReader[f]), 260),
        writer,
    });
  }
  return {C::grid(rows)};
}

// Needs a snapshot, since the licence link reads snapshot_ through the pointer; controls() calls
// it only when there is one.
Control ToolsPage::toolRow(const ToolSnapshot::EngineState& e) const {
  const QString id = e.id.rawValue();
  QList<Control> header{
      C::dot(e.available),
      C::label(e.info.name, C::bold),
      C::label(e.available ? QStringLiteral("ready") : platformText::toolMissingHere(),
               C::small | C::secondary),
      C::spacer(),
  };
  auto smallButton = [](const QString& key, const QString& symbol, const QString& text) {
    Control b = C::button(key, symbol, text);
    b.style = C::small;
    return b;
  };
  // This key carries no engine id, so press() has to handle it before it insists on one.
  if (e.id == EngineID::rar)
    header << smallButton(QStringLiteral("chooseRar"), QStringLiteral("folder.badge.gearshape"),
                          QStringLiteral("Choose RAR Folder…"));
  if (e.id == EngineID::sevenZip || e.id == EngineID::unar)
    header << smallButton(QStringLiteral("chooseTool.") + id, QStringLiteral("folder"),
                          QStringLiteral("Choose…"));
  // Depends on the stored path alone, not on whether the tool was found there, so a location that
  // leads nowhere can still be taken back.
  if (p_.customPaths().contains(id))
    header << smallButton(QStringLiteral("useDefault.") + id, QStringLiteral("arrow.uturn.backward"),
                          QStringLiteral("Use Default"));

  QList<Control> body{C::row(header)};
  // Each part ends in one full stop, also where its own text brings it
  // ("Apple Inc.").
  const auto sentence = [](const QString& text) {
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
  };
  body << C::note(sentence(e.info.kind) + QStringLiteral(" By ") + sentence(e.info.by) +
                  QStringLiteral(" License: ") + sentence(e.info.license));
  if (e.available && e.location) body << C::note(QStringLiteral("At: ") + *e.location);
  if (e.available && e.version) body << C::note(QStringLiteral("Version: ") + *e.version);
  body << C::note(e.info.notes);

  QList<Control> links{C::link(QStringLiteral("website.") + id, QStringLiteral("Website"))};
  // Opens the licence texts found in a folder, unlike the "license." link below, which opens the
  // address from the engine's info.
  if (e.id == EngineID::rar && snapshot_->rarLicense)
    links << C::link(QStringLiteral("rarLicense"), snapshot_->rarLicense->linkText);
  links << C::link(QStringLiteral("license.") + id, QStringLiteral("License"));
  if (e.info.source) links << C::link(QStringLiteral("source.") + id, QStringLiteral("Source code"));
  if (!e.available && e.info.download)
    links << C::link(QStringLiteral("download.") + id, QStringLiteral("Download"));
  links << C::spacer();
  Control linkRow = C::row(links);
  linkRow.spacing = 14;
  body << linkRow;
  return C::column(body, 3);
}

// The fallback switch and the note are drawn without a snapshot too; only the table and the tool
// rows wait for it.
QList<Control> ToolsPage::controls() const {
  QList<Control> which = formatTable();
  which << C::toggle(QStringLiteral("tryOtherTools"), QStringLiteral("arrow.triangle.2.circlepath"),
                     QStringLiteral("If the chosen tool cannot open an archive, try the others"),
                     p_.tryOtherTools());
  which << C::note(platformText::toolsNote());
  Control whichGroup =
      C::group(QStringLiteral("wrench.and.screwdriver"), QStringLiteral("Which tool does what"), which);
  whichGroup.spacing = 4;

  QList<Control> rows;
  if (!snapshot_) {
    rows << C::note(kLooking);
  } else {
    for (const ToolSnapshot::EngineState& e : snapshot_->engines) rows << toolRow(e);
  }
  Control toolsGroup = C::group(QStringLiteral("hammer"), QStringLiteral("The tools"), rows);
  toolsGroup.spacing = 10;
  return {whichGroup, toolsGroup};
}

void ToolsPage::toggle(const QString& key, bool on) {
  if (key == QLatin1String("tryOtherTools")) p_.setTryOtherTools(on);
}

void ToolsPage::pick(const QString& key, const QString& value) {
  const bool reader = key.startsWith(QLatin1String("reader."));
  const bool writer = key.startsWith(QLatin1String("writer."));
  if (!reader && !writer) return;
  // Takes everything after the first dot, so a raw value with a dot of its own stays whole:
  // "reader.tar.gz" gives "tar.gz". An unknown format stores nothing.
  const std::optional<ArchiveFormat> format = ArchiveFormat::fromRawValue(key.section(QLatin1Char('.'), 1));
  if (!format) return;
  Prefs::StringMap map = reader ? p_.readers() : p_.writers();
  // The choices are stored as one map, so it is read, changed in one entry and written back whole,
  // which keeps the choices for the other formats.
  map.insert(format->rawValue(), value);
  if (reader) {
    p_.setReaders(map);
  } else {
    p_.setWriters(map);
  }
}

// Searches the list the page was built with, not the registry, and gives null for an engine that
// is not in it.
const Engine* ToolsPage::engineOf(EngineID id) const {
  for (const Engine* e : engines_)
    if (e->id() == id) return e;
  return nullptr;
}

// A key such as "website." plus an engine id is split into action and id. The two keys without an
// id come first, as the id test would stop them. Choosing a tool and going back to the default
// work while the search runs; the links below need the snapshot for their addresses.
void ToolsPage::press(const QString& key) {
  const QString what = key.section(QLatin1Char('.'), 0, 0);
  const std::optional<EngineID> id = EngineID::fromRawValue(key.section(QLatin1Char('.'), 1));
  if (key == QLatin1String("chooseRar")) {
    chooseRarFolder();
    return;
  }
  if (key == QLatin1String("rarLicense")) {
    if (snapshot_ && snapshot_->rarLicense) RarLicense::show(snapshot_->rarLicense->folder);
    return;
  }
  if (!id) return;
  if (what == QLatin1String("chooseTool")) {
    chooseTool(*id);
    return;
  }
  if (what == QLatin1String("useDefault")) {
    storeCustomPath(*id, std::nullopt);
    return;
  }
  const ToolSnapshot::EngineState* state = snapshot_ ? snapshot_->engine(*id) : nullptr;
  if (!state) return;
  if (what == QLatin1String("website")) {
    // The source and download addresses are optional and are tested again here before use,
    // although toolRow() leaves out the link when there is none.
    openLink(state->info.homepage);
  } else if (what == QLatin1String("license")) {
    openLink(state->info.licenseURL);
  } else if (what == QLatin1String("source") && state->info.source) {
    openLink(*state->info.source);
  } else if (what == QLatin1String("download") && state->info.download) {
    openLink(*state->info.download);
  }
}

// With no path the entry is removed, which brings back the default search.
void ToolsPage::storeCustomPath(EngineID id, const std::optional<QString>& path) {
  Prefs::StringMap paths = p_.customPaths();
  if (path) {
    paths.insert(id.rawValue(), *path);
  } else {
    paths.remove(id.rawValue());
  }
  p_.setCustomPaths(paths);
  // Comes after the setting is stored: a lookup between the two steps would otherwise keep the old
  // location again. The new snapshot is queued last, so it is made from the new one.
  if (const Engine* engine = engineOf(id)) forgetToolLookup(*engine);
  // The rows are made anew with the new lookup once it has been taken.
  settingChanged(QStringLiteral("customPaths"));
}

void ToolsPage::alert(const QString& message) {
  SettingsServices::Alert a;
  a.message = message;
  // The answer is ignored, as the alert only informs. alertParent_ turns null by itself once its
  // widget is destroyed, so no stale pointer is passed on.
  services_->askUser(alertParent_, a);
}

// Stores the folder only after a rar or unrar was found in it; cancelling or choosing a folder
// without them leaves the setting as it was.
void ToolsPage::chooseRarFolder() {
  SettingsServices::Choice choice;
  choice.message = platformText::rarFolderChooserMessage();
  choice.prompt = QStringLiteral("Use This Folder");
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // Without an existing downloads folder the start folder stays unset.
  if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) choice.startFolder = downloads;
  const std::optional<QString> chosen = services_->chooseFolder(alertParent_, choice);
  if (!chosen || chosen->isEmpty()) return;
  // Both sides of the comparison below are cleaned the same way, as it compares text: "/a/b/" and
  // "/a/./b" both become "/a/b".
  const QString folder = QDir::cleanPath(QFileInfo(*chosen).absoluteFilePath());
  // The search may find the tools anywhere; only a tool that lies directly
  // in the chosen folder makes it a rar folder.
  const RarEngine::Tools tools = RarEngine::locate(folder);
  // With "/a/b" chosen, "/a/b/rar" counts, while a rar found at "/usr/bin/rar" does not. A tool
  // that was not found counts as not in the folder.
  const auto inFolder = [&folder](const std::optional<QString>& tool) {
    return tool && QDir::cleanPath(QFileInfo(*tool).absolutePath()) == folder;
  };
  const bool rarHere = inFolder(tools.rar);
  const bool unrarHere = inFolder(tools.unrar);
  if (!rarHere && !unrarHere) {
    alert(platformText::noRarInFolder(QFileInfo(folder).fileName()));
    return;
  }
  storeCustomPath(EngineID::rar, folder);
  // unrar alone is enough to keep the folder, so this only tells the user what is still missing,
  // and the licence texts are shown in both cases.
  if (!rarHere)
    alert(
        QStringLiteral("Only unrar is in that folder: Tarnwell can open and unpack RAR archives, but making "
                       "them needs rar too."));
  RarLicense::show(folder);
}

void ToolsPage::chooseTool(EngineID id) {
  if (id != EngineID::sevenZip && id != EngineID::unar) return;
  SettingsServices::Choice choice;
  // The guard above leaves two engines, so the else branch can only mean unar.
  choice.message = QStringLiteral("Choose the ") +
                   (id == EngineID::sevenZip ? QStringLiteral("7zz (or 7z)") : QStringLiteral("unar")) +
                   QStringLiteral(" program.");
  choice.prompt = QStringLiteral("Use");
  choice.startFolder = platformText::toolChooserFolder();
  const std::optional<QString> chosen = services_->chooseFile(alertParent_, choice);
  if (!chosen || chosen->isEmpty()) return;
  const QFileInfo program(*chosen);
  // Tested before anything is stored, so a folder or a file without execute permission leaves an
  // earlier choice in place.
  if (!program.isFile() || !program.isExecutable()) {
    alert(QStringLiteral("That file is not a program Tarnwell can run."));
    return;
  }
  // Stored as an absolute path, so it does not depend on the working directory.
  storeCustomPath(id, program.absoluteFilePath());
}

}  // namespace tarnwell
