/*
 * Turns incoming requests into calls on the actions handed over at construction, and ends a
 * process that was started for such a request once its work is done. Bytes go from `receive` to
 * `handle`, which filters the paths, drops what it cannot use and picks an action by verb, with
 * services going through `runService`. Work that may finish later carries a callback from
 * `counted`, which keeps `pending_` above zero until it is called. Quit checks run after a delay
 * and go by the state at the moment they fire.
 */
#include "shell/RequestDispatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "model/Splitter.h"
#include "platform/VisibleNames.h"
#include "shell/CommandLine.h"
#include "shell/Panels.h"

namespace tarnwell {

RequestDispatcher::RequestDispatcher(RequestActions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

// Only the part after the last slash counts, trimmed of spaces and tabs: "a/b/ my.zip " gives
// "my.zip", while "a/b/" leaves nothing and becomes "Archive".
QString RequestDispatcher::archiveName(const QString& name) {
  QString last = name.section(QLatin1Char('/'), -1);
  qsizetype begin = 0;
  qsizetype end = last.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(last.at(begin))) ++begin;
  while (end > begin && blank(last.at(end - 1))) --end;
  last = last.mid(begin, end - begin);
  if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
    return QStringLiteral("Archive");
  return last;
}

QString RequestDispatcher::unpackToMessage(const QStringList& archives) {
  if (archives.size() == 1)
    return QStringLiteral("Unpack “") + visibleName(QFileInfo(archives.constFirst()).fileName()) +
           QStringLiteral("” into this folder.");
  return QStringLiteral("Unpack %1 archives into this folder.").arg(archives.size());
}

QStringList RequestDispatcher::usablePaths(const QStringList& paths) {
  QStringList kept;
  for (const QString& path : paths) {
    // A relative path would be resolved against this process's own working directory, so only
    // absolute ones pass.
    if (path.isEmpty() || !path.startsWith('/') || path.contains(QChar(0))) continue;
    // Cleaning works on the text alone: "/a/./b/../c" becomes "/a/c" and symbolic links stay
    // unresolved. Order and duplicates are kept.
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo::exists(clean)) kept << clean;
  }
  return kept;
}

QStringList RequestDispatcher::archivesAmong(const QStringList& paths) {
  QStringList archives;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (info.isDir()) continue;
    // The name is tried first; the other two tests run only when it is not recognised.
    if (ArchiveFormat::byName(info.fileName()) || ArchiveFormat::byMagic(path) || Splitter::find(path))
      archives << path;
  }
  return archives;
}

void RequestDispatcher::receive(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  const std::optional<FinderRequest> request = FinderRequest::fromJson(bytes);
  if (!request) {
    // Unreadable bytes still lead to a quit check, or a process started just for them would stay
    // running.
    scheduleQuitCheck();
    return;
  }
  handle(*request);
}

// The count rises here, before the work starts, and falls when the returned callback is called. A
// callback that is never called keeps the application from quitting by itself. With two
// outstanding, the first call leaves 1 and its check does nothing; the second reaches 0.
RequestActions::Done RequestDispatcher::counted() {
  ++pending_;
  QPointer<RequestDispatcher> self(this);
  auto called = std::make_shared<bool>(false);
  return [self, called] {
    // Copies of the callback share one flag, so a second call cannot lower the count again. The
    // dispatcher may be gone by then.
    if (*called || !self) return;
    *called = true;
    --self->pending_;
    self->scheduleQuitCheck();
  };
}

void RequestDispatcher::handle(const FinderRequest& request) {
  const QString& verb = request.verb;

  if (verb == QLatin1String("launch")) {
    // Launch markers travel with the files; a launch of nothing at all is
    // the reopen.
    QStringList items;
    // Markers are taken from the raw list, because `usablePaths` keeps only absolute paths that
    // exist.
    for (const QString& item : request.paths)
      if (CommandLine::isLaunchMarker(item)) items << item;
    const QStringList files = usablePaths(request.paths);
    if (!request.paths.isEmpty() && files.isEmpty() && items.isEmpty()) {
      scheduleQuitCheck();
      return;
    }
    if (actions_.launch) actions_.launch(files + items);
    scheduleQuitCheck();
    return;
  }

  const QStringList paths = usablePaths(request.paths);
  if (verb == QLatin1String("service")) {
    if (!CommandLine::serviceNames().contains(request.name)) {
      scheduleQuitCheck();
      return;
    }
    runService(request.name, paths);
    return;
  }

  static const QStringList verbs{QStringLiteral("open"),         QStringLiteral("unpackHere"),
                                 QStringLiteral("unpackFolder"), QStringLiteral("unpackTo"),
                                 QStringLiteral("join"),         QStringLiteral("compress"),
                                 QStringLiteral("credits"),      QStringLiteral("add")};
  std::optional<ArchiveFormat> format;
  if (verb == QLatin1String("add") && request.format) format = ArchiveFormat::fromRawValue(*request.format);
  const QStringList archives =
      verb.startsWith(QLatin1String("unpack")) ? archivesAmong(paths) : QStringList();
  // Dropped unseen: nothing usable, an unknown verb, "add" without a known
  // format, "unpackTo" without an archive, "credits" in a build without them.
  if (paths.isEmpty() || !verbs.contains(verb) || (verb == QLatin1String("add") && !format) ||
      (verb == QLatin1String("unpackTo") && archives.isEmpty()) ||
      (verb == QLatin1String("credits") && !actions_.showCredits)) {
    scheduleQuitCheck();
    return;
  }
  // Comes after the checks, so a dropped request does not activate the application.
  if (actions_.activate) actions_.activate();

  if (verb == QLatin1String("open")) {
    actions_.openItems(paths, counted());
  } else if (verb == QLatin1String("unpackHere") || verb == QLatin1String("unpackFolder")) {
    // The list can be empty here: only "unpackTo" is dropped for want of an archive.
    actions_.unpackArchives(archives, std::nullopt, verb == QLatin1String("unpackFolder"), counted());
  } else if (verb == QLatin1String("unpackTo")) {
    PanelSpec panelSpec;
    panelSpec.kind = PanelSpec::Kind::chooseFolder;
    panelSpec.message = unpackToMessage(archives);
    panelSpec.prompt = QStringLiteral("Unpack");
    panelSpec.startFolder = QFileInfo(archives.constFirst()).absolutePath();
    panelSpec.canCreateFolders = true;
    const std::optional<QStringList> chosen = Panels::run(panelSpec);
    if (!chosen || chosen->isEmpty()) {
      scheduleQuitCheck();
      return;
    }
    actions_.unpackArchives(archives, chosen->constFirst(), false, counted());
  } else if (verb == QLatin1String("join")) {
    actions_.joinSplitParts(paths, counted());
  } else if (verb == QLatin1String("compress")) {
    actions_.compressItems(paths, counted());
  } else if (verb == QLatin1String("credits")) {
    actions_.showCredits();
  } else {
    // `format` holds a value here, since "add" without one was dropped above.
    actions_.addToArchive(paths, *format, archiveName(request.name), counted());
  }
}

// The position in `serviceNames` decides the action, so reordering that list changes what services
// do. Any name other than the first two unpacks, the fourth with the folder flag set. The paths
// are not narrowed by `archivesAmong`.
void RequestDispatcher::runService(const QString& name, const QStringList& paths) {
  if (actions_.activate) actions_.activate();
  if (paths.isEmpty()) {
    // Nothing usable: the open and compress services have nothing to say
    // here (their sender reported it), the extract ones only activate.
    scheduleQuitCheck();
    return;
  }
  const QStringList& names = CommandLine::serviceNames();
  if (name == names.at(0)) {
    actions_.openItems(paths, counted());
  } else if (name == names.at(1)) {
    // After the request has returned, as the Services menu does.
    RequestActions::Done done = counted();
    // `done` is taken before the timer starts, so a quit check firing in between still sees work
    // pending.
    QTimer::singleShot(0, this, [this, paths, done] { actions_.compressItems(paths, done); });
  } else {
    actions_.unpackArchives(paths, std::nullopt, name == names.at(3), counted());
  }
}

void RequestDispatcher::scheduleQuitCheck() {
  QTimer::singleShot(quitDelayMs, this, [this] { quitIfWorkDone(); });
}

// Without `launchedForFinder` the application never quits from here; without `nothingOnScreen` the
// screen counts as empty.
void RequestDispatcher::quitIfWorkDone() {
  ++quitChecks_;
  if (!actions_.launchedForFinder || !actions_.launchedForFinder()) return;
  if (pending_ != 0) return;
  if (actions_.nothingOnScreen && !actions_.nothingOnScreen()) return;
  if (actions_.quit) actions_.quit();
}

}  // namespace tarnwell
