#pragma once

#include <QMainWindow>
#include <QPointer>

namespace tarnwell {

class ArchiveWindowController;

// The QMainWindow of an archive window, deleted when it closes. It only
// forwards to its controller: a close request asks windowShouldClose() (also
// one from the title bar while a job's progress panel holds the window),
// and its destruction runs windowWillClose().
class ArchiveMainWindow final : public QMainWindow {
  Q_OBJECT

public:
  explicit ArchiveMainWindow(ArchiveWindowController* controller);
  ~ArchiveMainWindow() override;

  ArchiveWindowController* controller() const { return controller_; }

protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  // The title bar's close while the job's progress panel holds the window,
  // which Qt would drop: it is a close like any other.
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
  friend class ArchiveWindowController;
  QPointer<ArchiveWindowController> controller_;
};

}  // namespace tarnwell
