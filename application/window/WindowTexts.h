#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/ArchiveEntry.h"
#include "window/AlertSpec.h"

namespace tarnwell {

// The texts an archive window shows, made from plain values so that they can
// be checked without a window.
namespace windowText {

// What the status line is made of.
struct StatusParts {
  int rows = 0;
  int hidden = 0;
  int selected = 0;
  qint64 selectedBytes = 0;
  int fileCount = 0;
  qint64 totalSize = 0;
  bool hasPackedSizes = false;
  qint64 totalPacked = 0;
  std::optional<QString> readWith;
  std::optional<QString> changesWith;
  qint64 memoryBytes = 0;
  bool busy = false;
};
// "3 items  ·  2 hidden (Ctrl+Shift+. shows them)  ·  1 selected (12 KB)  ·
// Archive: 7 files, 1.2 MB, packed 400 KB  ·  read with …  ·  changes with …
// ·  in memory 10 KB  ·  working…", the parts that apply.
QString statusLine(const StatusParts& parts);

// The notice under the path bar; empty when there is nothing to say.
// `outermostName` is the archive file's display name, `levels` the number
// of levels.
QString banner(const std::optional<QString>& readOnlyReason, int levels, const QString& outermostName,
               bool isNew, bool anyEncrypted);
// The note over an empty list.
QString emptyNote(bool readOnly);

// An entry's name (or path) as it is shown: in code page 437 where the
// entry says its name is in it, then with what would not show written out
// (visibleName), so that two different names never look the same.
QString shownName(const QString& name, bool codePage437);

// Cells.
QString nameText(const QString& name, bool encrypted);
QString sizeText(const ArchiveEntry& entry);
QString packedText(const ArchiveEntry& entry);
QString ratioText(const ArchiveEntry& entry);
QString modifiedText(const ArchiveEntry& entry);

// The last "/"-separated component of an entry path.
QString lastComponent(const QString& path);

// The question when going out of a level or closing a window with copies
// that were changed and not put back. `topName` is the top level's display
// name (going out).
AlertSpec changedFilesQuestion(const QStringList& paths, bool goingOut, const QString& topName);
// The change watcher's question about one copy opened from `levelName`.
AlertSpec changedFileQuestion(const QString& path, const QString& levelName);
// The same about a copy whose entry (at `path`) has been deleted since it
// was opened: the answers are the same, the first adds it back at `path`.
AlertSpec deletedFileQuestion(const QString& path, const QString& levelName);
// Closing while jobs run.
AlertSpec stillWorking();
// A numbered split set whose joined file is not an archive.
AlertSpec joinInstead(const QString& setName, int parts);

// Titles.
QString cannotOpenTitle(const QString& fileName);
QString cannotMakeTitle(const QString& fileName);
QString openingTitle(const QString& name);
QString didNotFinish(const QString& title);
// "Updating <name>" for one copy, "Updating" for more.
QString updatingTitle(const QStringList& paths);
// The status text while an inner archive is put back into the one holding it.
QString puttingBack(const QString& innerName, const QString& outerName);
// The note of an archive opened from inside one that cannot be changed.
QString insideReadOnly(const QString& levelName);

// The password prompt: message and informative text.
QString passwordMessage(const QString& name, bool again);
QString passwordInformative(bool again);

}  // namespace windowText

}  // namespace tarnwell
