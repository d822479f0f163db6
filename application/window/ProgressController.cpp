#include "window/ProgressController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <mutex>

#include "model/ArchiveError.h"
#include "session/JobQueue.h"
#include "window/ElidedLabel.h"

namespace tarnwell {

namespace {

// The panel: Escape and every other way of rejecting it are Stop. On a
// window, closing the panel (its title bar, the desktop's close key) is
// closing that window, which says why it stays while the job runs.
class ProgressPanel final : public QDialog {
public:
  ProgressPanel(QWidget* parent, std::function<void()> onStop)
      : QDialog(parent), onStop_(std::move(onStop)) {}
  void reject() override {
    if (onStop_) onStop_();
  }

protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window || !event->spontaneous()) {
      QDialog::closeEvent(event);
      return;
    }
    event->ignore();
    // After this event: the window's answer is an alert with a loop of its
    // own.
    QPointer<QWidget> weak(window);
    QMetaObject::invokeMethod(
        this,
        [weak] {
          if (weak) weak->close();
        },
        Qt::QueuedConnection);
  }

private:
  std::function<void()> onStop_;
};

bool hasModalChild(QWidget* window) {
  for (QObject* child : window->children()) {
    auto* dialog = qobject_cast<QDialog*>(child);
    if (dialog && dialog->isVisible() && dialog->windowModality() != Qt::NonModal) return true;
  }
  return false;
}

// The window's command of that name ("terminate": Quit, "performClose":
// Close) with its keys, wherever its menus hold it. A window-modal panel
// takes the window's keys, so the panel carries Quit and Close itself:
// leaving the program (which asks about running work) must not wait for
// Stop, and closing the window says why it stays.
QAction* windowActionOf(QWidget* window, QLatin1String name) {
  const auto isIt = [name](QAction* a) { return a && a->objectName() == name && !a->shortcut().isEmpty(); };
  for (QAction* a : window->actions())
    if (isIt(a)) return a;
  for (QMenu* menu : window->findChildren<QMenu*>())
    for (QAction* a : menu->actions())
      if (isIt(a)) return a;
  return nullptr;
}

QList<ProgressController*>& runningList() {
  static QList<ProgressController*> list;
  return list;
}

// One of the panels of the jobs that run.
bool isPanel(const QWidget* widget) {
  for (const ProgressController* controller : runningList())
    if (controller->panel() == widget) return true;
  return false;
}

std::function<void()>& finishedObserver() {
  static std::function<void()> observer;
  return observer;
}

std::function<void(int)>& countObserver() {
  static std::function<void(int)> observer;
  return observer;
}

void tellCount() {
  if (countObserver()) countObserver()(int(runningList().size()));
}

}  // namespace

struct ProgressController::StatusBox {
  std::mutex lock;
  QString lastText;
  bool pending = false;
  // Cleared (under the lock) when the job has ended, so that no call is
  // posted to a controller that is going.
  ProgressController* owner = nullptr;
};

ProgressController::ProgressController(QString title, std::shared_ptr<Job> job, QWidget* parent)
    : title_(std::move(title)),
      job_(std::move(job)),
      parent_(parent),
      statusText_(QStringLiteral("Working…")),
      box_(std::make_shared<StatusBox>()) {
  box_->owner = this;
  std::shared_ptr<StatusBox> box = box_;
  job_->onStatus = [box](const QString& text) {
    std::lock_guard guard(box->lock);
    box->lastText = text;
    if (box->pending || !box->owner) return;
    box->pending = true;
    ProgressController* owner = box->owner;
    JobQueue::postToMain(
        owner, [owner] { QTimer::singleShot(statusDelayMs, owner, [owner] { owner->refreshStatus(); }); });
  };
  modalAtStart_ = QApplication::activeModalWidget();
  QTimer::singleShot(showDelayMs, this, [this] { showIfRunning(); });
  runningList().append(this);
  tellCount();
}

ProgressController::~ProgressController() {
  if (runningList().removeAll(this) > 0) tellCount();
  if (panel_) delete panel_.data();
}

bool ProgressController::blocksWindow(const QWidget* window) {
  if (!window) return false;
  for (const ProgressController* controller : runningList()) {
    const QDialog* panel = controller->panel();
    if (panel && panel->isVisible() && panel->windowModality() == Qt::WindowModal && panel->parentWidget() &&
        panel->parentWidget()->window() == window)
      return true;
  }
  return false;
}

int ProgressController::runningCount() {
  return int(runningList().size());
}

void ProgressController::stopAll() {
  const QList<ProgressController*> list = runningList();
  for (ProgressController* controller : list) controller->stop();
}

void ProgressController::setFinishedObserver(std::function<void()> observer) {
  finishedObserver() = std::move(observer);
}

void ProgressController::setCountObserver(std::function<void(int)> observer) {
  countObserver() = std::move(observer);
}

ProgressController* ProgressController::start(JobQueue& queue, const QString& title, QWidget* parent,
                                              Work work, Completion completion) {
  auto job = std::make_shared<Job>();
  auto* controller = new ProgressController(title, job, parent);
  queue.add(
      [work = std::move(work), job, controller, completion] { run(work, *job, controller, completion); },
      [controller, completion] { dropped(controller, completion); });
  return controller;
}

void ProgressController::run(const Work& work, Job& job, ProgressController* controller,
                             Completion completion) {
  JobError error;
  try {
    work(job);
  } catch (...) {
    error = std::current_exception();
  }
  JobQueue::postToMain(controller, [controller, completion = std::move(completion), error] {
    controller->finish(completion, error);
  });
}

void ProgressController::dropped(ProgressController* controller, Completion completion) {
  JobError error = std::make_exception_ptr(ArchiveError::cancelled());
  JobQueue::postToMain(controller, [controller, completion = std::move(completion), error] {
    controller->finish(completion, error);
  });
}

void ProgressController::finish(const Completion& completion, JobError error) {
  if (!running_) return;
  running_ = false;
  runningList().removeAll(this);
  {
    std::lock_guard guard(box_->lock);
    box_->owner = nullptr;
  }
  if (panel_) {
    if (bar_) bar_->setRange(0, 1);
    panel_->hide();
    panel_->deleteLater();
  }
  deleteLater();
  if (completion) completion(error);
  // Told after the completion, which may start the next job: the count
  // never reads none between a job and the one it leads to.
  tellCount();
  if (finishedObserver()) finishedObserver()();
}

void ProgressController::buildPanel(QWidget* parent) {
  auto* panel = new ProgressPanel(parent, [this] { stop(); });
  panel->setWindowTitle(title_);
  panel->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  panel->setFixedSize(420, 110);

  auto* heading = new QLabel(title_, panel);
  heading->setObjectName(QStringLiteral("title"));
  QFont bold = heading->font();
  bold.setBold(true);
  if (bold.pointSize() > 0) bold.setPointSize(bold.pointSize() + 2);
  heading->setFont(bold);

  auto* bar = new QProgressBar(panel);
  bar->setRange(0, 0);  // indeterminate
  bar->setTextVisible(false);
  bar->setMaximumHeight(14);

  auto* stopButton = new QPushButton(QStringLiteral("&Stop"), panel);
  stopButton->setObjectName(QStringLiteral("stop"));
  stopButton->setAutoDefault(false);
  connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });

  auto* label = new ElidedLabel(Qt::ElideMiddle, panel);
  label->setObjectName(QStringLiteral("status"));
  label->setText(statusText_);
  QFont small = label->font();
  if (small.pointSize() > 1) small.setPointSize(small.pointSize() - 1);
  label->setFont(small);
  QPalette secondary = label->palette();
  secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
  label->setPalette(secondary);

  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(20, 16, 20, 12);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  grid->addWidget(heading, 0, 0, 1, 2);
  grid->addWidget(bar, 1, 0);
  grid->addWidget(stopButton, 1, 1);
  grid->addWidget(label, 2, 0, 1, 2);
  grid->setColumnStretch(0, 1);

  if (parent)
    for (const QLatin1String name : {QLatin1String("terminate"), QLatin1String("performClose")})
      if (QAction* action = windowActionOf(parent, name)) panel->addAction(action);

  panel_ = panel;
  label_ = label;
  bar_ = bar;
}

void ProgressController::showIfRunning() {
  if (!running_ || shown_) return;
  // A question that came up after the job began (its password, a file to
  // replace) is what the user must see: the panel comes once it is answered.
  if (QWidget* modal = QApplication::activeModalWidget();
      modal && modal != modalAtStart_ && !isPanel(modal)) {
    QTimer::singleShot(statusDelayMs, this, [this] { showIfRunning(); });
    return;
  }
  shown_ = true;
  QWidget* parent = parent_ ? parent_->window() : nullptr;
  if (parent && parent->isVisible() && !hasModalChild(parent)) {
    buildPanel(parent);
    panel_->setWindowModality(Qt::WindowModal);
    panel_->show();
    return;
  }
  buildPanel(nullptr);
  panel_->setWindowModality(Qt::NonModal);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    panel_->move(area.center() - QPoint(panel_->width() / 2, panel_->height() / 2));
  }
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void ProgressController::refreshStatus() {
  {
    std::lock_guard guard(box_->lock);
    box_->pending = false;
    statusText_ = box_->lastText;
  }
  ++refreshes_;
  if (label_) label_->setText(statusText_);
}

void ProgressController::stop() {
  if (!running_) return;
  job_->cancel();
  statusText_ = QStringLiteral("Stopping…");
  if (label_) label_->setText(statusText_);
}

}  // namespace tarnwell
