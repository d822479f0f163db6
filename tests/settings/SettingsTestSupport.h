#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>

#include "platform/DefaultApps.h"
#include "settings/Control.h"
#include "settings/SettingsServices.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tarnwell::test {

// The shell's side as a script: alerts answered from a queue (0, the first
// button, when it runs dry), choosers answered from queues (cancelled when
// dry), and every call noted.
class ScriptedServices final : public SettingsServices {
public:
  QList<int> answers;
  QList<std::optional<QString>> folders;
  QList<std::optional<QString>> files;
  std::optional<LiveWork> live;
  std::optional<QString> finder;

  QList<Alert> alerts;
  QList<Choice> folderChoices;
  QList<Choice> fileChoices;
  // The value applyShowHidden was given, and what the store held then.
  QList<std::pair<bool, bool>> showHidden;
  QList<QWidget*> menuBars;

  int askUser(QWidget* parent, const Alert& alert) override;
  std::optional<QString> chooseFolder(QWidget* parent, const Choice& choice) override;
  std::optional<QString> chooseFile(QWidget* parent, const Choice& choice) override;
  void applyShowHidden(bool on) override;
  std::optional<LiveWork> liveWork() override { return live; }
  std::optional<QString> finderProgram() override { return finder; }
  void installMenuBar(QWidget* window) override { menuBars << window; }
};

// A desktop of default applications held in maps. setDefault makes the
// application the type's default and lists it for the type, as GIO does;
// a type in `failures` refuses with that message. Guarded by one lock.
class ScriptedDefaultApps final : public DefaultApps {
public:
  void setApps(const QString& type, const QStringList& ids, const std::optional<QString>& current);
  void setName(const QString& id, const QString& name);
  void setInstalled(const QString& id, bool installed);
  void setFailure(const QString& type, const std::optional<QString>& message);
  QList<std::pair<QString, QString>> setCalls() const;  // (id, type)

  std::optional<QString> defaultFor(const QString& mimeType) override;
  QStringList appsFor(const QString& mimeType) override;
  std::optional<QString> setDefault(const QString& appId, const QString& mimeType,
                                    MimeappsEdits::Swap* swap = nullptr) override;
  // Puts the type's earlier default back while the type is still with the
  // swapped-in application.
  std::optional<QString> undo(const MimeappsEdits::Swap& swap, bool* undone) override;
  QStringList undoCalls() const;  // types
  QString displayName(const QString& appId) override;
  bool isInstalled(const QString& appId) override;

private:
  mutable std::mutex lock_;
  QMap<QString, QStringList> apps_;
  QMap<QString, QString> defaults_;
  QMap<QString, QString> names_;
  QSet<QString> installed_;
  QMap<QString, QString> failures_;
  QList<std::pair<QString, QString>> calls_;
  QStringList undoCalls_;
};

// Runs the event loop until `done` holds or 30 s have passed; returns
// whether it holds.
bool spinUntil(const std::function<bool()>& done, int limitMs = 30000);
// Lets queued calls run (a few turns of the event loop).
void spinEvents();

// The controls of a tree as "kind key text" lines, depth first.
QStringList describeControls(const QList<Control>& tree);
QString kindName(Control::Kind kind);

// A shell script at `path` (made executable).
void writeScript(const QString& path, const QString& body);

// The settings put back to their defaults, every tool lookup forgotten.
void resetSettings();

}  // namespace tarnwell::test
