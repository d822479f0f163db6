#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

class Job;

// Split sets: one file cut into numbered parts lying side by side in one
// folder. Finding the parts of a set from any one of them, turning missing
// parts into the error the user sees, putting a set back together and
// cutting a finished archive into parts.
//
// Stateless; every call lists the folder anew. Paths are absolute path
// strings. The joining and cutting calls block the calling job thread.
namespace Splitter {

// How the parts are named, and how they are put back together.
enum class Kind {
  // name.001, name.002, … of any file (7-Zip's volumes, our own cuts);
  // from part 1000 on the number is written in full (name.1000).
  numbered,
  // base.z01, base.z02, … (base.z100 from 100 on) and base.zip as the last
  // part (Info-ZIP's split archives).
  zipParts,
  // base.part1.rar, base.part2.rar, … with the width of the given part
  // (rar writes .part01.rar from 10 volumes on, .part001.rar from 100), or
  // base.rar first, then base.r00, base.r01, … (the old naming).
  rarParts,
};

// The parts of one set.
struct Split {
  Kind kind = Kind::numbered;
  // The parts that are present, in part order (for zipParts the .zip last,
  // for old-style RAR the .rar first): the folder plus the name as listed.
  QStringList parts;
  // The file the parts make together: "movie.mkv" for movie.mkv.001,
  // "a.zip" for a.z01, "b.rar" for b.part1.rar. Used in messages and for the
  // joined file.
  QString name;
  // File names of the absent parts, in part order; empty when complete.
  QStringList missing;
};

// The highest part number that makes a set; a name with a larger number
// belongs to none, and the scan for missing parts never goes beyond it.
inline constexpr int maxPartNumber = 99999;

// Whether `file` is a part of a split set, and which parts the set has.
// Only regular files (or links to them) count as parts, so a FIFO or a
// folder under a part's name is never opened and reads as missing. Part
// names are matched regardless of case; where a folder holds names that
// differ only in case, the one in the given file's case is taken. A lone
// x.part1.rar is an ordinary RAR archive, a lone x.part2.rar a set with
// x.part1.rar missing; a lone x.005 a set with 001 to 004 missing.
// Never fails: a folder that cannot be read gives none.
std::optional<Split> find(const QString& file);

// Returns when `missing` is empty, else throws ArchiveError::failed with the
// message that names the missing parts (the first 8 of them).
void checkComplete(const QString& name, const QStringList& missing);

// The first part of a new-style RAR set written under `output`'s name:
// x.rar → x.part1.rar, x.part01.rar, x.part001.rar, x.part0001.rar or
// x.part00001.rar, the first of them that is a regular file; none when there
// is no such part. Whoever looks for a first RAR part uses this.
std::optional<QString> firstRarPart(const QString& output);

// Every file that makes up what a tool wrote under the name `output`, in part
// order: the numbered parts output.001 …, the ZIP or old-style RAR parts
// beside it, the new-style RAR parts (firstRarPart), or the output alone;
// empty when nothing is there. Never fails.
QStringList partsWritten(const QString& output);

// Puts a complete set back together as one file in `folder` and returns its
// path: numbered parts are appended to each other (the file is named after
// the set, uniqueURL when taken); ZIP parts are rewritten by
// "/usr/bin/zip -s 0" into "<base> (joined).zip"; RAR sets are refused with
// ArchiveError::unsupported. The work happens in a hidden ".tarnwell-join-"
// file in `folder`, which is removed on every failure; the result is moved
// into place without replacing anything (a name taken meanwhile fails the
// join with the file system's error). Throws the missing-part message, the
// free-space error, ArchiveError::cancelled, the zip tool's error (toolError)
// or FileSystemError. zip can end with status 0 yet write a broken file when
// one member spans three or more parts; a joined file shorter than the parts
// less their split markers is therefore a failure too.
QString join(const Split& set, const QString& folder, Job* job);

// Appends the parts, in order, into `into` (created empty, replacing a file
// there), through one buffer of at most 8 MiB. Status "Joining part i of n"
// for each part; a checkpoint after each part is opened and after each chunk.
// A part that is not a regular file is refused (never opened for reading, so
// a FIFO cannot block). Read and write errors, and an error on closing
// `into`, throw; the partly written file then stays for the caller to remove.
void concatenate(const QStringList& parts, const QString& into, Job* job);

// Cuts `file` into parts of sizeMB × 1,048,576 bytes named file.001, file.002,
// … (file.1000 after file.999), each replacing a file of that name, and
// returns them in order. Status "Writing part n" for each; a checkpoint
// before each part. Below 1 MB, or for an empty file, nothing is cut and the
// result is the file alone. A size that is an exact multiple of the part size
// gets no empty last part. Only once every part is written and closed is
// `file` removed (a failed removal is ignored). On failure the parts written
// so far stay and `file` is kept.
QStringList writeParts(const QString& file, int sizeMB, Job* job);

}  // namespace Splitter
}  // namespace tarnwell
