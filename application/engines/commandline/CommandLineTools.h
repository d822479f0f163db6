#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"

namespace tarnwell {

// The small toolkit the command-line engines share: handing inputs to tools
// that only understand paths relative to a working folder or a list file,
// name lists, the Mac-extra patterns, working copies of archives, wildcard
// escaping and the tool-facing names of chosen entries.
namespace CommandLineTools {

// The same elements in order, each only at its first place.
QStringList uniqued(const QStringList& list);

// A stage: a work folder ("stage-…") holding, under `folderPath` (may be
// empty; several components give nested folders), one symbolic link per
// input, named like the input's last path component and pointing at its
// absolute path. `names` are the paths the tool is to be given, relative to
// the stage, in input order. Two inputs with the same last component throw
// the file system's error.
struct Stage {
  QString folder;
  QStringList names;
};
Stage stageInputs(const QStringList& inputs, const QString& folderPath);

// A stage that holds only the empty folder `folderPath`; returns the stage.
QString stageEmptyFolder(const QString& folderPath);

// How a create or an add hands its inputs to a tool. When every input lies
// in one parent folder (the usual case, and always for rebuilds) and
// `folderPath` is empty, the tool runs in that folder with "./name" inputs
// and nothing is staged, so the tool's keep-links switch keeps symbolic links
// inside the inputs as links. Otherwise the inputs are staged (see
// stageInputs) and `stage` names the folder to remove afterwards. Every name
// starts with "./", so no input name can be read as an option.
struct ToolInputs {
  QString workingDir;
  QStringList names;
  std::optional<QString> stage;
};
ToolInputs prepareInputs(const QStringList& inputs, const QString& folderPath = {});

// Writes the names, one per line, each ended by a line feed, as UTF-8 to
// "names.txt" in a new work folder ("list-…"), atomically; returns its path.
// With `nulSeparated` the names are ended by NUL bytes instead (for tools
// that take such lists, e.g. bsdtar --null -T).
QString writeNameList(const QStringList& names, bool nulSeparated = false);

// ".DS_Store", "._*", "__MACOSX": the Mac extras by their own name.
const QStringList& junkPatterns();

// Removes whatever is at `target`, then copies `source` there; the copy's
// failure is thrown (FileSystemError).
void workingCopy(const QString& source, const QString& target);

// "*", "?" and "[" each become "[", the character and "]".
QString escapeWildcards(const QString& name);

// For each entry that is not synthesized: its raw name when it has one,
// else its path.
QStringList toolNames(const std::vector<ArchiveEntry>& entries);

// The entries of a tool's own `listing` that the entry paths of a change
// name: each entry whose path or stored name is one of them or lies below
// one (the empty path names every entry), in listing order. So a tool is
// given the names as the archive stores them ("./a.txt" for the path
// "a.txt").
std::vector<ArchiveEntry> entriesNamed(const std::vector<ArchiveEntry>& listing, const QStringList& paths);

}  // namespace CommandLineTools

}  // namespace tarnwell
