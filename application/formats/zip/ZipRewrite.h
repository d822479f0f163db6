#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "model/Job.h"

namespace tarnwell {

// Changes a ZIP by copying the entries the change leaves alone byte for
// byte: local header, data and data descriptor, and the directory's header
// with every extra field, comment, attribute and host byte, only the offsets
// moved. A renamed entry keeps everything but its name (the UTF-8 flag set
// when the new name needs it, Info-ZIP Unicode path fields dropped so that
// none contradicts it). New entries are packed by the caller into a side ZIP
// whose entries are then copied in the same way. The archive comment is
// kept; the directory and its end records are written anew, in Zip64 form
// where a number needs it. What stands in front of the first entry (a
// self-extracting program) is copied as it is, and the offsets stay counted
// from where they were counted (the file's start after zip -A, else the
// archive's); bytes after the end record's comment are left out, as
// Info-ZIP's zip leaves them out. A header that names no entry path ("./")
// is kept as it is.
//
// Encrypted entries are copied as they are: leaving them out or renaming
// them needs no password.
//
// Only ZIPs whose directory ZipListing reads are changed here, and only when
// every entry to copy lies where its directory header says, with a local
// header that matches it, no two overlapping; otherwise nothing is written
// and the caller copies entry by entry through libarchive.
namespace ZipRewrite {

// What a change makes of an entry path: none when it leaves the entry out,
// else its path afterwards (the same path when it leaves it alone).
using Fate = std::function<std::optional<QString>(const QString& path)>;

// Writes the change's new entries into a new ZIP at the path given (which
// does not exist yet); throws.
using Pack = std::function<void(const QString& path)>;

// Writes the changed archive at `output` (which must not exist yet): every
// entry of `archive` in its place, as `fate` says, then, when `pack` is
// given, the entries it packs. True when written; false, with nothing
// written, when the archive is not one changed here. Sends "Copying " and
// the path for every entry, reads the Job's cancelled flag at every entry and
// every 64 MiB; throws (the output removed) on a failure or a stop.
bool edit(const QString& archive, const Fate& fate, const Pack& pack, const QString& output, Job& job);

// For a ZIP that libarchive's writer wrote anew from `archive` (one edit()
// does not change), whose first `copied` entries are entries of `archive`
// copied one by one: gives it the archive comment of `archive`, gives each
// copied entry whose name is the one it had its MS-DOS time (libarchive's
// writer rounds the seconds otherwise), its comment and its UTF-8 flag, and
// takes the UTF-8 flag off every other name whose bytes are no UTF-8
// (libarchive's writer sets it on every name that is not ASCII, and readers
// then refuse the name, or the archive). Throws the file system's error.
void mendRewritten(const QString& archive, const QString& output, qint64 copied);

// Writes at `output` one ZIP of the entries of the ZIPs `parts` (written
// side by side), copied in the same way: `order` lists them as (part, entry
// in the part's directory). The directory and its end records are written
// anew, in Zip64 form where a number needs it. What is copied of a part is
// given back to the file system as it goes (the parts are left holes).
// Reads the Job's cancelled flag at every entry and every 64 MiB; throws
// (the output removed) on a failure, a part that is no ZIP copied here, or
// a stop.
void join(const std::vector<QString>& parts, const std::vector<std::pair<int, qsizetype>>& order,
          const QString& output, Job& job);

// A file for a ZIP written on the side: a file without a name in the
// folder of `beside`, so that nothing is left behind however the process
// ends, reached through /proc for writing and reading; where the file
// system makes no such files, a named file in a private folder beside it,
// removed with it.
class SideFile {
public:
  explicit SideFile(const QString& beside);
  ~SideFile();
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;

  // Where it is written and read.
  const QString& path() const { return path_; }
  // A descriptor to read it with, once it is written.
  int open();

private:
  int fd_ = -1;
  QString folder_;
  QString path_;
};

}  // namespace ZipRewrite

}  // namespace tarnwell
