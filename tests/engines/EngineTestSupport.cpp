/*
 * Gives the engine tests their raw material: archives written entry by entry through libarchive,
 * runs of outside tools, and results turned into plain path lists that compare directly. pathsOf
 * keeps the order of the entries it is given, while filesBelow sorts, so a test that compares the
 * two has to sort the first itself.
 */
#include "EngineTestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace tarnwell::test {

// The ASSERT macros return from this function only. A caller carries on after a failure here,
// though the running test is already marked as failed.
void writeRawArchive(const QString& path, const char* format, const char* filter,
                     const std::vector<RawEntry>& entries) {
  archive* w = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(w, format), ARCHIVE_OK) << archive_error_string(w);
  // Null and "" both mean that no filter is added.
  if (filter && *filter) {
    ASSERT_EQ(archive_write_add_filter_by_name(w, filter), ARCHIVE_OK);
  }
  ASSERT_EQ(archive_write_open_filename(w, QFile::encodeName(path).constData()), ARCHIVE_OK);
  for (const RawEntry& r : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, r.name.constData());
    archive_entry_set_perm(e, mode_t(r.perm));
    archive_entry_set_mtime(e, time_t(r.mtime), 0);
    switch (r.kind) {
      case RawEntry::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, r.data.size());
        break;
      case RawEntry::folder:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case RawEntry::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_copy_symlink(e, r.target.constData());
        break;
      case RawEntry::hardlink:
        // libarchive has no file type for hard links: the entry is a regular file, and the link
        // name set on it makes it a hard link.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_copy_hardlink(e, r.target.constData());
        archive_entry_set_size(e, r.data.size());
        break;
    }
    // ARCHIVE_WARN is negative and the graver codes lie below it, so a warning passes and a real
    // failure stops the writing.
    ASSERT_GE(archive_write_header(w, e), ARCHIVE_WARN) << archive_error_string(w);
    if (!r.data.isEmpty()) archive_write_data(w, r.data.constData(), size_t(r.data.size()));
    archive_entry_free(e);
  }
  // Closing writes what comes after the last entry, such as the directory of a ZIP, so its result
  // counts as much as the header results.
  ASSERT_EQ(archive_write_close(w), ARCHIVE_OK) << archive_error_string(w);
  archive_write_free(w);
}

ArchiveRef refTo(const QString& path, ArchiveFormat format, std::optional<QString> password) {
  ArchiveRef ref;
  ref.url = path;
  ref.format = format;
  ref.password = std::move(password);
  return ref;
}

Run::Output runTool(const QString& tool, const QStringList& args, const std::optional<QString>& workingDir) {
  return Run::run(tool, args, workingDir, Run::Sink::capture());
}

QStringList pathsOf(const std::vector<ArchiveEntry>& entries) {
  QStringList out;
  for (const ArchiveEntry& e : entries) out << e.path;
  return out;
}

QStringList filesBelow(const QString& folder) {
  QStringList out;
  // Hidden and System bring in dot names and broken links. Links are listed but not entered,
  // because FollowSymlinks is not set, so a link loop cannot keep the walk going.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  // The iterator promises no order, so sorting is what makes the list comparable.
  out.sort();
  return out;
}

}  // namespace tarnwell::test
