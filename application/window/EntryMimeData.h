#pragma once

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tarnwell {

class ArchiveWindowController;

// The rows of an archive window on their way out of it. At once it carries
// the private entry type (entryType(): which window, which entries), which
// our own windows read; the unpacked copies (text/uri-list) are made only
// when a target asks for them, once per drag, by the window that the rows
// came from (ArchiveWindowController::writeDragOut), and the list then
// names the copies. Without `offerFiles` (a window job ran or waited when
// the drag began, so a target would wait inside its request) there is no
// uri-list, and only our windows can take the rows.
//
// Main thread only: the drag machinery and our drop handlers ask it there.
class EntryMimeData final : public QMimeData {
  Q_OBJECT

public:
  static QString entryType();

  EntryMimeData(ArchiveWindowController* source, QStringList paths, bool offerFiles);

  // The window the rows came from; null once it is gone.
  ArchiveWindowController* source() const { return source_; }
  const QStringList& paths() const { return paths_; }
  bool offersFiles() const { return offerFiles_; }
  // The copies, once a target asked for them.
  const std::optional<QList<QUrl>>& written() const { return written_; }

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
  QPointer<ArchiveWindowController> source_;
  const QStringList paths_;
  const bool offerFiles_;
  mutable std::optional<QList<QUrl>> written_;
  mutable bool writing_ = false;
};

// Marks the thread that writes copies for a drag: a password question
// there would come up under the pointer grab, so the window's password
// callback fails the write with needsPassword instead (and the alert
// follows the drag).
class DragWriteScope final {
public:
  DragWriteScope();
  ~DragWriteScope();
  DragWriteScope(const DragWriteScope&) = delete;
  DragWriteScope& operator=(const DragWriteScope&) = delete;
  static bool active();
};

}  // namespace tarnwell
