/*
 * Supports tests of archive engines: it writes archives through libarchive, runs tools or replays
 * their saved output, and turns unpacked folders into text that can be compared. writeRawArchive()
 * and makeLink() report errors with ASSERT, which ends only the helper, so a test goes on after
 * them unless it checks. ArgvWatcher works beside the test on a thread of its own, scanning the
 * command lines in /proc until stop() is called.
 */
#include "EngineTestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <chrono>
#include <cstring>

#include "TestSupport.h"

namespace tarnwell::test {

void writeRawArchive(const QString& path, const char* format, const char* filter,
                     const std::vector<RawEntry>& entries) {
  archive* w = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(w, format), ARCHIVE_OK) << archive_error_string(w);
  // A null or empty filter name means no compression.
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
        // The size must be known before the header is written, because libarchive accepts no more
        // data for the entry than the header announced.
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
        // A hard link is a regular file entry with a link target; it may carry data of its own.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_copy_hardlink(e, r.target.constData());
        archive_entry_set_size(e, r.data.size());
        break;
    }
    // Warnings are let through, as for a name that can't be converted cleanly; failed and fatal
    // results have lower codes and stop the writing.
    ASSERT_GE(archive_write_header(w, e), ARCHIVE_WARN) << archive_error_string(w);
    if (!r.data.isEmpty()) archive_write_data(w, r.data.constData(), size_t(r.data.size()));
    archive_entry_free(e);
  }
  // Closing writes the archive's end and flushes the output, so late write errors show up here.
  // The error text belongs to `w`, which is why it is freed only afterwards.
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
  // Without QDir::System broken links and special files would be left out. Links to folders are
  // listed but not followed.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  out.sort();
  return out;
}

// Gives one sorted line per item, such as "a/b.txt f 0644 mtime=1700000000 size=5 hash=...". All
// items are read first and the lines made in a second pass, because a line may name other items
// that share its inode.
QString unpackedTree(const QString& folder, bool impliedFolderDates) {
  struct Item {
    QString path;
    struct stat st {};
  };
  std::vector<Item> items;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    Item item{it.next().mid(folder.size() + 1)};
    if (::lstat(QFile::encodeName(folder + '/' + item.path).constData(), &item.st) == 0)
      items.push_back(item);
  }
  // The paths of each file, by its inode.
  QHash<quint64, QStringList> sameFile;
  // Inode numbers are unique only within one file system, so the whole tree must lie on one. If a
  // and b are the same file, a's line ends in same=b and b's in same=a.
  for (const Item& item : items)
    if (S_ISREG(item.st.st_mode)) sameFile[quint64(item.st.st_ino)] << item.path;
  const qint64 recent = qint64(::time(nullptr)) - 3600;
  QStringList lines;
  for (const Item& item : items) {
    const mode_t mode = item.st.st_mode;
    const char kind = S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : S_ISREG(mode) ? 'f' : 'o';
    QString line =
        item.path + QStringLiteral(" %1 %2").arg(QLatin1Char(kind)).arg(mode & 07777, 4, 8, QLatin1Char('0'));
    // Links show their target and no date. A folder's date is left out when it is recent, unless
    // `impliedFolderDates` asks for it, because a folder made while unpacking is dated by the
    // clock and would differ from run to run.
    if (kind == 'l') {
      char text[4096];
      // readlink() adds no NUL and returns the length, or -1 on failure, which the max() below
      // turns into an empty target. The target is shown exactly as stored, so relative and
      // absolute links stay distinct.
      const ssize_t n =
          ::readlink(QFile::encodeName(folder + '/' + item.path).constData(), text, sizeof text);
      line += " -> " + QFile::decodeName(QByteArray(text, int(std::max<ssize_t>(n, 0))));
    } else if (kind != 'd' || impliedFolderDates || qint64(item.st.st_mtim.tv_sec) < recent) {
      line += QStringLiteral(" mtime=%1").arg(qint64(item.st.st_mtim.tv_sec));
    }
    if (kind == 'f') {
      const QByteArray content = readFile(folder + '/' + item.path);
      line += QStringLiteral(" size=%1 hash=%2").arg(content.size()).arg(qHash(content), 0, 16);
      QStringList others = sameFile.value(quint64(item.st.st_ino));
      // The list holds every path of the inode, this one included.
      others.removeOne(item.path);
      others.sort();
      if (!others.isEmpty()) line += " same=" + others.join(',');
    }
    lines << line;
  }
  lines.sort();
  return lines.join('\n');
}

QStringList sortedPaths(const std::vector<ArchiveEntry>& entries) {
  QStringList paths = pathsOf(entries);
  paths.sort();
  return paths;
}

// The result points into `entries`, so it is valid only while that vector lives and stays
// unchanged. Of entries with equal paths the first is found.
const ArchiveEntry* findEntry(const std::vector<ArchiveEntry>& entries, const QString& path) {
  for (const ArchiveEntry& e : entries)
    if (e.path == path) return &e;
  return nullptr;
}

QString engineDataDir(const QString& tool) {
  return QStringLiteral(TARNWELL_TESTS_DIR "/engines/data/") + tool;
}

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

Run::Output toolOutput(QByteArray out, int status, const QString& err) {
  Run::Output result;
  result.status = status;
  result.out = std::move(out);
  result.err = err;
  return result;
}

// A base of "list" and a suffix of ".out" read list.out and list.err. A file that is missing
// counts as empty output, so a silent tool needs no .err file.
Run::Output capturedOutput(const QString& base, const QString& outSuffix, int status) {
  return toolOutput(fileBytes(base + outSuffix), status,
                    QString::fromUtf8(fileBytes(base + QStringLiteral(".err"))));
}

CreateOptions plainOptions(int level) {
  CreateOptions o;
  o.level = level;
  o.leaveOutJunk = false;
  return o;
}

void makeLink(const QString& target, const QString& link) {
  // The target is stored as given and need not exist, so broken links can be made too.
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
      << link.toStdString();
}

bool isLink(const QString& path) {
  struct stat st {};
  // lstat() doesn't follow the link, so a broken one still counts; a missing path gives false.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator generator(seed);
  // Whole 32-bit words are filled first and the remaining 0 to 3 bytes singly: a size of 10 takes
  // two words and two single bytes. Together they cover the uninitialized array, and the same size
  // and seed give the same bytes.
  const qsizetype words = size / 4;
  generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), words);
  for (qsizetype i = words * 4; i < size; ++i) bytes[i] = char(generator.generate() & 0xff);
  return bytes;
}

// The thread may read the other members as soon as it starts, so thread_ must be declared after
// all those that loop() uses.
ArgvWatcher::ArgvWatcher(QByteArray secret, QByteArrayList programs)
    : secret_(std::move(secret)), programs_(std::move(programs)), thread_([this] { loop(); }) {}

void ArgvWatcher::stop() {
  // The flag must be set before join(), or the loop would never end. The wait lasts at most for
  // the scan under way and one pause; a second call finds nothing left to join.
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

void ArgvWatcher::loop() {
  while (!done_) {
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
      const QString dir = it.next();
      bool numeric = false;
      // Only the folders named by a number belong to processes.
      QFileInfo(dir).fileName().toInt(&numeric);
      if (!numeric) continue;
      QFile file(dir + QStringLiteral("/cmdline"));
      // A process may end between the listing and this point, so a failure to open is passed over.
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QByteArray argv = file.readAll();
      // Covers all arguments of every process whose command line can be read, whoever started it.
      if (argv.contains(secret_)) sawSecret_ = true;
      // Arguments are separated by NUL, so this is the program as it was called. Comparing the end
      // lets "tar" match "/usr/bin/tar". programSeen_ counts sightings, so a process that lives
      // through three scans adds three.
      const QByteArray first = argv.left(argv.indexOf('\0'));
      for (const QByteArray& program : programs_)
        if (first.endsWith(program)) ++programSeen_;
    }
    // A short pause, since a tool may run for only a few milliseconds and is seen only if a scan
    // falls within that time.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace tarnwell::test
