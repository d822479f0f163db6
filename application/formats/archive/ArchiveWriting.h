#pragma once

// libarchive's writing handles: a writer and an entry, freed with what they
// hold, the writer's error, header writes with the failures a warning hides,
// and entry names.

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QString>

#include <memory>

#include "formats/streams/CompressedOutput.h"

namespace tarnwell::writing {

// A writer whose bytes a StreamCompressor compresses carries its output:
// stopped and let go before the writer is freed.
//
// A writer that is done was closed (closeWriter) before it is freed; one
// freed without that is abandoned, never closed: it is marked failed first,
// so that freeing it only lets go of what it holds. Closing it would run its
// compressor once more over the input of the write that failed (zlib still
// points into that buffer, which is gone by then) and write the end of an
// archive that is being thrown away onto a disk that may be full.
struct WriterFree {
  std::shared_ptr<CompressedOutput> output;
  void operator()(archive* a) const {
    if (output) output->release();
    archive_write_fail(a);
    archive_write_free(a);
  }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Writer = std::unique_ptr<archive, WriterFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// The writer's error: the one its compressor or its file met, as it was
// thrown, else libarchive's own. The writer is marked failed: nothing more
// is written with it, and it is freed without being closed.
[[noreturn]] void throwWriterError(archive* w);

// Opens the writer onto the file open at `fd`, as libarchive's own file
// writer does (an archive on a regular file has no padded last block), but
// with a descriptor that cannot leak: an `owned` one is closed when the
// writer closes, and when it is freed unclosed (abandoned) too, which
// libarchive's own file writers skip.
int openOnDescriptor(archive* w, int fd, bool owned);

// The header write, with the failures a warning hides: a name the format
// could not store would otherwise land in the archive garbled. Throws.
void writeHeader(archive* w, archive_entry* e, const QString& shownName);

// Sets the entry's name to the bytes (also as UTF-8 where they are).
void setEntryName(archive_entry* e, const QByteArray& name);

}  // namespace tarnwell::writing
