#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QMimeData;
class QPushButton;

namespace tarnwell {

// The drop zone of the start window: a dashed rounded frame with its text,
// drawn in the accent colour while files hover over it. It takes drops of
// local files only (anything else is refused and never highlights it) and
// hands their paths, in drop order, to `onDrop` a loop turn later.
class DropZone final : public QWidget {
  Q_OBJECT
public:
  explicit DropZone(QWidget* parent = nullptr);

  std::function<void(const QStringList& paths)> onDrop;
  bool targeted() const { return targeted_; }
  QSize sizeHint() const override;

  // The local files a drag carries, in order; empty when it carries none.
  static QStringList localFiles(const QMimeData* data);

protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void setTargeted(bool on);

  bool targeted_ = false;
};

// The window that greets the user when nothing else is open: the program's
// name and what it does, Open Archive…, New Archive… and Compress Files…, the
// drop zone, and a footer with Settings…, Help and the beta note. Not
// resizable; 520 wide, as high as its rows. Kept when closed, so that it
// comes back where it was.
class StartWindow final : public QWidget {
  Q_OBJECT
public:
  struct Actions {
    std::function<void()> openArchive;
    std::function<void()> newArchive;
    std::function<void()> compressFiles;
    std::function<void()> showSettings;
    // Empty: the Help button is disabled.
    std::function<void()> showHelp;
    std::function<void(const QStringList& paths)> openItems;
  };

  explicit StartWindow(Actions actions, QWidget* parent = nullptr);

  DropZone* dropZone() const { return dropZone_; }
  QPushButton* button(const QString& objectName) const;
  // Fixes the window's size to what its rows (and its menu bar) need.
  void fitToContents();

  static constexpr int contentWidth = 520;

private:
  Actions actions_;
  DropZone* dropZone_ = nullptr;
};

}  // namespace tarnwell
