#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tarnwell {

class ArchiveSession;

// What the Settings window needs of the application around it. The shell
// hands in its implementation to showSettingsWindow (and to clearTempFiles);
// tests hand in a scripted one. Every call comes on the main thread, and
// none may be made re-entrantly by the implementation itself.
class SettingsServices {
public:
  // A modal alert.
  struct Alert {
    enum class Style { informational, warning };
    Style style = Style::informational;
    QString message;
    QString informative;
    // Left to right as the platform orders them; the first is the one that
    // proceeds, and the default unless it removes or resets something.
    QStringList buttons{QStringLiteral("OK")};
    // The index of the button whose action removes or resets (drawn so,
    // and never the default: Cancel is), or -1.
    int destructive = -1;
  };

  // A file or folder chooser.
  struct Choice {
    QString message;
    // The text of the confirming button.
    QString prompt;
    // Where it opens; empty for the chooser's own choice.
    QString startFolder;
  };

  // What is running in the archive windows now.
  struct LiveWork {
    // Open archive windows.
    int windowCount = 0;
    // Any job of any window, or of the application, is running.
    bool jobRunning = false;
    // Every session of every window (outermost first per window).
    std::vector<std::shared_ptr<ArchiveSession>> sessions;
  };

  virtual ~SettingsServices() = default;

  // Shows the alert over `parent` (may be null) and returns the index of the
  // button chosen, or -1 when it was closed otherwise.
  virtual int askUser(QWidget* parent, const Alert& alert) = 0;
  // A chosen existing folder, or none when cancelled.
  virtual std::optional<QString> chooseFolder(QWidget* parent, const Choice& choice) = 0;
  // A chosen existing file, or none when cancelled. Folders that are
  // application bundles are entered, not chosen.
  virtual std::optional<QString> chooseFile(QWidget* parent, const Choice& choice) = 0;
  // Called once after "Show hidden files" was stored: every archive window
  // sets the flag on the folder index of each of its sessions and rebuilds
  // its rows once, without reading the archives again (as the menu's Show
  // Hidden Files does); the menu's check mark follows.
  virtual void applyShowHidden(bool on) = 0;
  // The windows, jobs and sessions now; none when there is no archive
  // window machinery (then "Remove Temp Files Now" only measures).
  virtual std::optional<LiveWork> liveWork() = 0;
  // The TarnwellFinder program of this copy, which writes, removes and
  // reports the file managers' menu; none when it cannot be found.
  virtual std::optional<QString> finderProgram() = 0;
  // Called once for each new Settings window before it is shown, so that
  // the shell can give it its menu bar or its application-wide shortcuts.
  virtual void installMenuBar(QWidget* settingsWindow) = 0;
};

// The plain implementation: Qt's message boxes and file dialogs, no archive
// windows (applyShowHidden does nothing, liveWork is none), TarnwellFinder
// found beside this program, no menu bar. The shell derives from it and
// overrides what it has.
class StandardSettingsServices : public SettingsServices {
public:
  int askUser(QWidget* parent, const Alert& alert) override;
  std::optional<QString> chooseFolder(QWidget* parent, const Choice& choice) override;
  std::optional<QString> chooseFile(QWidget* parent, const Choice& choice) override;
  void applyShowHidden(bool on) override;
  std::optional<LiveWork> liveWork() override;
  std::optional<QString> finderProgram() override;
  void installMenuBar(QWidget* settingsWindow) override;
};

}  // namespace tarnwell
