/*
 * Gives tests temporary folders, file access, text descriptions of folder trees and a check on
 * which processes they started. The writing helpers report errors with ASSERT, which leaves the
 * helper but not the test that called it. The reading helpers return empty bytes for a file they
 * can't open, so a missing file looks like an empty one. Listings are sorted before they are
 * returned, so two trees can be compared as they stand.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "ProcessTree.h"

namespace tarnwell::test {

TempDir::TempDir() {
  QString base = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
  // Eight characters of a new UUID keep the folders of tests running side by side apart.
  path_ = base + "/t-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  QDir().mkpath(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  const auto root = std::filesystem::path(path_.toStdString());
  // Tests make read-only items on purpose; open them up before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // permissions() follows links, so a link in the folder could change the mode of something
    // outside it. A folder gets its rights here before the iterator steps into it, which lets the
    // walk enter folders that a test had locked.
    if (!it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(root, ignored);
}

QString TempDir::file(const QString& relative) const {
  return path_ + "/" + relative;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void writeFileAt(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path.toStdString();
  const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
  ::close(fd);
  // Checked after close(), because a failing ASSERT returns at once and would leave the descriptor
  // open. A write that stored only part of the bytes fails here too.
  ASSERT_EQ(written, ssize_t(bytes.size())) << path.toStdString();
}

QByteArray readFileAt(const QByteArray& path) {
  QByteArray data;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buffer[65536];
  // Ends at the end of the file or at an error; after an error the bytes read so far are returned.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, qsizetype(n));
  ::close(fd);
  return data;
}

namespace {

// Calls itself for each subfolder: `folder` is the path to open, while `prefix` is the same place
// relative to the top, with its closing slash. A folder that can't be opened adds no names.
void collectNames(const QByteArray& folder, const QByteArray& prefix, bool withFolders, QList<QByteArray>& names) {
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    const QByteArray name = prefix + d->d_name;
    struct stat st {};
    // lstat() looks at the link itself, so a link to a folder is listed as an item and not
    // entered, and a link that leads upwards can't cause an endless walk.
    const bool isFolder = ::lstat((folder + '/' + d->d_name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!isFolder || withFolders) names << name;
    if (isFolder) collectNames(folder + '/' + d->d_name, name + '/', withFolders, names);
  }
  ::closedir(dir);
}

}  // namespace

QList<QByteArray> storedNamesBelow(const QByteArray& folder, bool withFolders) {
  QList<QByteArray> names;
  collectNames(folder, {}, withFolders, names);
  // readdir() gives names in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

void hardLink(const QString& existing, const QString& link) {
  ASSERT_EQ(::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()), 0)
      << link.toStdString() << ": " << std::strerror(errno);
}

QString fixturesDir() {
  return QStringLiteral(TARNWELL_FIXTURES_DIR);
}

bool haveOutsideSamples() {
  return QFileInfo(fixturesDir() + QStringLiteral("/libarchive")).isDir();
}

QString outsideSample(const QString& name) {
  return fixturesDir() + QStringLiteral("/libarchive/") + name;
}

QString treeOf(const QString& folder, const TreeLines& what) {
  QStringList lines;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  // Items made during the test would show a different date on each run, so only a date over an
  // hour old counts as given by the archive.
  const qint64 recent = qint64(::time(nullptr)) - 3600;
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
    // The mode includes the type bits: a regular file with 0644 shows as 100644. `folder` must
    // come without a closing slash, since the +1 skips the one between it and the name.
    QString line = path.mid(folder.size() + 1) + QStringLiteral(" %1").arg(st.st_mode, 0, 8);
    if (what.links) line += QStringLiteral(" links=%1").arg(st.st_nlink);
    // An item the archive gives no date has the date of its making.
    const bool file = !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
    if ((what.fileDates && file) || qint64(st.st_mtim.tv_sec) < recent)
      line += QStringLiteral(" %1").arg(qint64(st.st_mtim.tv_sec));
    if (S_ISREG(st.st_mode)) {
      const QByteArray bytes = readFile(path);
      switch (what.content) {
        case TreeLines::Content::hash: line += " " + QString::number(qHash(bytes), 16); break;
        case TreeLines::Content::hexStart: line += " " + QString::fromLatin1(bytes.toHex().left(64)); break;
        case TreeLines::Content::text: line += " " + QString::fromLatin1(bytes); break;
      }
    }
    // symLinkTarget() gives an absolute path, which would contain the temporary folder's changing
    // name, so only the last part is kept. Links to a/x and b/x therefore read the same.
    if (S_ISLNK(st.st_mode)) line += " -> " + QFile::symLinkTarget(path).section('/', -1);
    lines << line;
  }
  lines.sort();
  return lines.join('\n');
}

bool startedHere(long pid) {
  long parent = 0;
  QByteArray name;
  if (!parentAndName(pid, parent, name)) return false;
  if (parent == long(::getpid())) return true;
  long grandparent = 0;
  QByteArray parentName;
  // A tool started through the launcher is a grandchild of this process. The name check on the
  // process between them keeps other grandchildren out.
  return parentAndName(parent, grandparent, parentName) && parentName == "tarnwell-launch" &&
         grandparent == long(::getpid());
}

}  // namespace tarnwell::test
