#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"
#include "model/EditOp.h"

namespace tarnwell {

// What a drop on an archive window's list does, decided on plain values so
// that every case can be tried without a drag.
class DropRules final {
public:
  // What a drag brings.
  enum class Kind {
    // Rows of this very window (moved to another folder of the archive).
    ownRows,
    // Rows of another archive window of this process (copied in).
    otherRows,
    // Files and folders on this computer (added; Move counts as Copy).
    files,
    // Nothing a window can take: other URLs, text, pictures.
    nothing,
  };
  enum class Operation { none, copy, move };

  // The folder a drop goes into: the folder row it is dropped onto, else
  // the folder the list shows.
  static QString targetFolder(const ArchiveEntry* row, const QString& shownFolder);

  // Whether the window takes the drag in at all: some place of the list may
  // take it, though not the one it enters at (a drag of rows starts over its
  // own rows). Where it goes is decided at each move.
  static bool takesSomewhere(bool readOnly, bool busy, Kind kind);

  // What the window offers for the drag.
  static Operation operation(bool readOnly, bool busy, Kind kind, const QStringList& ownPaths,
                             const QString& target);

  // The renames that move rows into `target`, each keeping its name; none
  // when one of the new paths is taken (`taken`): the whole move is then
  // refused.
  static std::optional<std::vector<EditOp>> moveInto(const QStringList& paths, const QString& target,
                                                     const std::function<bool(const QString& path)>& taken);

  // The private entry type's content for rows of a window: a JSON array
  // with one "<window id>\n<entry path>" string per row.
  static QByteArray encodeRows(int windowID, const QStringList& paths);
  // The paths in that content when every item names `windowID`; none when
  // it is malformed, empty or names another window.
  static std::optional<QStringList> decodeRows(const QByteArray& content, int windowID);

  // The local files among dropped URLs, as clean absolute paths; http, sftp
  // and other URLs are passed over.
  static QStringList localFiles(const QList<QUrl>& urls);

  // A row that must not leave the archive as a file of its own: its name
  // would not stay inside the folder it is written to.
  static bool unfitForDragOut(const ArchiveEntry& entry);
};

}  // namespace tarnwell
