#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "model/Job.h"
#include "window/ErrorAlert.h"

class QDialog;
class QLabel;
class QProgressBar;
class QWidget;

namespace tarnwell {

class JobQueue;

// The small panel that goes with one job. It stays hidden for jobs that end
// within 0.4 s; after that it comes up window-modal on its parent window
// (the archive window the job belongs to), or as a centred panel of its own
// when there is no visible parent or the parent already shows a modal
// dialog; while a question that came up after the job began is open (its
// password, a file to replace), it waits for the answer. It shows the job's
// title, an indeterminate bar, the newest status text (at most every 0.1 s;
// texts in between are skipped) and Stop, which marks the job cancelled and
// ends the tool it runs; the panel has no close button, and Escape is Stop.
// On its window the panel passes that window's closing on: its Close and
// Quit keys, and a close of the panel itself, reach the window (which tells
// why it stays open while the job runs).
//
// Life: made on the main thread when the job is queued; it deletes itself
// after the job ended (finish). The task that runs the job holds a plain
// pointer to it, which stays valid because only the call the task posts at
// its end (or the drop) deletes it.
//
// Threads: the panel is touched on the main thread only. The status text
// crosses from the job's thread under one mutex, and the one refresh it
// schedules is posted to the main thread (a QTimer cannot be started from a
// thread without an event loop).
class ProgressController final : public QObject {
  Q_OBJECT

public:
  using Work = std::function<void(Job&)>;
  using Completion = std::function<void(JobError)>;

  static constexpr int showDelayMs = 400;
  static constexpr int statusDelayMs = 100;

  ProgressController(QString title, std::shared_ptr<Job> job, QWidget* parent);
  ~ProgressController() override;

  // Queues one job: a fresh Job, a controller for it, and a task on `queue`
  // that runs `work` and then, on the main thread, closes the panel and calls
  // `completion` with the error the work threw (none on success). A task the
  // queue drops before it started ends the same way with
  // ArchiveError::cancelled. Returns the controller (valid until the job
  // ended).
  static ProgressController* start(JobQueue& queue, const QString& title, QWidget* parent, Work work,
                                   Completion completion);
  // The body of a job's task, on the queue's thread: runs the work, then
  // posts finish to the main thread.
  static void run(const Work& work, Job& job, ProgressController* controller, Completion completion);
  // The task was dropped: finish with ArchiveError::cancelled.
  static void dropped(ProgressController* controller, Completion completion);

  // Stop: cancels the job, ends its tool, shows "Stopping…".
  void stop();

  // Whether a panel is on screen, window-modal, on `window`: the window
  // takes no input of its own, its close from the title bar included.
  static bool blocksWindow(const QWidget* window);

  // ---- Every job of the process ------------------------------------------
  // Jobs queued or running on any queue (a window's, closed windows' too, or
  // the shared one) whose end has not been reported yet.
  static int runningCount();
  // Stops every one of them (queued ones end as stopped when their turn
  // comes).
  static void stopAll();
  // Called on the main thread after each job's completion has run.
  static void setFinishedObserver(std::function<void()> observer);
  // Called on the main thread with runningCount() each time it changes.
  static void setCountObserver(std::function<void(int)> observer);

  const QString& title() const { return title_; }
  const std::shared_ptr<Job>& job() const { return job_; }
  bool isRunning() const { return running_; }
  bool isShown() const { return shown_; }
  // The panel while it is on screen.
  QDialog* panel() const { return panel_; }
  // The status text the panel shows (or would show).
  const QString& statusText() const { return statusText_; }
  // How often the status text was set from the job.
  int statusRefreshes() const { return refreshes_; }

private:
  struct StatusBox;

  void finish(const Completion& completion, JobError error);
  void showIfRunning();
  void refreshStatus();
  void buildPanel(QWidget* parent);

  const QString title_;
  const std::shared_ptr<Job> job_;
  QPointer<QWidget> parent_;
  // The modal dialog that was open when the job was queued, if any.
  QPointer<QWidget> modalAtStart_;
  QPointer<QDialog> panel_;
  QPointer<QLabel> label_;
  QPointer<QProgressBar> bar_;
  bool shown_ = false;
  bool running_ = true;
  QString statusText_;
  int refreshes_ = 0;
  std::shared_ptr<StatusBox> box_;
};

}  // namespace tarnwell
