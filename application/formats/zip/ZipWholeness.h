#pragma once

#include <QString>
#include <optional>

namespace tarnwell {

// Whether a ZIP's central directory agrees with itself, so that a listing of
// it can be whole: the entry count of the end record (and of the Zip64 end
// record, where there is one), the directory's size and offset and the
// headers that actually stand there must say the same. The directory must
// begin where the records put it (data in front of the archive, as of a
// self-extracting program, allowed for), hold header after header with
// nothing else to its end, and end where the Zip64 end record or the end
// record begins; a Zip64 end record must end where its locator begins.
//
// Stricter than the ZIP directory reader, which takes what it can: this one
// says what is wrong. Reads the end of the file and the directory, in pieces,
// never the entries' data. A pure function of the file; any thread.
namespace ZipWholeness {

struct Directory {
  // The headers the directory holds, walked from its start to its end (or
  // to where the walk broke off).
  qint64 headers = 0;
  // The entries the end records count.
  qint64 counted = 0;
  // The headers of folders below "__MACOSX/", where a Mac keeps the
  // resource forks of the files it packed.
  qint64 macFolders = 0;
  // The headers whose name leaves no path at all ("", ".", "./"): a
  // folder writer's record of the folder itself, or a name left empty. No
  // reader lists them, and they are read all the same.
  qint64 nameless = 0;
  // Of those, the headers whose name is empty: 7-Zip and lsar list such an
  // entry under the archive's own name.
  qint64 emptyNames = 0;
  // What is wrong, as a sentence for the user ("The archive is damaged:
  // …"); empty when the directory agrees with itself.
  QString problem;
};

// The directory of the file; none when there is nothing to judge: the file
// cannot be opened, it is one part of an archive split over several disks,
// its directory is encrypted, or it has no end record and does not begin as
// a ZIP does.
std::optional<Directory> check(const QString& archivePath);

// The sentence for a reader's listing of `listed` entries where the
// directory holds `directory.headers`: empty when they agree. A reader that
// `foldsMacForks` (unar) lists a Mac's resource forks with the files they
// belong to and leaves out the folders that held them. Headers whose name
// leaves no path are read without being listed.
QString listingProblem(const Directory& directory, qint64 listed, const QString& reader,
                       bool foldsMacForks = false);

}  // namespace ZipWholeness

}  // namespace tarnwell
