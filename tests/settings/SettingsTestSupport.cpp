/*
 * Plays the outside world for the settings tests. Dialog answers come from queues and default
 * applications from maps, both filled by a test before it runs the code under test and then reads
 * back the recorded calls. The application maps share one mutex, so worker threads may query them
 * while the test thread looks on. The free helpers turn the event loop until asynchronous results
 * arrive, flatten control trees into comparable lines, and put shared settings back between tests.
 */
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QFile>
#include <QThread>

#include "TestSupport.h"
#include "model/Prefs.h"
#include "settings/ToolLookups.h"

namespace tarnwell::test {

int ScriptedServices::askUser(QWidget*, const Alert& alert) {
  alerts << alert;
  // takeFirst needs a non-empty list, so the check comes first and an unscripted alert presses
  // button 0.
  return answers.isEmpty() ? 0 : answers.takeFirst();
}

std::optional<QString> ScriptedServices::chooseFolder(QWidget*, const Choice& choice) {
  folderChoices << choice;
  // A queued nullopt cancels as well, so a test can place a cancelled call between two answered
  // ones.
  return folders.isEmpty() ? std::nullopt : folders.takeFirst();
}

std::optional<QString> ScriptedServices::chooseFile(QWidget*, const Choice& choice) {
  fileChoices << choice;
  return files.isEmpty() ? std::nullopt : files.takeFirst();
}

void ScriptedServices::applyShowHidden(bool on) {
  // The store is read at the moment of the call, which shows the order of events: (true, false)
  // means the preference had not been written yet.
  showHidden << std::make_pair(on, Prefs::shared().showHiddenFiles());
}

void ScriptedDefaultApps::setApps(const QString& type, const QStringList& ids,
                                  const std::optional<QString>& current) {
  std::lock_guard guard(lock_);
  apps_.insert(type, ids);
  if (current) {
    defaults_.insert(type, *current);
  } else {
    // Without a current application an earlier default is dropped, so defaultFor gives nullopt
    // again.
    defaults_.remove(type);
  }
  // This only adds: an id left out of a later list stays installed until setInstalled turns it
  // off.
  for (const QString& id : ids) installed_.insert(id);
}

void ScriptedDefaultApps::setName(const QString& id, const QString& name) {
  std::lock_guard guard(lock_);
  names_.insert(id, name);
}

void ScriptedDefaultApps::setInstalled(const QString& id, bool installed) {
  std::lock_guard guard(lock_);
  if (installed) {
    installed_.insert(id);
  } else {
    installed_.remove(id);
  }
}

void ScriptedDefaultApps::setFailure(const QString& type, const std::optional<QString>& message) {
  std::lock_guard guard(lock_);
  if (message) {
    failures_.insert(type, *message);
  } else {
    failures_.remove(type);
  }
}

QList<std::pair<QString, QString>> ScriptedDefaultApps::setCalls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::optional<QString> ScriptedDefaultApps::defaultFor(const QString& mimeType) {
  std::lock_guard guard(lock_);
  // value() alone would give an empty string for an unknown type, which callers could not tell
  // from a real answer.
  if (!defaults_.contains(mimeType)) return std::nullopt;
  return defaults_.value(mimeType);
}

QStringList ScriptedDefaultApps::appsFor(const QString& mimeType) {
  std::lock_guard guard(lock_);
  return apps_.value(mimeType);
}

std::optional<QString> ScriptedDefaultApps::setDefault(const QString& appId, const QString& mimeType,
                                                       MimeappsEdits::Swap* swap) {
  std::lock_guard guard(lock_);
  // Cleared first, so a refused call does not leave the caller holding an older swap.
  if (swap) *swap = MimeappsEdits::Swap();
  // Noted before the checks, so setCalls also lists attempts that are refused below.
  calls_ << std::make_pair(appId, mimeType);
  if (failures_.contains(mimeType)) return failures_.value(mimeType);
  if (!installed_.contains(appId)) return QStringLiteral("not installed");
  // Must run before the insert below, as it reads the old default. Going from a.desktop to
  // b.desktop for text/plain gives written "text/plain=b.desktop" and before
  // "text/plain=a.desktop". Choosing the present default again leaves the swap cleared.
  if (swap && defaults_.value(mimeType) != appId) {
    swap->type = mimeType;
    swap->written = mimeType + '=' + appId;
    if (defaults_.contains(mimeType)) swap->before = mimeType + '=' + defaults_.value(mimeType);
  }
  defaults_.insert(mimeType, appId);
  QStringList& list = apps_[mimeType];
  // A new application goes to the front; one already listed keeps its place.
  if (!list.contains(appId)) list.prepend(appId);
  return std::nullopt;
}

std::optional<QString> ScriptedDefaultApps::undo(const MimeappsEdits::Swap& swap, bool* undone) {
  std::lock_guard guard(lock_);
  undoCalls_ << swap.type;
  if (undone) *undone = false;
  // Compares whole "type=id" texts, so a default chosen after the swap is left alone and undone
  // stays false.
  if (!defaults_.contains(swap.type) || swap.type + '=' + defaults_.value(swap.type) != swap.written)
    return std::nullopt;
  // section('=', 1) takes what follows the first equals sign: "text/plain=a.desktop" gives
  // "a.desktop". Without a before there was no default, so the entry goes.
  if (swap.before)
    defaults_.insert(swap.type, swap.before->section('=', 1));
  else
    defaults_.remove(swap.type);
  if (undone) *undone = true;
  return std::nullopt;
}

QStringList ScriptedDefaultApps::undoCalls() const {
  std::lock_guard guard(lock_);
  return undoCalls_;
}

QString ScriptedDefaultApps::displayName(const QString& appId) {
  std::lock_guard guard(lock_);
  return names_.value(appId, appId);
}

bool ScriptedDefaultApps::isInstalled(const QString& appId) {
  std::lock_guard guard(lock_);
  return installed_.contains(appId);
}

bool spinUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested ahead of the clock, so one that already holds returns true without
  // running any events.
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents does not wait when nothing is pending; the short sleep keeps the loop from
    // taking a whole core.
    QThread::msleep(2);
  }
  return true;
}

void spinEvents() {
  // One turn may queue further events, hence several. Nothing is checked here, so results from
  // another thread need spinUntil.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString kindName(Control::Kind kind) {
  using K = Control::Kind;
  // No default label, so compilers can warn when a new kind lacks a case.
  switch (kind) {
    case K::group:
      return QStringLiteral("group");
    case K::column:
      return QStringLiteral("column");
    case K::row:
      return QStringLiteral("row");
    case K::grid:
      return QStringLiteral("grid");
    case K::list:
      return QStringLiteral("list");
    case K::toggle:
      return QStringLiteral("toggle");
    case K::picker:
      return QStringLiteral("picker");
    case K::radios:
      return QStringLiteral("radios");
    case K::button:
      return QStringLiteral("button");
    case K::note:
      return QStringLiteral("note");
    case K::slider:
      return QStringLiteral("slider");
    case K::number:
      return QStringLiteral("number");
    case K::label:
      return QStringLiteral("label");
    case K::link:
      return QStringLiteral("link");
    case K::dot:
      return QStringLiteral("dot");
    case K::spinner:
      return QStringLiteral("spinner");
    case K::divider:
      return QStringLiteral("divider");
    case K::spacer:
      return QStringLiteral("spacer");
  }
  return QStringLiteral("?");
}

QStringList describeControls(const QList<Control>& tree) {
  QStringList lines;
  for (const Control* c : flatten(tree)) {
    QString line = kindName(c->kind);
    // Empty parts are left out: a toggle with key "a" and text "B" gives toggle a "B", a bare
    // divider just "divider".
    if (!c->key.isEmpty()) line += QLatin1Char(' ') + c->key;
    if (!c->text.isEmpty()) line += QStringLiteral(" \"") + c->text + QLatin1Char('"');
    lines << line;
  }
  return lines;
}

void writeScript(const QString& path, const QString& body) {
  writeFile(path, (QStringLiteral("#!/bin/sh\n") + body).toUtf8());
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void resetSettings() {
  // The preferences go back first, so lookups made after this start from the default tool
  // locations.
  Prefs::shared().resetToDefaults();
  forgetToolLookups();
}

}  // namespace tarnwell::test
