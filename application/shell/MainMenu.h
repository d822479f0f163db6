#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QMenuBar;
class QWidget;

namespace tarnwell {

class ArchiveWindowController;

// The application's commands as shared actions: one QAction per command,
// put into the menu bar of every window, so that their keys work in every
// window and their state (enabled, the check mark of Show Hidden Files) is
// one. Each is named by its command's selector name ("showAbout",
// "newArchive", "terminate", "undo", …). Main thread.
class AppActions final : public QObject {
  Q_OBJECT
public:
  // What the commands do; an empty one leaves its action disabled.
  struct Handlers {
    std::function<void()> showAbout, checkForUpdates, showSettings, showTools, showFileTypes, clearTemp,
        uninstall, terminate, newArchive, openArchive, compressFiles, showStart, joinParts, toggleJunk,
        showHelp, openWebsite, showCredits;
    std::function<void(const QString& title)> openLicense;
    std::function<void(const QString& path)> openRecent;
  };

  explicit AppActions(Handlers handlers, QObject* parent = nullptr);
  ~AppActions() override;

  // The actions the menus of new windows use; none: disabled stand-ins.
  static AppActions* shared();
  static void setShared(AppActions* actions);

  // The action of a selector; null for one that is not an application
  // command.
  QAction* action(const QString& selector) const;
  const Handlers& handlers() const { return handlers_; }

  // The titles of Help ▸ License Texts, in order.
  static const QStringList& licenseTitles();

private:
  QAction* add(const QString& selector, const QString& title, const QString& keys,
               const std::function<void()>& handler);

  Handlers handlers_;
  QHash<QString, QAction*> actions_;
};

// Gives the window its menu bar, built anew for it: the application menu
// (named after the program), File, Edit, View, Window and Help. Application
// commands are the shared actions; the archive commands are those of the
// archive window itself, and disabled stand-ins in other windows; Edit acts
// on the focused widget; the Window menu lists the open windows. The window
// becomes one of the application's main windows: when the last of them
// closes, the application quits. Works for a QMainWindow and for a widget
// with a layout (the bar goes above the layout). Returns the bar.
QMenuBar* buildMainMenu(QWidget* window);
// The menu bar of an archive window.
QMenuBar* buildMainMenu(ArchiveWindowController& controller);

namespace MainWindows {
// The window was given the application's menu bar.
bool isMainWindow(const QWidget* window);
// The visible ones, in the order they got their menu bars.
QList<QWidget*> visible();
// The visible ones that are not minimized: what is on screen.
QList<QWidget*> onScreen();
}  // namespace MainWindows

}  // namespace tarnwell
