#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "model/Splitter.h"

namespace tarnwell {

// Joins the split sets the files belong to (each set once) into whole files,
// next to their parts or in `destination`: one job on JobQueue::shared() with
// a free-standing progress panel "Joining <name>" (or "Joining <n> split
// sets"). It reports its result itself: "These are not split parts." when no
// file belongs to a set (no job then), "The parts could not be joined." with
// the first failure (the sets after it are not joined), and the files joined
// shown in the file manager, even after a later failure. A joined file never
// replaces anything. `completion` runs exactly once, on the main thread,
// after everything is over. Main thread.
void joinSplitParts(const QStringList& files, const std::optional<QString>& destination,
                    std::function<void()> completion);

namespace joinParts {

// One set to join and the first given file that led to it.
struct SetToJoin {
  Splitter::Split set;
  QString givenFile;
};

// The sets of the files, in the order given, each once: two files are of
// one set when the set's first part has the same canonical path (so sets of
// the same name in two folders, or of names that differ in case, are joined
// apart). Files of no set are passed over.
std::vector<SetToJoin> setsOf(const QStringList& files);
// "Joining a.7z", or "Joining 3 split sets".
QString jobTitle(const std::vector<SetToJoin>& sets);
// Where a set's joined file goes: the destination, else the folder of its
// first part (of the given file when the set lists none).
QString folderFor(const SetToJoin& set, const std::optional<QString>& destination);

}  // namespace joinParts

}  // namespace tarnwell
