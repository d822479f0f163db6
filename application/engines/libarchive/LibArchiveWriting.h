#pragma once

// The writing side of the libarchive engine, on libarchive's writing handles
// (formats/archive/ArchiveWriting.h: the writer, its error, header writes,
// entry names): a writer of a new archive (its format, its filter or the
// StreamCompressor in its place, its options, its file), its closing, and the
// entries it makes of files, folders and links and of everything below a
// folder.

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

#include "formats/archive/ArchiveWriting.h"
#include "formats/streams/StreamCompressor.h"
#include "model/ArchiveFormat.h"
#include "model/CreateOptions.h"
#include "model/Job.h"

namespace tarnwell::writing {

// Closes the writer, and with it its compressor, whose failure libarchive's
// close does not pass on; throws its error.
void closeWriter(archive* w);

// ".DS_Store", "._…", "__MACOSX", a folder's custom icon file and the
// Spotlight, Trash and event folders of a Mac volume.
bool isMacExtraName(const QByteArray& name);

// One item of the file system as one entry named `name` (native bytes).
// `unicodeNames`: the format stores names as Unicode (ZIP, 7z), so a name
// that is not valid UTF-8 (Linux allows such names) cannot be stored as it
// is. With `raw` (a single compressed file) a link writes nothing.
void writeEntry(archive* w, const QByteArray& item, const QByteArray& name, bool raw, bool unicodeNames,
                Job& job);
bool isRealFolder(const QByteArray& item);
bool hasUnicodeNames(ArchiveFormat format);
// The item and, for a folder, everything below it, a folder before its
// contents, links not followed, Mac extras left out when asked.
void addItem(archive* w, const QByteArray& item, const QByteArray& name, const CreateOptions& options,
             ArchiveFormat format, Job& job);

// One entry to pack: the item of the file system at `path`, named `name`
// (native bytes), or without a path a new folder of that name; `size`: a
// regular file's, else 0.
struct Item {
  QByteArray path;
  QByteArray name;
  qint64 size = 0;
};
// The entries addItem writes for `item`, in its order, appended to `into`.
void collectItems(const QByteArray& item, const QByteArray& name, bool leaveOutJunk, std::vector<Item>& into,
                  Job& job);
// Writes one of them, as addItem would (never as a single compressed file).
void writeItem(archive* w, const Item& item, bool unicodeNames, Job& job);
// A folder that is not on disk: permissions 0755, modified now.
void writeNewFolder(archive* w, const QString& path);

// Frees the writer (closing what is still open) and removes its file.
void discardWriter(Writer& writer, const QString& target);

// A writer of `format` on a new file at `target`. With `fd`, the writer
// writes to that descriptor without blocking its output, so that the caller
// can put bytes of its own between entries. `dialect`, when given, is the
// libarchive format name written in place of the format's own (a change
// writes a cpio in the dialect it was read in). A filter's compression goes
// to a StreamCompressor of `tools` on several cores when there is one for
// it, which tells its work as `job`'s status when one is given. Throws the
// refusals before the file exists.
Writer openWriter(const QString& target, ArchiveFormat format, const CreateOptions& options, int fd = -1,
                  const QString& dialect = {}, const CompressorTools& tools = {}, Job* job = nullptr);

}  // namespace tarnwell::writing
