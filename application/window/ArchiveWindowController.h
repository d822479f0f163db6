#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"
#include "model/ArchiveFormat.h"
#include "model/CreateOptions.h"
#include "model/EditOp.h"
#include "model/Job.h"
#include "platform/DesktopServices.h"
#include "session/ArchiveSession.h"
#include "session/JobQueue.h"
#include "window/ChangeWatcher.h"
#include "window/EntryIcons.h"
#include "window/ErrorAlert.h"
#include "window/KindTexts.h"
#include "window/LevelStack.h"
#include "window/PutBackWatch.h"
#include "window/WindowActions.h"
#include "window/WindowCommand.h"
#include "window/WindowPlacement.h"
#include "window/WindowState.h"
#include "window/WindowToolbar.h"

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMimeData;
class QMainWindow;
class QMenu;
class QTimer;

namespace tarnwell {

class ArchiveMainWindow;
class ArchiveTableModel;
class ArchiveTableView;
class ElidedLabel;
class EntryMimeData;
class PathBar;
class ProgressController;

// One archive window: the archive file and the archives opened from inside
// it (the levels), the list of one folder of the top level, its toolbar,
// context menu and keys, the window's job queue, and the change watcher that
// offers to put back copies changed in other applications.
//
// Life: made by open() or openNew() (or a test, with a session), shown by its
// maker. The controller owns its QMainWindow (deleted on close). Closing
// asks windowShouldClose() (closeEvent); the window's destruction runs
// windowWillClose(), which leaves openWindows() and deletes the controller
// later. Job closures hold the controller weakly: once the window is gone
// their completions do nothing.
//
// Busy: every window job counts from runJob() until its end (queued or
// running), and so does every beginBusy() until its endBusy() (drag writes).
// While anything counts, the window does not close, leave a level or go into
// one, and the watcher stays silent.
//
// Main thread only, except the job work, which runs on queue().
//
// Where the rest of the program plugs in:
// - Commands: one QAction per command (action()), enabled by CommandRules
//   through validateActions(); triggering runs runCommand(), which calls the
//   command's body (deleteSelected(), openSelected(), extractAll(), …), or
//   the one installed with setCommandBody(). A body that cannot act now
//   sounds the beep (systemBeep).
// - Jobs: runJob() for any work on this window's archive (busy while queued
//   or running, a progress panel, "<title> did not finish." on failure),
//   runEdit() for changes (carried out through every level by
//   applyToLevels(), finished by editFinished()). Work that must not count as
//   busy (Extract All) goes on queue() directly; drag-out writes bracket
//   themselves with beginBusy()/endBusy().
// - Renaming in place: beginEditingName() opens the name cell's editor (only
//   that cell is editable); renameEnded() receives the text (and emits
//   nameEdited()).
// - Drags: the table forwards startDragOut(), dragEntered(), dragMoved(),
//   dragLeft() and dropped(). Rows leave as EntryMimeData (dragData()): the
//   private entry type at once, the unpacked copies (text/uri-list) only
//   when a target asks. windowID() and the EntryMimeData object itself tell
//   this window's rows from everything else.
// - The application: open(), openNew(), openWindows(), setStartWindow(),
//   setMainMenuHook(); refreshRows() after the hidden-files setting changed;
//   isIdle() for tests and pictures. Alerts and the password prompt take
//   scripted answers in tests (Alert::setAnswerer,
//   PasswordPrompt::setAnswerer).
//
// Its code: this class's own file wires the pieces together (construction,
// the interface, commands, jobs, closing, renaming in place); the files and
// types named in the sections below carry out one concern each, and
// WindowToolbar and WindowPlacement build the toolbar and place the window.
class ArchiveWindowController final : public QObject {
  Q_OBJECT

public:
  using Work = std::function<void(Job&)>;
  using Completion = std::function<void(JobError)>;

  // Set (true) on a window that closes because its archive could not be
  // listed at all: the application need not end with it.
  static constexpr const char* openFailedProperty = "tarnwellOpenFailed";

  // ---- Windows of the process (opening: ArchiveWindowOpening.cpp) -----------------

  // Opens an archive file (or a part of a split set) in a new window and
  // lists it, or brings forward the window that already shows it (compared
  // by canonical path, parts of its split set included). A numbered split
  // set that makes no archive offers to join it instead. Failures are shown
  // ("Tarnwell cannot open “name”.") and no window is made.
  static void open(const QString& path);
  // Opens a window on a new, empty archive to be written at `path` when the
  // first files are added; a file already there goes to the trash first.
  static void openNew(const QString& path, ArchiveFormat format, const CreateOptions& options);
  // The open windows, in the order they were made.
  static const QList<ArchiveWindowController*>& openWindows();

  // The application's start window, which open() and openNew() close after
  // showing a window (they never make it). The shell sets it.
  static void setStartWindow(QWidget* window);
  static QWidget* startWindow();
  // Called with every new window before it is shown: the shell builds the
  // window's menu bar there (its items use action()).
  static void setMainMenuHook(std::function<void(ArchiveWindowController&)> hook);

  // A window for a session that is open but not necessarily listed; not
  // shown. Joins openWindows().
  explicit ArchiveWindowController(std::shared_ptr<ArchiveSession> session);
  ~ArchiveWindowController() override;

  QMainWindow* window() const;
  // Unique per window in this process, from 1; carried in drags of rows.
  int windowID() const { return windowID_; }
  const std::vector<Level>& levels() const { return levels_.levels(); }
  // Every level's session, outermost first.
  std::vector<std::shared_ptr<ArchiveSession>> sessions() const;
  ArchiveSession& topSession() const;
  // The window's job queue (one job at a time). Work put here directly,
  // without runJob, does not count as busy (Extract All).
  JobQueue& queue() { return queue_; }

  bool busy() const { return jobs_ > 0 || busyMarks_ > 0; }
  void beginBusy();
  void endBusy();
  // The watcher's question is on screen.
  bool asking() const { return watch_.asking(); }
  // Nothing queued or running on the window's queue, not busy, not asking:
  // what a test or the screenshot mode waits for.
  bool isIdle() const;

  // ---- The list (ArchiveWindowList.cpp) -------------------------------------------

  // Rebuilds the rows, the path bar, the banner, the empty note and the
  // status line from the top level's listing in memory, and validates the
  // commands. The shell calls it after changing the hidden-files setting.
  void refreshRows();
  void updateStatusLine();
  // What a command acts on: the right-clicked row alone when it is not
  // selected, else the selected rows, in row order.
  std::vector<ArchiveEntry> selectedEntries() const;
  // Selects only the row of that path and scrolls to it.
  void selectRow(const QString& path);
  // Empties the filter and its field; the rows stay until refreshRows.
  void clearFilter();
  // Ctrl+F: the focus in the filter field, its text selected (a beep when
  // the toolbar shows none).
  void focusFilter();
  QLineEdit* filterField() const;
  const QString& filter() const { return filter_; }
  // The filter field's text changed.
  void setFilter(const QString& text);

  ArchiveTableView* table() const { return table_; }
  ArchiveTableModel* model() const { return model_; }
  QLabel* banner() const;
  QLabel* statusLabel() const;
  QLabel* emptyNote() const;
  PathBar* pathBar() const { return pathBar_; }
  QToolBar* toolbar() const { return toolbar_; }
  QMenu* contextMenu() const { return contextMenu_; }
  QString kindText(const ArchiveEntry& entry);
  QIcon entryIcon(const ArchiveEntry& entry);

  // ---- Commands (WindowActions) ---------------------------------------------------

  // The window's action for a command, shared by the toolbar, the context
  // menu and the menu bar; triggering it runs the command's body.
  QAction* action(WindowCommand command) const { return actions_->action(command); }
  // What the enabling rule looks at now.
  WindowState state() const;
  // Enables every action by CommandRules::isEnabled; run after every
  // refresh, selection, level or busy change and when a menu opens.
  void validateActions();
  // Runs a command's body without asking the rule (keys, double-click,
  // actions).
  void runCommand(WindowCommand command);
  // Puts a body of one's own in place of a command's (tests record with it).
  void setCommandBody(WindowCommand command, std::function<void()> body);

  // ---- The commands' bodies (ArchiveWindowCommands.cpp) ---------------------------
  // Each acts on the top level (selectedEntries where it takes a selection)
  // and beeps where it cannot act.

  // Add Files…: a chooser of files and folders, then addItems.
  void addFiles();
  // Delete: asks first when the settings say so.
  void deleteSelected();
  // New Folder: "New Folder", "New Folder 2", …; the new row is then renamed.
  void newFolder();
  // Rename: the name editor on the one selected row.
  void beginRename();
  // The name typed for the entry at `oldPath`: checked, then renamed.
  void finishRename(const QString& oldPath, const QString& typed);
  // Reload: lists the top level again.
  void reload();
  // Open With…: a chooser of the applications for the first selected file.
  void openWith();
  // Opens one file entry's copy with `app`, or with its default application.
  void openEntryInApp(const ArchiveEntry& entry, std::optional<DesktopServices::App> app = std::nullopt);
  // Extract To…: the selection (or, with none, everything) into a folder.
  void extractSelected();
  // Extract All To…: the whole archive, on the queue without the busy mark.
  void extractAll();
  // Save As / Recompress… (whole archive) and Compress to New Archive…
  // (the selection, else the shown folder's items).
  void recompress();
  void compressSelectionToNew();
  void compressToNewArchive(const std::optional<std::vector<ArchiveEntry>>& selection);
  // Test: every entry read and checked.
  void testArchive();
  // Show in File Manager: the archive file, selected.
  void showInFinder();

  // ---- Levels and navigation (ArchiveWindowLevels.cpp) ----------------------------

  // The first listing, as a window job "Opening <name>"; a failure of an
  // archive never listed (and not new) closes the window after the alert.
  void startLoading();
  void showFolder(const QString& folder, bool remember);
  void goBack();
  void goUp();
  // The body of Open as far as it navigates: one folder goes into it, one
  // entry that names an archive goes into that archive; anything else beeps.
  void openSelected();
  // The path bar's item at `position`.
  void pathClicked(int position);
  // Goes into an entry of the top level that is an archive, as a window job
  // "Opening <name>"; the level is pushed once it was listed.
  void openInnerArchive(const ArchiveEntry& entry);
  // Goes out of the top inner archive, first asking about copies changed and
  // not put back; `then` runs once the level is gone (not after Cancel or a
  // failed put-back).
  void leaveLevel(std::function<void()> then = {});
  // Removes the top level without asking; its session is closed and its copy
  // removed as the queue's last task (a job may still read it).
  void popLevel();

  using ChangedAnswer = PutBackWatch::Answer;
  ChangedAnswer askAboutChangedFiles(const QStringList& paths, bool goingOut) {
    return watch_.ask(paths, goingOut);
  }
  // Every copy, on levels that may be changed, whose edits are not in the
  // archive yet (whatever the watcher was told), level by level.
  std::vector<ChangedItem> allChangedFiles() const { return watch_.allChanged(); }

  // closeEvent: false while busy (with an alert), after Cancel, and while a
  // chosen put-back runs (the window closes after it).
  bool windowShouldClose();
  // The window is going: stops the watcher, drops the queued jobs (they end
  // as cancelled), closes every session and removes the inner copies as the
  // queue's last task, leaves openWindows().
  void windowWillClose();
  bool isClosed() const { return closed_; }

  // ---- Jobs ----------------------------------------------------------------------

  // A window job: counted busy until it ends; a progress panel on this
  // window; the work on queue(); at the end, on the main thread and only
  // while the window exists, jobEnded(). Returns the job's panel (valid
  // until the job ended).
  ProgressController* runJob(const QString& title, Work work, Completion completion = {});
  // The end of every window job: no longer counted busy, rows refreshed, a
  // failure shown as "<title> did not finish." (nothing for a stopped job),
  // then the completion.
  void jobEnded(const JobError& error, const QString& title, const Completion& completion);
  // An edit job: runJob with applyToLevels over `levels` (all of them by
  // default, copied now) and editFinished as the completion.
  ProgressController* runEdit(const QString& title, std::vector<EditOp> ops,
                              std::optional<std::vector<Level>> levels = std::nullopt,
                              std::optional<QString> cleanup = std::nullopt, std::function<void()> then = {});
  // The work of an edit job (queue thread): the change to the last level's
  // archive, then each changed inner archive put back into the one holding
  // it, innermost first. A failure stops there; the levels further out keep
  // their old content.
  static void applyToLevels(Job& job, const std::vector<Level>& levels, const std::vector<EditOp>& ops);
  // Adds files and folders (absolute paths) into `folder` of the top level:
  // the one way files get into an open archive from outside (Add Files,
  // drops). Refuses a read-only archive with an alert and a one-file format
  // silently; leaves out the archive's own files (any level's, compared by
  // device and inode) and folders that hold one; asks before replacing
  // entries already there; then runs the edit "Adding <n> item(s)".
  // `cleanup` (a folder of received copies) is removed after the job, or
  // when the user declines the replacement.
  void addItems(const QStringList& urls, const QString& folder,
                std::optional<QString> cleanup = std::nullopt);
  // The completion of an edit job: removes `cleanup` whatever happened; a
  // new archive written for the first time becomes the window's file and a
  // recent document; `then` after a success.
  void editFinished(const JobError& error, const std::optional<QString>& cleanup,
                    const std::function<void()>& then);

  // ---- Change watcher (PutBackWatch) ----------------------------------------------

  // One tick (the window's 2 s timer calls it).
  void checkForChangedFiles() { watch_.check(); }
  // Starts or stops the timer (on from the start). Tests and the screenshot
  // mode run the ticks themselves.
  void setWatching(bool on) { watch_.setWatching(on); }
  bool isWatching() const { return watch_.isWatching(); }
  // Puts changed copies back, one edit job per level in the order their
  // levels first occur; `then` after the last one succeeded.
  void putBack(std::vector<ChangedItem> items, std::function<void()> then = {}) {
    watch_.putBack(std::move(items), std::move(then));
  }

  // ---- Renaming in place -------------------------------------------------------------

  // The entry whose name is being edited, if any.
  const std::optional<QString>& renaming() const;
  // Starts editing the name of the entry at `path` in its cell.
  void beginEditingName(const QString& path);
  // The name editor ended with `text` (the old name when it was left without
  // a change): ends renaming and lists the old name again. The rename
  // command checks the name and runs the edit here.
  void renameEnded(const QString& oldPath, const QString& text);

  // ---- Forwarded by the table -------------------------------------------------------

  void showContextMenu(const QPoint& globalPosition, int clickedRow);
  // A drag of the selected rows begins (the table's startDrag): a copy is
  // offered; the rows are never removed here. A
  // failure to write the copies is shown once the drag has ended.
  void startDragOut(Qt::DropActions actions);
  // What a drag of rows offers its target: a copy.
  static Qt::DropActions dragOutActions() { return Qt::CopyAction; }
  // Drags coming in: rows of this window move into a folder; rows of
  // another window and files of this computer are copied in. Refused while
  // busy or read-only, and for anything without local files.
  void dragEntered(QDragEnterEvent* event);
  void dragMoved(QDragMoveEvent* event);
  void dragLeft();
  void dropped(QDropEvent* event);

  // ---- Drag out and drop in (ArchiveWindowDrags.cpp) ------------------------------

  // The drag data of rows (rows named "", "." or ".." are left out); the
  // caller (a QDrag) owns it. Offers the copies only while the window's
  // queue is idle.
  EntryMimeData* dragData(const std::vector<ArchiveEntry>& rows);
  // Unpacks the entries at `paths` of the top level, as they are now, into
  // a fresh "dragout-…" folder in its session's work folder, on the
  // window's queue (counted busy), while the main thread waits without
  // taking user input; returns the copies. No password is asked. A failure
  // returns nothing and is kept for dragFailure().
  QStringList writeDragOut(const QStringList& paths);
  // The failure of the last writeDragOut, with the entry's name; cleared by
  // showDragFailure(), which shows it ("“name” could not be dragged out.";
  // nothing for an entry no longer there).
  const std::optional<std::pair<JobError, QString>>& dragFailure() const { return dragFailure_; }
  void showDragFailure();
  // Rows of this window dropped on another one: unpacks them into `folder`
  // on this window's queue (counted busy), then calls `then` on the main
  // thread with the copies made (none after a failure, which is shown).
  void copyRowsInto(const QStringList& paths, const QString& folder, std::function<void(QStringList)> then);
  // What a drop of `data` at `position` (the list's viewport) would do, and
  // into which folder.
  struct DropPlan {
    int operation = 0;  // DropRules::Operation
    QString target;
    int row = -1;  // the folder row dropped onto, or -1 for the whole list
  };
  DropPlan planDrop(const QMimeData* data, const QPoint& position) const;
  // The action a drag or drop event gets where it is; Ignore for none.
  Qt::DropAction dropAction(const QDropEvent* event) const;
  // Carries out a drop; false when it was refused.
  bool acceptDrop(const QMimeData* data, const QPoint& position);

signals:
  // The levels changed (one pushed or popped).
  void levelsChanged();
  // The window is going (windowWillClose).
  void closed();
  // The name editor ended (renameEnded): the entry's path and the text typed.
  void nameEdited(const QString& oldPath, const QString& text);

private:
  void buildInterface();
  void buildToolbar();
  void setToolbarIds(const QStringList& ids);
  void showToolbarMenu(const QPoint& position);
  void place();
  void updateTitle();
  void updatePathBar();
  void updateBanner();
  void updateEmptyNote();
  void busyChanged();
  void scheduleSave();
  void saveNow();
  void bringForward();
  std::optional<QString> changesWith();
  std::function<std::optional<QString>(bool)> passwordPrompt(std::function<QString()> name);
  // The row a drag hovers over shown as its target (or -1: the whole list).
  void showDropTarget(bool on, int row);

  friend class ArchiveMainWindow;

  const int windowID_;
  LevelStack levels_;
  JobQueue queue_;
  ArchiveMainWindow* window_;
  ArchiveTableView* table_ = nullptr;
  ArchiveTableModel* model_ = nullptr;
  PathBar* pathBar_ = nullptr;
  QLabel* banner_ = nullptr;
  ElidedLabel* status_ = nullptr;
  QPointer<WindowToolbar> toolbar_;
  QMenu* contextMenu_ = nullptr;
  std::optional<WindowPlacement> placement_;
  std::optional<WindowActions> actions_;
  KindTexts kinds_;
  EntryIcons icons_;
  QString filter_;
  int clickedRow_ = -1;
  int jobs_ = 0;
  int busyMarks_ = 0;
  bool closed_ = false;
  std::optional<std::pair<JobError, QString>> dragFailure_;
  // The writer's name per top session, looked up once.
  const ArchiveSession* writerFor_ = nullptr;
  std::optional<QString> writerName_;
  PutBackWatch watch_;
};

}  // namespace tarnwell
