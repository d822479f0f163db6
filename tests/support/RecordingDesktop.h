#pragma once

#include <QList>
#include <QMap>
#include <QStringList>
#include <memory>

#include "platform/DesktopServices.h"

namespace tarnwell::test {

// A desktop that starts nothing: it answers from what the test set and notes
// every request. install() puts a fresh one in place of the real desktop for
// the test's lifetime (restore() or the destructor of Installed put the real
// one back).
class RecordingDesktop final : public DesktopServices {
public:
  struct Opened {
    QStringList paths;
    App app;
  };

  // What the desktop answers.
  QMap<QString, App> defaults;           // MIME type -> default application
  QMap<QString, QList<App>> appsByType;  // MIME type -> applications
  QList<App> everyApp;                   // allApps()
  std::optional<QString> openFailure;    // open() fails with this reason
  std::optional<QString> trashFailure;   // moveToTrash() fails with this
  bool revealWorks = true;
  bool trashRemoves = true;  // moveToTrash() really removes the item

  // What it was asked.
  QList<Opened> opened;
  QStringList trashed;
  QList<QStringList> revealed;
  QList<QUrl> links;

  std::optional<App> defaultApp(const QString& mimeType) override;
  QList<App> apps(const QString& mimeType) override;
  QList<App> allApps() override { return everyApp; }
  std::optional<App> appFromFile(const QString& path, QString* problem) override;
  std::optional<QString> open(const QStringList& paths, const App& app) override;
  std::optional<QString> moveToTrash(const QString& path) override;
  bool reveal(const QStringList& paths) override;
  std::optional<QString> openLink(const QUrl& url) override;

  // Installs a new recording desktop as the shared one until the returned
  // handle goes.
  class Installed {
  public:
    Installed();
    ~Installed();
    RecordingDesktop& operator*() const { return *desktop_; }
    RecordingDesktop* operator->() const { return desktop_.get(); }

  private:
    std::shared_ptr<RecordingDesktop> desktop_;
  };
};

}  // namespace tarnwell::test
