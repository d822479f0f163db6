#pragma once

// The writing side of the libarchive engine that its edits share: header
// writes with the failures a warning hides, and entry names.

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QString>

#include <memory>

namespace tarnwell::writing {

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Writer = std::unique_ptr<archive, WriterFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// The header write, with the failures a warning hides: a name the format
// could not store would otherwise land in the archive garbled. Throws.
void writeHeader(archive* w, archive_entry* e, const QString& shownName);

// Sets the entry's name to the bytes (also as UTF-8 where they are).
void setEntryName(archive_entry* e, const QByteArray& name);

}  // namespace tarnwell::writing
