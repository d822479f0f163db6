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
struct WriterFree {
  std::shared_ptr<CompressedOutput> output;
  void operator()(archive* a) const {
    if (output) output->release();
    archive_write_free(a);
  }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Writer = std::unique_ptr<archive, WriterFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// The writer's error: the one its compressor or its file met, as it was
// thrown, else libarchive's own.
[[noreturn]] void throwWriterError(archive* w);

// The header write, with the failures a warning hides: a name the format
// could not store would otherwise land in the archive garbled. Throws.
void writeHeader(archive* w, archive_entry* e, const QString& shownName);

// Sets the entry's name to the bytes (also as UTF-8 where they are).
void setEntryName(archive_entry* e, const QByteArray& name);

}  // namespace tarnwell::writing
