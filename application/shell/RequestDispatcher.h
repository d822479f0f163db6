#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/ArchiveFormat.h"
#include "platform/FinderRequest.h"

namespace tarnwell {

// What a request can make the application do. The application fills these
// with its front doors; tests with recorders. Every `done` handed out must
// be called exactly once, when the work it stands for has ended.
struct RequestActions {
  using Done = std::function<void()>;
  std::function<void(const QStringList& items, Done done)> openItems;
  std::function<void(const QStringList& items, Done done)> compressItems;
  std::function<void(const QStringList& archives, const std::optional<QString>& destination,
                     bool eachInFolder, Done done)>
      unpackArchives;
  std::function<void(const QStringList& items, Done done)> joinSplitParts;
  std::function<void(const QStringList& items, ArchiveFormat format, const QString& name, Done done)>
      addToArchive;
  // The Credits window; empty when this build has none (the verb is then
  // ignored).
  std::function<void()> showCredits;
  // Brings the application to the front.
  std::function<void()> activate;
  // A launch of the program with these files and launch markers (empty: a
  // bare launch, the reopen).
  std::function<void(const QStringList& items)> launch;
  // The application was started for the file manager's requests.
  std::function<bool()> launchedForFinder;
  // Nothing keeps the application: no archive window, no window of normal
  // level on screen, no job queued or running.
  std::function<bool()> nothingOnScreen;
  // Quits through the normal quit path.
  std::function<void()> quit;
};

// Carries out the requests that reach the application over its socket:
// the file-manager menu's verbs (open, unpackHere, unpackFolder, unpackTo,
// join, compress, credits, add), and a later launch's "launch" (its files
// and markers) and "service" (a Services command with its files).
//
// Paths must be absolute and hold no NUL; others count as missing, and a
// request of nothing but missing paths is dropped. A request that cannot be
// read, or has an unknown verb, is dropped too. Each job a request starts
// is counted until its end; after each end, and after each dropped request,
// the quit check runs half a second later: an application started for the
// file manager quits once nothing is left to do and nothing is on screen.
//
// Main thread only.
class RequestDispatcher final : public QObject {
  Q_OBJECT
public:
  static constexpr int quitDelayMs = 500;

  explicit RequestDispatcher(RequestActions actions, QObject* parent = nullptr);

  // The bytes of one request, as the socket delivered them.
  void receive(const QByteArray& bytes);
  void handle(const FinderRequest& request);

  // Jobs started by requests that have not ended.
  int pendingJobs() const { return pending_; }
  // Runs quitIfWorkDone half a second from now (earlier ones stay).
  void scheduleQuitCheck();
  void quitIfWorkDone();
  // How many quit checks have run (tests).
  int quitChecks() const { return quitChecks_; }

  // The base name of an "add" archive from the request's "name": its last
  // path component without spaces and tabs at its ends; "Archive" when that
  // leaves nothing, ".", or "..".
  static QString archiveName(const QString& name);
  // The message of the "unpack into a folder" panel.
  static QString unpackToMessage(const QStringList& archives);
  // The paths of a request that may be used: absolute, without NUL, and
  // there; cleaned, in order.
  static QStringList usablePaths(const QStringList& paths);
  // The items among them that are archives or parts of split sets.
  static QStringList archivesAmong(const QStringList& paths);

private:
  RequestActions::Done counted();
  void runService(const QString& name, const QStringList& paths);

  RequestActions actions_;
  int pending_ = 0;
  int quitChecks_ = 0;
};

}  // namespace tarnwell
