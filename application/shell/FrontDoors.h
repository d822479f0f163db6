#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/ArchiveFormat.h"
#include "model/Splitter.h"

class QWidget;

namespace tarnwell {

// The application's own ways into archive work, which every front door ends
// in (the command line, a second launch, the start window and its drops, the
// menus, the services and the file manager's menu):
// - openItems decides per item: an archive (or a part of a split set) opens
//   in a window, anything else goes to one compress flow;
// - compressItems asks for a new archive and makes it as an application job;
// - unpackArchives unpacks archives without windows, two at a time;
// - addToArchive makes an archive beside the items without asking;
// - the menu commands New Archive, Compress Files, Join Split Parts and Show
//   Hidden Files.
// Jobs run on JobQueue::shared() with a progress panel of their own; their
// results are shown by their completions. Main thread only.
class FrontDoors final : public QObject {
  Q_OBJECT
public:
  // `activate` brings the application to the front.
  explicit FrontDoors(std::function<void()> activate = {}, QObject* parent = nullptr);

  // Opens the archives among the items and passes everything else to one
  // compressItems, after all archives were opened. `done` is handed to that
  // compressItems, or runs at once when there is nothing to compress.
  void openItems(const QStringList& items, std::function<void()> done = {});
  // The open panel "Choose archives to open.", then openItems.
  void chooseArchivesToOpen();
  // "Compress “name”" / "Compress N Items": the new-archive question, then
  // the job "Compressing to <name>". Returns once the question was answered.
  // `done` runs exactly once: after the job's completion, or at once when
  // nothing was queued (no items, cancelled).
  void compressItems(const QStringList& items, std::function<void()> done = {});
  // Unpacks each archive (each split set once) into `destination`, or
  // beside itself; into a folder of its own always with `eachInFolder`,
  // else as the settings say. Brings the application to the front first.
  // `completion` runs exactly once: after the last job's completion, or
  // before returning when no job was queued.
  void unpackArchives(const QStringList& items, const std::optional<QString>& destination, bool eachInFolder,
                      std::function<void()> completion = {});
  // Makes "<name>.<extension>" (a free name) in the first item's folder from
  // the items with the settings' options, as the job "Compressing to
  // <name>"; without a tool for the format, an alert. `done` as
  // compressItems.
  void addToArchive(const QStringList& items, ArchiveFormat format, const QString& name,
                    std::function<void()> done = {});

  // File ▸ New Archive…: the new-archive question, then a window on the
  // new, empty archive.
  void newArchive();
  // File ▸ Compress Files…: the open panel for files and folders, then
  // compressItems.
  void compressFiles();
  // File ▸ Join Split Parts…: the split set of the archive window `front`
  // (its archive file, not an inner archive) when it is one, else the panel.
  void joinParts(QWidget* front);
  void chooseSplitPartsToJoin();
  // View ▸ Show Hidden Files: flips the setting and applies it.
  void toggleJunk();

  // Every level of every archive window shows or hides hidden entries at
  // once, without reading the archives again.
  static void applyShowHidden(bool on);
  // The title of the compress question for the items.
  static QString compressTitle(const QStringList& items);
  // What tells split sets apart in one batch: the set's first part, else
  // (no part present) its name in the folder of `item`.
  static QString splitKey(const Splitter::Split& split, const QString& item);

private:
  void activate();

  std::function<void()> activate_;
};

}  // namespace tarnwell
