#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "window/AlertSpec.h"

namespace tarnwell {

// The texts of the archive window's commands (editing, opening, extracting,
// testing, saving as, dragging, joining), made from plain values so that
// they can be checked without a window.
namespace commandText {

// ---- Editing ---------------------------------------------------------------

// "Delete “a.txt” from the archive?" or "Delete 3 items from the archive?",
// with "Delete" (destructive) and "Cancel".
AlertSpec deleteQuestion(const QStringList& names);
// The message of the Add Files chooser.
QString addFilesMessage(const QString& label);
// A read-only archive refusing files.
AlertSpec cannotChange(const QString& reason);
// "Replace 2 items in the archive?" with the first five names.
AlertSpec replaceItems(const QStringList& names);
QString addingTitle(int count);
QString deletingTitle();
QString newFolderTitle();
QString renamingTitle();
QString movingTitle();
QString readingTitle(const QString& name);
// The alert when a typed name cannot be an entry's name; none when it can.
std::optional<AlertSpec> badName(const QString& name);
AlertSpec nameTaken(const QString& name);
// A move onto a name that is taken; `place` is the target folder, or the
// archive's display name for its top.
AlertSpec moveConflict(const QString& place);

// ---- Opening, extracting, testing --------------------------------------------

QString openingTitle(const QString& name);
// No application opens the copy: with the advice, or with the desktop's
// reason when the chosen one could not be started.
AlertSpec noAppOpens(const QString& name, const std::optional<QString>& reason = std::nullopt);
QString openWithMessage(const QString& name);
QString otherApplication();
QString extractMessage(const QStringList& names);
QString extractAllMessage(const QString& displayName);
QString extractingTitle();
QString extractingAllTitle(const QString& displayName);
QString couldNotUnpack(const QString& displayName);
QString checkingTitle(const QString& displayName);
AlertSpec noProblems(const QString& displayName);

// ---- Saving as a new archive --------------------------------------------------

QString saveAsTitle(const QString& displayName);
QString compressOneTitle(const QString& name);
QString compressManyTitle(int count);
QString compressPrompt();
QString savePrompt();
QString compressingTitle(const QString& fileName);
QString wasNotMade(const QString& fileName);
QString nothingToCompress();
// "Choose another name or place." with the reason.
AlertSpec chooseAnotherPlace(const QString& reason);
QString isTheOpenArchive(const QString& fileName);

// ---- Dragging ---------------------------------------------------------------

QString couldNotDragOut(const QString& name);

// ---- Joining split sets ---------------------------------------------------------

QString notSplitPartsTitle();
QString notSplitPartsText();
QString joiningTitle(const QString& setName);
QString joiningSetsTitle(int count);
QString couldNotJoin();

// ---- The new-archive dialog -----------------------------------------------------

AlertSpec passwordsDiffer();
AlertSpec noWriter(const QString& formatName);
QString cannotEncrypt(const QString& toolName, const QString& formatName);
AlertSpec replaceFile(const QString& fileName);
QString isAFolder(const QString& fileName);
QString insideSource(const QString& fileName, const QString& sourceName);

}  // namespace commandText

}  // namespace tarnwell
