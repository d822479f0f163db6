/*
 * Builds an archive window and ties its parts together: the stack of open archives, the list, the
 * toolbar, the menus and a queue of jobs. User commands arrive at `runCommand`; those that change
 * the archive go through `runEdit`, which applies them to the innermost archive and writes each
 * archive back into the one around it. `jobEnded` then refreshes the list before the command's own
 * follow-up runs. Closing happens once, in `windowWillClose`, after which `closed_` turns late
 * callbacks away. Dialogs and jobs can outlast the window, so what follows them tests that flag or
 * holds a weak pointer.
 */
#include "window/ArchiveWindowController.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>

#include "model/ArchiveError.h"
#include "platform/RecentDocuments.h"
#include "platform/VisibleNames.h"
#include "session/SessionFiles.h"
#include "window/Alert.h"
#include "window/ArchiveMainWindow.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ContextMenu.h"
#include "window/ElidedLabel.h"
#include "window/EntryMimeData.h"
#include "window/KeepReadable.h"
#include "window/PasswordPrompt.h"
#include "window/PathBar.h"
#include "window/ProgressController.h"
#include "window/SplitLinks.h"
#include "window/WindowKeyboard.h"
#include "window/WindowTexts.h"

namespace tarnwell {

namespace {

int nextWindowID = 1;

// Made on first use, so that it exists whichever static initialiser asks first. The order is that
// of opening, newest last, which `place` relies on.
QList<ArchiveWindowController*>& windowList() {
  static QList<ArchiveWindowController*> list;
  return list;
}

// A guarded pointer, which turns null when the start window is destroyed, so that no one has to
// unregister it.
QPointer<QWidget>& startWindowSlot() {
  static QPointer<QWidget> window;
  return window;
}

std::function<void(ArchiveWindowController&)>& mainMenuHook() {
  static std::function<void(ArchiveWindowController&)> hook;
  return hook;
}

QString folderOf(const QString& path) {
  return QFileInfo(path).absolutePath();
}

}  // namespace

// ---- Windows of the process --------------------------------------------------------

const QList<ArchiveWindowController*>& ArchiveWindowController::openWindows() {
  // This is the live list, and `windowWillClose` takes windows out of it: a caller that closes
  // windows while going through it needs a copy.
  return windowList();
}

void ArchiveWindowController::setStartWindow(QWidget* window) {
  startWindowSlot() = window;
}

QWidget* ArchiveWindowController::startWindow() {
  return startWindowSlot();
}

void ArchiveWindowController::setMainMenuHook(std::function<void(ArchiveWindowController&)> hook) {
  // The constructor calls the hook, so windows already open when it is set do not get it.
  mainMenuHook() = std::move(hook);
}

// ---- Construction --------------------------------------------------------------------

ArchiveWindowController::ArchiveWindowController(std::shared_ptr<ArchiveSession> session)
    : windowID_(nextWindowID++), levels_(std::move(session)), queue_(1), icons_(kinds_), watch_(*this) {
  EntryIcons::useFallbackTheme();
  window_ = new ArchiveMainWindow(this);
  window_->setObjectName(QStringLiteral("archiveWindow%1").arg(windowID_));
  window_->resize(820, 520);
  window_->setMinimumSize(520, 300);

  ArchiveSession& first = *levels_.at(0).session;
  // An archive that has not been written yet has no file to name; `editFinished` sets the path
  // after the first edit that creates it.
  if (QFileInfo::exists(first.fileURL())) window_->setWindowFilePath(first.fileURL());
  updateTitle();

  QPointer<ArchiveWindowController> weak(this);
  // The name is looked up when the question comes up, not now, and the weak pointer covers a
  // question from a job that outlives the window. The two prompts below keep the name the archive
  // has at this point.
  first.setAskPassword(passwordPrompt([weak]() -> QString {
    if (!weak || weak->closed_) return QStringLiteral("the archive");
    return weak->topSession().displayName();
  }));
  first.setAskKeep(keepReadablePrompt([name = first.displayName()] { return name; }));
  first.setAskSplitLinks(splitLinksPrompt([name = first.displayName()] { return name; }));

  // The order matters: `buildInterface` makes the placement object that `place` uses, and `place`
  // looks for the newest window in the list, which would be this one if it had been added already.
  buildInterface();
  place();
  windowList().append(this);

  // Called last, when the actions, the toolbar and the list are all there for the hook to use.
  if (mainMenuHook()) mainMenuHook()(*this);
}

ArchiveWindowController::~ArchiveWindowController() {
  if (!closed_) {
    // Deleted without its window having closed (a test, the end of the
    // program): close the way the window would.
    ArchiveMainWindow* window = window_;
    // This sets `window_` to null, hence the local copy above. The back pointer is then cleared
    // before the window is deleted, so that its destruction cannot call into a controller that is
    // itself being destroyed.
    windowWillClose();
    if (window) {
      window->controller_ = nullptr;
      delete window;
    }
  }
}

QMainWindow* ArchiveWindowController::window() const {
  return window_;
}

std::vector<std::shared_ptr<ArchiveSession>> ArchiveWindowController::sessions() const {
  // Outermost archive first, the one shown last.
  std::vector<std::shared_ptr<ArchiveSession>> list;
  for (const Level& level : levels_.levels()) list.push_back(level.session);
  return list;
}

ArchiveSession& ArchiveWindowController::topSession() const {
  return *levels_.top().session;
}

QLabel* ArchiveWindowController::banner() const {
  return banner_;
}

QLabel* ArchiveWindowController::statusLabel() const {
  return status_;
}

QLabel* ArchiveWindowController::emptyNote() const {
  return table_->emptyNote();
}

std::function<std::optional<QString>(bool)> ArchiveWindowController::passwordPrompt(
    std::function<QString()> name) {
  // The function returned is run by jobs, away from the main thread. It holds no strong tie to the
  // controller, so a session may keep it after the window has gone.
  QPointer<ArchiveWindowController> weak(this);
  return [name = std::move(name), weak](bool again) -> std::optional<QString> {
    // Writing copies for a drag: a question now would come up under the
    // pointer grab. The write fails, and the alert follows the drag.
    if (DragWriteScope::active()) throw ArchiveError::needsPassword();
    // Capturing by reference is sound because `askMain` returns the answer itself, so this call,
    // with its locals, waits until the question is closed.
    return JobQueue::askMain<QString>([&]() -> std::optional<QString> {
      // The window that asks holds the question; read here, on the main
      // thread, where windows come and go.
      QWidget* window = weak && !weak->closed_ ? weak->window_ : nullptr;
      return promptForPassword(name(), again, window);
    });
  };
}

void ArchiveWindowController::buildInterface() {
  // The actions come first, since the context menu and the toolbar are built from them and a
  // change of selection enables or disables them.
  actions_.emplace(this, [this](WindowCommand command) { runCommand(command); });

  auto* central = new QWidget(window_);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pathBar_ = new PathBar(central);
  connect(pathBar_, &PathBar::itemClicked, this, &ArchiveWindowController::pathClicked);
  auto* pathRow = new QHBoxLayout;
  pathRow->setContentsMargins(10, 6, 10, 0);
  pathRow->addWidget(pathBar_);
  layout->addLayout(pathRow);

  banner_ = new QLabel(central);
  banner_->setObjectName(QStringLiteral("banner"));
  banner_->setWordWrap(true);
  banner_->setTextFormat(Qt::PlainText);
  QFont small = banner_->font();
  // A font set in pixels reports a point size of -1 and is left as it is. Otherwise 10 points
  // become 9, and 1 stays 1, as a size of 0 is not valid.
  if (small.pointSize() > 1) small.setPointSize(small.pointSize() - 1);
  banner_->setFont(small);
  QPalette secondary = banner_->palette();
  secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
  banner_->setPalette(secondary);
  banner_->hide();
  auto* bannerRow = new QHBoxLayout;
  bannerRow->setContentsMargins(12, 4, 12, 0);
  bannerRow->addWidget(banner_);
  layout->addLayout(bannerRow);
  layout->addSpacing(4);

  auto* line = new QFrame(central);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  model_ = new ArchiveTableModel(kinds_, icons_, this);
  // A committed name reaches `renameEnded` through the model, and an abandoned one through the
  // list's `closeEditor`. Both end the same way, and only the first to arrive counts.
  model_->onRename = [this](const QString& oldPath, const QString& text) { renameEnded(oldPath, text); };
  table_ = new ArchiveTableView(central);
  table_->setObjectName(QStringLiteral("list"));
  table_->setOwner(this);
  windowKeyboard::setUpList(table_);
  // The keys act on the list when the window opens.
  table_->setFocus();
  // The model has to be set before the header and the selection are used below: without it the
  // header has no sections to size, and setting a model gives the view a new selection model,
  // which would leave an earlier connection on the old one.
  table_->setModel(model_);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // No click or key opens the name editor by itself: a double click opens the entry and F2 is a
  // command, so editing starts only from `beginEditingName`.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setIconSize(QSize(16, 16));
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setDragEnabled(true);
  table_->setAcceptDrops(true);
  table_->setDragDropMode(QAbstractItemView::DragDrop);
  // The list marks the drop target itself, through `setDropHighlight`, so Qt's own indicator would
  // be a second mark.
  table_->setDropIndicatorShown(false);
  table_->setContextMenuPolicy(Qt::DefaultContextMenu);
  QHeaderView* rows = table_->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // Row height follows the font: a height of 17 pixels gives rows of 25. Fixed sections keep every
  // row at that height.
  rows->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  QHeaderView* header = table_->horizontalHeader();
  header->setHighlightSections(false);
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(40);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // One width for each column of the model, in its order; a column added there needs a width here,
  // as the loop runs to the model's count.
  const int widths[] = {300, 90, 90, 56, 140, 140};
  for (int i = 0; i < ArchiveTableModel::columns; ++i) header->resizeSection(i, widths[i]);
  // Defaults first, then the stored layout over them, then sorting: enabling it sorts at once by
  // whatever column and direction the header shows at that moment.
  header->setSortIndicator(ArchiveTableModel::nameColumn, Qt::AscendingOrder);
  WindowPlacement::restoreColumns(header);
  // The name column stays visible whatever the stored layout says, as renaming opens its editor
  // there.
  header->setSectionHidden(0, false);
  table_->setSortingEnabled(true);
  // Connected only after the layout is restored, so that restoring it does not count as a change
  // to be saved.
  connect(header, &QHeaderView::sectionResized, this, &ArchiveWindowController::scheduleSave);
  connect(header, &QHeaderView::sortIndicatorChanged, this, &ArchiveWindowController::scheduleSave);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    updateStatusLine();
    validateActions();
  });
  // Goes through `runCommand`, so that a body set with `setCommandBody` replaces the double click
  // too.
  connect(table_, &QAbstractItemView::doubleClicked, this,
          [this] { runCommand(WindowCommand::openSelected); });
  layout->addWidget(table_, 1);

  auto* line2 = new QFrame(central);
  line2->setFrameShape(QFrame::HLine);
  line2->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line2);

  status_ = new ElidedLabel(Qt::ElideRight, central);
  status_->setObjectName(QStringLiteral("status"));
  status_->setFont(small);
  status_->setPalette(secondary);
  auto* statusRow = new QHBoxLayout;
  statusRow->setContentsMargins(10, 4, 10, 5);
  statusRow->addWidget(status_);
  layout->addLayout(statusRow);

  window_->setCentralWidget(central);

  contextMenu_ = contextMenu::build(*this, window_);
  connect(contextMenu_, &QMenu::aboutToShow, this, &ArchiveWindowController::validateActions);

  placement_.emplace(window_, header);

  // Left to the end because setting the toolbar's items links the filter field with the list and
  // the path bar, which must exist by then.
  buildToolbar();
}

void ArchiveWindowController::buildToolbar() {
  toolbar_ = new WindowToolbar(window_, [this](WindowCommand command) { return action(command); });
  connect(toolbar_, &QWidget::customContextMenuRequested, this, &ArchiveWindowController::showToolbarMenu);
  // Otherwise a right-click on the window's frame areas would bring up QMainWindow's own menu for
  // hiding toolbars, beside the one shown by `showToolbarMenu`.
  window_->setContextMenuPolicy(Qt::NoContextMenu);
  setToolbarIds(WindowToolbar::storedIds());
}

void ArchiveWindowController::setToolbarIds(const QStringList& ids) {
  toolbar_->setIds(ids, filter_);
  // The chosen items may leave out the filter field, in which case it is null and nothing is
  // connected. The keyboard links are made anew each time, since the field they lead to depends on
  // the items.
  if (QLineEdit* field = filterField())
    connect(field, &QLineEdit::textChanged, this, &ArchiveWindowController::setFilter);
  windowKeyboard::link(table_, filterField(), pathBar_);
}

void ArchiveWindowController::showToolbarMenu(const QPoint& position) {
  const std::optional<QStringList> ids = toolbar_->chooseItems(position);
  if (!ids) return;
  // Every archive window shares the configuration.
  for (ArchiveWindowController* c : windowList())
    if (!c->closed_) c->setToolbarIds(*ids);
}

void ArchiveWindowController::place() {
  const QList<ArchiveWindowController*>& list = windowList();
  const QWidget* last = nullptr;
  // Searches from the newest window back: with windows 1, 2 and 3, where 3 is closing, window 2 is
  // used. With no other window `last` stays null and the placement decides without a neighbour.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (!(*it)->closed_ && (*it)->window_) {
      last = (*it)->window_;
      break;
    }
  placement_->place(last);
}

void ArchiveWindowController::scheduleSave() {
  // The header can signal while the interface is still being built, before there is a placement
  // object to save through.
  if (placement_ && !closed_) placement_->scheduleSave();
}

void ArchiveWindowController::saveNow() {
  if (closed_ || !window_) return;
  placement_->saveNow();
}

void ArchiveWindowController::updateTitle() {
  // The archive the window shows, inside another one too, with its own
  // type: one title says both, where the name of the outer file and the
  // type of the inner one would read as one archive.
  const ArchiveSession& shown = topSession();
  window_->setWindowTitle(visibleName(shown.displayName()) + QStringLiteral(" — ") +
                          shown.ref().format.displayName());
}

// ---- Busy -------------------------------------------------------------------------

void ArchiveWindowController::beginBusy() {
  // A count rather than a flag, so that marks may overlap: after two begins and one end the window
  // is still busy.
  ++busyMarks_;
  busyChanged();
}

void ArchiveWindowController::endBusy() {
  // An end without a begin leaves the count at zero, so it cannot cancel out a later mark.
  if (busyMarks_ > 0) --busyMarks_;
  busyChanged();
}

void ArchiveWindowController::busyChanged() {
  if (closed_) return;
  updateEmptyNote();
  updateStatusLine();
  validateActions();
}

bool ArchiveWindowController::isIdle() const {
  // Asks for more than `busy` does: extracting the whole archive runs on the queue without making
  // the window busy, and a question about changed files may be waiting for its answer.
  return !busy() && !watch_.asking() && queue_.isIdle();
}

// ---- Commands -----------------------------------------------------------------------

WindowState ArchiveWindowController::state() const {
  WindowState s;
  const Level& top = levels_.top();
  s.levelCount = levels_.count();
  s.historyEmpty = top.history.isEmpty();
  s.atTopFolder = top.folder.isEmpty();
  const std::vector<ArchiveEntry> selected = selectedEntries();
  s.selectedCount = int(selected.size());
  s.selectionHasFile =
      std::any_of(selected.begin(), selected.end(), [](const ArchiveEntry& e) { return !e.isDirectory; });
  s.busy = busy();
  s.readOnly = top.session->readOnlyReason().has_value();
  s.singleFileFormat = top.session->ref().format.isSingleFile();
  // This looks at the whole archive, while `atTopFolder` and the selection concern the folder
  // shown, so an empty folder in a filled archive still has entries. The file asked for below is
  // always the outermost one.
  s.hasEntries = !top.session->index()->all().empty();
  s.archiveFileExists = QFileInfo::exists(levels_.at(0).session->fileURL());
  return s;
}

void ArchiveWindowController::validateActions() {
  if (closed_) return;
  actions_->enable(state());
}

void ArchiveWindowController::setCommandBody(WindowCommand command, std::function<void()> body) {
  actions_->setBody(command, std::move(body));
}

void ArchiveWindowController::runCommand(WindowCommand command) {
  if (closed_) return;
  // Held as a copy, so that a body may set another in its own place without destroying the
  // function that is running. A body replaces the built-in command completely.
  if (const std::function<void()> body = actions_->body(command)) {
    body();
    return;
  }
  // Nothing here checks whether the command is allowed at the moment, and the list's keys come
  // straight to this method; each command tests its own conditions. With no default case, a
  // compiler can warn of a command left out.
  switch (command) {
    case WindowCommand::goBack:
      goBack();
      return;
    case WindowCommand::goUp:
      goUp();
      return;
    case WindowCommand::addFiles:
      addFiles();
      return;
    case WindowCommand::deleteSelected:
      deleteSelected();
      return;
    case WindowCommand::newFolder:
      newFolder();
      return;
    case WindowCommand::renameSelected:
      beginRename();
      return;
    case WindowCommand::openSelected:
      openSelected();
      return;
    case WindowCommand::openWith:
      openWith();
      return;
    case WindowCommand::extractSelected:
      extractSelected();
      return;
    case WindowCommand::extractAll:
      extractAll();
      return;
    case WindowCommand::recompress:
      recompress();
      return;
    case WindowCommand::compressSelectionToNew:
      compressSelectionToNew();
      return;
    case WindowCommand::testArchive:
      testArchive();
      return;
    case WindowCommand::reload:
      reload();
      return;
    case WindowCommand::showInFinder:
      showInFinder();
      return;
  }
}

void ArchiveWindowController::showContextMenu(const QPoint& globalPosition, int clickedRow) {
  // Kept for as long as the menu is open, since `exec` returns only when it has closed. It is -1
  // for a click on empty space or a menu opened by key.
  clickedRow_ = clickedRow;
  validateActions();
  contextMenu_->exec(globalPosition);
  clickedRow_ = -1;
  // A command chosen from the menu may have closed the window.
  if (!closed_) validateActions();
}

bool ArchiveWindowController::windowShouldClose() {
  if (closed_) return true;
  // A running job stops the closing outright; only an idle window goes on to ask about files that
  // were opened from the archive and changed since.
  if (busy()) {
    Alert::run(windowText::stillWorking(), window_);
    return false;
  }
  std::vector<ChangedItem> items = allChangedFiles();
  if (items.empty()) return true;
  QStringList paths;
  for (const ChangedItem& item : items)
    paths << PutBackWatch::shownPath(*levels_.at(item.level).session, item.opened);
  QPointer<ArchiveWindowController> weak(this);
  switch (askAboutChangedFiles(paths, false)) {
    case ChangedAnswer::update:
      // Putting back takes a job, so this attempt to close is refused and a new one made once the
      // job is done. That one comes through here again and asks anew if a file has changed in the
      // meantime.
      putBack(std::move(items), [weak] {
        if (weak && !weak->closed_) weak->window_->close();
      });
      return false;
    case ChangedAnswer::withoutUpdating:
      return true;
    case ChangedAnswer::cancel:
      return false;
  }
  return false;
}

void ArchiveWindowController::windowWillClose() {
  if (closed_) return;
  // Set before anything else, so that whatever the steps below set off already finds the window
  // closed, and a second call or the destructor does not repeat them.
  closed_ = true;
  watch_.stop();
  if (placement_) placement_->stop();
  // Jobs that have not started end as cancelled: their panels close, their
  // completions find the window gone.
  queue_.cancelPending();
  // The cleanup is queued only after the waiting jobs were cancelled; the other way round it would
  // be cancelled with them.
  std::vector<std::pair<std::shared_ptr<ArchiveSession>, QString>> closing;
  // Innermost first, so that an archive is closed before the one it came from. Only a level with
  // an entry is a copy in a folder of its own; the outermost gets an empty string, because its
  // folder is the user's and must not be removed.
  for (int i = levels_.topIndex(); i >= 0; --i) {
    const Level& level = levels_.at(i);
    level.session->clearOpened();
    closing.emplace_back(level.session, level.entry ? folderOf(level.session->fileURL()) : QString());
  }
  // After the running job, which may still read the files.
  queue_.addLast([closing] {
    // The job owns the sessions through its copy of the list and uses nothing of the controller,
    // which is gone by the time it may run. Each session is closed before the folder that holds
    // its file is removed.
    for (const auto& [session, copyFolder] : closing) {
      session->close();
      if (!copyFolder.isEmpty()) SessionFiles::removeQuietly(copyFolder);
    }
  });
  windowList().removeAll(this);
  // From here on the list forwards no key, drag or menu, even if events still reach it before it
  // is destroyed.
  table_->setOwner(nullptr);
  window_ = nullptr;
  emit closed();
  // Deferred because callers further up, such as the window's close handling, may still be using
  // this object.
  deleteLater();
}

// ---- Jobs -----------------------------------------------------------------------------

ProgressController* ArchiveWindowController::runJob(const QString& title, Work work, Completion completion) {
  // Counted before the job is queued, so that the window is busy while the job waits as well as
  // while it runs.
  ++jobs_;
  busyChanged();
  QPointer<ArchiveWindowController> weak(this);
  return ProgressController::start(queue_, title, window_, std::move(work),
                                   [weak, title, completion = std::move(completion)](JobError error) {
                                     // Once the window has closed the completion is not called at
                                     // all, so the completions passed to `runJob` can count on an
                                     // open window at the moment they start.
                                     if (!weak || weak->closed_) return;
                                     weak->jobEnded(error, title, completion);
                                   });
}

void ArchiveWindowController::jobEnded(const JobError& error, const QString& title,
                                       const Completion& completion) {
  if (closed_) return;
  // The count drops before the completion runs, because some completions start something that a
  // busy window refuses, as renaming a folder just made does.
  if (jobs_ > 0) --jobs_;
  // Refreshed after a failure as well, since the job may have changed something before it stopped.
  refreshRows();
  if (error) showError(error, windowText::didNotFinish(title), window_);
  if (completion) completion(error);
}

ProgressController* ArchiveWindowController::runEdit(const QString& title, std::vector<EditOp> ops,
                                                     std::optional<std::vector<Level>> levels,
                                                     std::optional<QString> cleanup,
                                                     std::function<void()> then) {
  // Without `levels` the edit goes to the archive shown and those around it. A caller that means
  // another level passes the stack that ends there.
  std::vector<Level> working = levels ? std::move(*levels) : levels_.levels();
  QPointer<ArchiveWindowController> weak(this);
  return runJob(
      title, [working, ops = std::move(ops)](Job& job) { applyToLevels(job, working, ops); },
      [weak, cleanup, then = std::move(then)](const JobError& error) {
        if (weak) weak->editFinished(error, cleanup, then);
      });
}

void ArchiveWindowController::applyToLevels(Job& job, const std::vector<Level>& levels,
                                            const std::vector<EditOp>& ops) {
  if (levels.empty()) return;
  // Only the innermost archive gets the operations; the ones around it just receive the changed
  // file. With outer.zip, inner.zip and deep.zip open, deep.zip is edited, added to inner.zip, and
  // inner.zip then to outer.zip. An exception on the way leaves the archives further out
  // unwritten.
  levels.back().session->apply(ops, job);
  // A copy opened from an entry renamed or moved here goes back into it.
  levels.back().session->followRenames(ops);
  // The early return for an empty stack also protects this start value, as `size() - 1` on an
  // unsigned zero would wrap round. Level 0 has nothing around it, so the loop ends at 1.
  for (size_t i = levels.size() - 1; i >= 1; --i) {
    const Level& inner = levels[i];
    const Level& outer = levels[i - 1];
    if (!inner.entry) break;
    job.status(windowText::puttingBack(inner.session->displayName(), outer.session->displayName()));
    // The file goes back to the folder its entry came from: for docs/inner.zip that is "docs".
    outer.session->apply({EditOp::add({inner.session->fileURL()}, inner.entry->parentPath())}, job);
  }
}

void ArchiveWindowController::editFinished(const JobError& error, const std::optional<QString>& cleanup,
                                           const std::function<void()>& then) {
  // Removed whether the edit succeeded or failed, and before the test for a closed window, so that
  // no return below skips it.
  if (cleanup) SessionFiles::removeQuietly(*cleanup);
  if (closed_) return;
  const QString file = levels_.at(0).session->fileURL();
  // True once for a new archive, after the edit that first writes its file: only now can the
  // window carry the path and the file be listed as recent.
  if (window_->windowFilePath().isEmpty() && QFileInfo::exists(file)) {
    window_->setWindowFilePath(file);
    RecentDocuments::shared().note(file);
  }
  if (!error && then) then();
}

// ---- Renaming in place ---------------------------------------------------------------------

const std::optional<QString>& ArchiveWindowController::renaming() const {
  return model_->renaming();
}

void ArchiveWindowController::beginEditingName(const QString& path) {
  const int row = model_->rowOf(path);
  if (row < 0) return;
  // Marked before the editor opens, because `renameEnded` ignores a name that arrives while no
  // renaming is under way, and the list passes on keys as editing only while one is.
  model_->setRenaming(path);
  const QModelIndex index = model_->index(row, ArchiveTableModel::nameColumn);
  table_->setCurrentIndex(index);
  table_->edit(index);
  // The user types over the base name and keeps the extension.
  for (QLineEdit* editor : table_->viewport()->findChildren<QLineEdit*>()) {
    if (!editor->isVisible()) continue;  // a closed editor waiting for deletion
    const QString name = editor->text();
    const QStringView ext = KindTexts::extensionOf(name);
    // The 1 taken off is the dot: "photo.jpg" has 9 characters and an extension of 3, so the first
    // 5, "photo", are selected. A name without an extension is selected whole.
    editor->setSelection(0, ext.isEmpty() ? int(name.size()) : int(name.size() - ext.size() - 1));
  }
}

void ArchiveWindowController::renameEnded(const QString& oldPath, const QString& text) {
  // A committed edit may be reported twice, by the model and as the editor closes. The first
  // report clears the mark, so the second one stops here.
  if (!model_->renaming()) return;
  model_->setRenaming(std::nullopt);
  emit nameEdited(oldPath, text);
  // Checked and carried out once the editor has closed (this runs while the
  // delegate commits its text); the list is rebuilt there.
  QPointer<ArchiveWindowController> weak(this);
  QMetaObject::invokeMethod(
      this,
      [weak, oldPath, text] {
        if (weak) weak->finishRename(oldPath, text);
      },
      Qt::QueuedConnection);
}

}  // namespace tarnwell
