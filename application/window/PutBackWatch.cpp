#include "window/PutBackWatch.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <algorithm>
#include <optional>

#include "model/FileSystemError.h"
#include "model/Prefs.h"
#include "window/Alert.h"
#include "window/ArchiveWindowController.h"
#include "window/ErrorAlert.h"
#include "window/ModalLoops.h"
#include "window/PutBackStage.h"
#include "window/TextFieldKeys.h"
#include "window/WindowTexts.h"

namespace tarnwell {

namespace {

constexpr int watchIntervalMs = 2000;

// The path of a copy's entry that is no longer listed, its name as the copy
// bears it: the copy was written under the name the list showed.
QString deletedShownPath(const ArchiveSession::Opened& record) {
  const QString name = QFileInfo(record.url).fileName();
  if (name.isEmpty()) return record.path;
  const qsizetype slash = record.path.lastIndexOf('/');
  return slash < 0 ? name : record.path.left(slash + 1) + name;
}

}  // namespace

PutBackWatch::PutBackWatch(ArchiveWindowController& window) : window_(window) {
  timer_.setInterval(watchIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { check(); });
  timer_.start();
}

void PutBackWatch::check() {
  if (window_.isClosed()) return;
  ChangeWatcher::Conditions conditions;
  conditions.busy = window_.busy();
  conditions.asking = asking_;
  conditions.modalRunning = NestedLoop::anyModalRunning();
  conditions.applicationActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
  conditions.keyWindow = window_.window()->isActiveWindow();
  // The window's own focus, also while another application is in front.
  conditions.editing =
      window_.renaming().has_value() || textFieldKeys::isTypedInto(window_.window()->focusWidget());
  if (!ChangeWatcher::mayLook(conditions)) return;

  const std::vector<Level>& levels = window_.levels();
  const ChangeWatcher::Step step = ChangeWatcher::next(
      int(levels.size()), [&levels](int level) { return levels[size_t(level)].session->changedOpened(); },
      [&levels](int level) { return levels[size_t(level)].session->readOnlyReason().has_value(); },
      Prefs::shared().askBeforeUpdate());
  if (step.action == ChangeWatcher::Action::none) return;
  const std::shared_ptr<ArchiveSession> session = levels[size_t(step.level)].session;
  // An entry deleted since its copy was opened is added back only when the
  // user says so, whatever the setting.
  const bool gone = !session->index()->entry(step.record.path);
  switch (gone && step.action == ChangeWatcher::Action::putBack ? ChangeWatcher::Action::ask : step.action) {
    case ChangeWatcher::Action::none:
      return;
    case ChangeWatcher::Action::decline:
      session->markOpened(step.record, true);
      return;
    case ChangeWatcher::Action::putBack:
      putBack({{step.level, step.record}});
      return;
    case ChangeWatcher::Action::ask: {
      asking_ = true;
      // The window (and this watch with it) may go while the question is up.
      QPointer<ArchiveWindowController> weak(&window_);
      const QString shown = shownPath(*session, step.record);
      const AlertSpec question = gone ? windowText::deletedFileQuestion(shown, session->displayName())
                                      : windowText::changedFileQuestion(shown, session->displayName());
      const int answer = Alert::run(question, window_.window());
      if (!weak) return;
      asking_ = false;
      if (window_.isClosed()) return;
      if (answer == 0)
        putBack({{step.level, step.record}});
      else
        session->markOpened(step.record, answer != 1);
      return;
    }
  }
}

void PutBackWatch::setWatching(bool on) {
  if (window_.isClosed()) return;
  if (on)
    timer_.start();
  else
    timer_.stop();
}

void PutBackWatch::putBack(std::vector<ChangedItem> items, std::function<void()> then) {
  if (items.empty()) {
    if (then) then();
    return;
  }
  auto [mine, rest] = ChangeWatcher::splitFirstLevel(items);
  const int level = mine.front().level;
  const std::vector<Level>& levels = window_.levels();
  const std::shared_ptr<ArchiveSession> session = levels[size_t(level)].session;
  // The copies' dates and sizes as they go back: the watcher stays quiet
  // while the job runs, and once it succeeded these are what the archive
  // holds.
  QStringList paths;
  for (ChangedItem& item : mine) {
    session->markOpened(item.opened, false);
    for (const auto& record : session->opened())
      if (record.path == item.opened.path && record.url == item.opened.url) item.opened = record;
    if (const QString shown = shownPath(*session, item.opened); !paths.contains(shown)) paths << shown;
  }
  // Two copies of one entry, both saved elsewhere: the one saved last goes
  // in (the entry can hold one); both count as put back once it is in.
  std::vector<ChangedItem> adds;
  for (const ChangedItem& item : mine) {
    auto same = std::find_if(adds.begin(), adds.end(),
                             [&](const ChangedItem& a) { return a.opened.path == item.opened.path; });
    if (same == adds.end())
      adds.push_back(item);
    else if (item.opened.modified.value_or(QDateTime()) >= same->opened.modified.value_or(QDateTime()))
      *same = item;
  }
  std::vector<Level> working(levels.begin(), levels.begin() + level + 1);
  // Each copy goes back under the name its entry has now.
  std::optional<PutBackStage> stage;
  try {
    stage.emplace(adds);
  } catch (const FileSystemError& e) {
    showError(e, windowText::didNotFinish(windowText::updatingTitle(paths)), window_.window());
    return;
  }
  QPointer<ArchiveWindowController> weak(&window_);
  window_.runEdit(windowText::updatingTitle(paths), ChangeWatcher::putBackOperations(stage->items()),
                  std::move(working), stage->folder(),
                  [weak, session, mine, rest = std::move(rest), then = std::move(then)]() mutable {
                    for (const ChangedItem& item : mine) session->markSaved(item.opened);
                    if (weak && !weak->isClosed()) weak->putBack(std::move(rest), std::move(then));
                  });
}

PutBackWatch::Answer PutBackWatch::ask(const QStringList& paths, bool goingOut) {
  const int answer =
      Alert::run(windowText::changedFilesQuestion(paths, goingOut, window_.topSession().displayName()),
                 window_.window());
  if (answer == 0) return Answer::update;
  if (answer == 1) return Answer::withoutUpdating;
  return Answer::cancel;
}

QString PutBackWatch::shownPath(const ArchiveSession& session, const ArchiveSession::Opened& record) {
  const ArchiveEntry* entry = session.index()->entry(record.path);
  return entry ? windowText::shownName(entry->path, entry->codePage437) : deletedShownPath(record);
}

std::vector<ChangedItem> PutBackWatch::allChanged() const {
  std::vector<ChangedItem> items;
  const std::vector<Level>& levels = window_.levels();
  for (size_t i = 0; i < levels.size(); ++i) {
    const ArchiveSession& session = *levels[i].session;
    if (session.readOnlyReason()) continue;
    for (const auto& record : session.unsavedOpened()) items.push_back({int(i), record});
  }
  return items;
}

}  // namespace tarnwell
