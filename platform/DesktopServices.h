#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

namespace tarnwell {

// What the desktop does for a program with files it did not make: open them
// with an application, list the applications for a type, move a file to the
// trash, show files in the file manager, open a web link.
//
// shared() is the real desktop (GIO and the session bus); tests install a
// recording stand-in with install(). Calls come from the main thread.
class DesktopServices {
public:
  // An application that opens files. Exactly one of `id` (a desktop-file id
  // such as "org.gnome.TextEditor.desktop"), `desktopFile` (a .desktop file
  // outside the applications folders) or `program` (an executable chosen by
  // path) is set.
  struct App {
    QString id;
    QString name;
    QString iconName;
    QString desktopFile;
    QString program;

    bool operator==(const App&) const = default;
  };

  virtual ~DesktopServices() = default;

  static DesktopServices& shared();
  // Replaces the shared instance (tests); none puts the real desktop back.
  static void install(std::shared_ptr<DesktopServices> services);

  // The application that opens files of this MIME type, if any.
  virtual std::optional<App> defaultApp(const QString& mimeType) = 0;
  // The applications for a MIME type, recommended ones first, each once.
  virtual QList<App> apps(const QString& mimeType) = 0;
  // Every application the desktop shows in its menus, each once.
  virtual QList<App> allApps() = 0;
  // An application from a .desktop file or an executable program the user
  // picked. None, with `problem` set, when it cannot open files.
  virtual std::optional<App> appFromFile(const QString& path, QString* problem) = 0;
  // Opens the files with `app`, detached from this process. Returns the
  // reason when the application could not be started.
  virtual std::optional<QString> open(const QStringList& paths, const App& app) = 0;
  // Moves a file or folder to the user's trash. Returns the reason when it
  // could not.
  virtual std::optional<QString> moveToTrash(const QString& path) = 0;
  // Shows the items in the file manager, selected (its ShowItems call on the
  // session bus, not waited for; when it fails or has not answered within
  // 2 s, or no file manager is on the bus, each folder that holds them is
  // opened instead). False when nothing could show them.
  virtual bool reveal(const QStringList& paths) = 0;
  // The same, for a program that ends right afterwards: waits (at most
  // `limitMs`) for the file manager's answer, opens the folders when it
  // fails or does not answer in time, and returns once the request has left
  // this process. The recording stand-ins take it as reveal().
  virtual bool revealAndWait(const QStringList& paths, int limitMs) {
    (void)limitMs;
    return reveal(paths);
  }
  // Opens a web address with the user's browser. Returns the reason when it
  // could not.
  virtual std::optional<QString> openLink(const QUrl& url) = 0;

  // The MIME type of a file by its name and content, as the desktop sees it.
  static QString mimeTypeOf(const QString& path);
};

}  // namespace tarnwell
