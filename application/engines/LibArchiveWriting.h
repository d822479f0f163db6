#pragma once

// The writing side of the libarchive engine that its edits share: header
// writes with the failures a warning hides, and entry names.

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QString>

namespace tarnwell::writing {

// The header write, with the failures a warning hides: a name the format
// could not store would otherwise land in the archive garbled. Throws.
void writeHeader(archive* w, archive_entry* e, const QString& shownName);

// Sets the entry's name to the bytes (also as UTF-8 where they are).
void setEntryName(archive_entry* e, const QByteArray& name);

}  // namespace tarnwell::writing
