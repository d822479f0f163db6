#include "engines/libarchive/LibArchiveWriting.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engines/libarchive/LibArchiveInProcess.h"
#include "engines/libarchive/LibArchiveReading.h"
#include "formats/streams/CompressedOutput.h"
#include "model/ArchiveError.h"
#include "model/FileDescriptor.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"

namespace tarnwell::writing {

using reading::isValidUtf8;
using reading::readError;

namespace {

using F = ArchiveFormat;
namespace fs = std::filesystem;

constexpr size_t pieceSize = 1024 * 1024;

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}
QString fromNative(const QByteArray& bytes) {
  return NativeNames::decode(bytes);
}

// The owner of an item by number and, where this system names them, by
// name, as tar records them. Names are looked up once per number.
void setOwner(archive_entry* e, const struct stat& st) {
  archive_entry_set_uid(e, st.st_uid);
  archive_entry_set_gid(e, st.st_gid);
  thread_local std::map<uid_t, std::string> users;
  thread_local std::map<gid_t, std::string> groups;
  auto user = users.find(st.st_uid);
  if (user == users.end()) {
    std::string name;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
      name = found->pw_name;
    user = users.emplace(st.st_uid, std::move(name)).first;
  }
  auto group = groups.find(st.st_gid);
  if (group == groups.end()) {
    std::string name;
    struct group gr {};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(st.st_gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found)
      name = found->gr_name;
    group = groups.emplace(st.st_gid, std::move(name)).first;
  }
  if (!user->second.empty()) archive_entry_copy_uname(e, user->second.c_str());
  if (!group->second.empty()) archive_entry_copy_gname(e, group->second.c_str());
}

// Everything below a folder, a folder before its contents, links not
// followed; Mac extras left out when asked. `take` gets each item and its
// entry name.
void walkFolder(const QByteArray& folder, const QByteArray& name, bool leaveOutJunk, Job& job,
                const std::function<void(const QByteArray& item, const QByteArray& name)>& take) {
  QByteArray base = folder;
  while (base.size() > 1 && base.endsWith('/')) base.chop(1);
  std::error_code ec;
  fs::recursive_directory_iterator it(fs::path(base.toStdString()), fs::directory_options::none, ec);
  if (ec) throw FileSystemError(fromNative(base), ec.value(), QStringLiteral("read the folder"));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw FileSystemError(fromNative(base), ec.value(), QStringLiteral("read the folder"));
    job.checkCancelled();
    const std::string& full = it->path().native();
    const QByteArray item(full.data(), qsizetype(full.size()));
    const std::string leaf = it->path().filename().native();
    if (leaveOutJunk && isMacExtraName(QByteArray(leaf.data(), qsizetype(leaf.size())))) {
      std::error_code ignored;
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) it.disable_recursion_pending();
      continue;
    }
    QByteArray rel = item.mid(base.size());
    while (rel.startsWith('/')) rel.remove(0, 1);
    while (rel.endsWith('/')) rel.chop(1);
    take(item, name + '/' + rel);
  }
}

// A compressor on several cores for the plan's filter, writing to a new
// file at `target` (made as libarchive makes it); none when `tools` give
// none, and then no file is made.
std::pair<std::unique_ptr<StreamCompressor>, int> compressorFor(const LibArchiveInProcess::WriterPlan& plan,
                                                                const QString& target,
                                                                const CompressorTools& tools) {
  if (!plan.compression || !tools.any()) return {};
  const int fd = ::open(native(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw FileSystemError::fromErrno(target, QStringLiteral("create"));
  std::unique_ptr<StreamCompressor> compressor =
      StreamCompressor::startOnCores(*plan.compression, plan.level, fd, target, tools);
  if (!compressor) {
    ::close(fd);
    std::error_code ignored;
    fs::remove(fs::path(native(target).toStdString()), ignored);
    return {};
  }
  return {std::move(compressor), fd};
}

}  // namespace

void closeWriter(archive* w) {
  if (archive_write_close(w) != ARCHIVE_OK || CompressedOutput::failureOf(w)) throwWriterError(w);
}

bool isMacExtraName(const QByteArray& name) {
  return name == ".DS_Store" || name.startsWith("._") || name == "__MACOSX" || name == "Icon\r" ||
         name == ".Spotlight-V100" || name == ".Trashes" || name == ".fseventsd";
}

// One item of the file system as one entry named `name` (native bytes).
// `unicodeNames`: the format stores names as Unicode (ZIP, 7z), so a name
// that is not valid UTF-8 (Linux allows such names) cannot be stored as it is.
void writeEntry(archive* w, const QByteArray& item, const QByteArray& name, bool raw, bool unicodeNames,
                Job& job) {
  const QString itemPath = fromNative(item);
  struct stat st {};
  if (::lstat(item.constData(), &st) != 0)
    throw FileSystemError::fromErrno(itemPath, QStringLiteral("read the attributes of"));
  const mode_t type = st.st_mode & S_IFMT;
  if (type != S_IFDIR && type != S_IFLNK && type != S_IFREG) return;  // sockets, devices, pipes
  if (type == S_IFLNK && raw) return;
  if (unicodeNames && !isValidUtf8(name))
    throw ArchiveError::failed(
        QStringLiteral("“") + fromNative(name) +
        QStringLiteral("” cannot be stored in this archive: its name is not valid UTF-8."));

  Entry entry(archive_entry_new());
  if (!entry) return;
  archive_entry* e = entry.get();
  setEntryName(e, name);
  archive_entry_set_perm(e, st.st_mode & 07777);
  archive_entry_set_mtime(e, st.st_mtim.tv_sec, 0);
  setOwner(e, st);
  const QString shown = fromNative(name);

  if (type == S_IFDIR) {
    archive_entry_set_filetype(e, AE_IFDIR);
    archive_entry_set_size(e, 0);
    writeHeader(w, e, shown);
    return;
  }
  if (type == S_IFLNK) {
    QByteArray text(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(item.constData(), text.data(), size_t(text.size()));
    if (n < 0) throw FileSystemError::fromErrno(itemPath, QStringLiteral("read the link"));
    text.truncate(qsizetype(n));
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_copy_symlink(e, text.constData());
    archive_entry_set_size(e, 0);
    writeHeader(w, e, shown);
    return;
  }
  archive_entry_set_size(e, st.st_size);
  archive_entry_set_filetype(e, AE_IFREG);
  writeHeader(w, e, shown);
  reportStatus(&job, QStringLiteral("Packing ") + shown);
  const FileDescriptor file(::open(item.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) throw FileSystemError::fromErrno(itemPath, QStringLiteral("open"));
  // A write that fails marks the writer failed (throwWriterError): it never
  // reads this buffer again, so it may go before the writer does.
  std::unique_ptr<char[]> buffer(new char[pieceSize]);
  for (;;) {
    job.checkCancelled();
    const ssize_t n = ::read(file.get(), buffer.get(), pieceSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileSystemError::fromErrno(itemPath, QStringLiteral("read"));
    if (n == 0) break;
    if (archive_write_data(w, buffer.get(), size_t(n)) < 0) throwWriterError(w);
  }
  if (archive_write_finish_entry(w) < ARCHIVE_WARN) throwWriterError(w);
}

bool isRealFolder(const QByteArray& item) {
  struct stat st {};
  return ::lstat(item.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hasUnicodeNames(ArchiveFormat format) {
  return format == F::zip || format == F::sevenZip;
}

void addItem(archive* w, const QByteArray& item, const QByteArray& name, const CreateOptions& options,
             ArchiveFormat format, Job& job) {
  const bool raw = format.isSingleFile();
  const bool unicodeNames = hasUnicodeNames(format);
  writeEntry(w, item, name, raw, unicodeNames, job);
  if (isRealFolder(item))
    walkFolder(item, name, options.leaveOutJunk, job,
               [&](const QByteArray& below, const QByteArray& belowName) {
                 writeEntry(w, below, belowName, raw, unicodeNames, job);
               });
}

void collectItems(const QByteArray& item, const QByteArray& name, bool leaveOutJunk, std::vector<Item>& into,
                  Job& job) {
  const auto take = [&](const QByteArray& path, const QByteArray& entryName) {
    struct stat st {};
    const qint64 size = ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    into.push_back(Item{path, entryName, size});
  };
  take(item, name);
  if (isRealFolder(item)) walkFolder(item, name, leaveOutJunk, job, take);
}

void writeItem(archive* w, const Item& item, bool unicodeNames, Job& job) {
  if (item.path.isEmpty())
    writeNewFolder(w, fromNative(item.name));
  else
    writeEntry(w, item.path, item.name, false, unicodeNames, job);
}

void writeNewFolder(archive* w, const QString& path) {
  Entry entry(archive_entry_new());
  if (!entry) return;
  archive_entry_set_pathname_utf8(entry.get(), path.toUtf8().constData());
  archive_entry_copy_pathname(entry.get(), native(path).constData());
  archive_entry_set_filetype(entry.get(), AE_IFDIR);
  archive_entry_set_size(entry.get(), 0);
  archive_entry_set_perm(entry.get(), 0755);
  archive_entry_set_mtime(entry.get(), time_t(QDateTime::currentSecsSinceEpoch()), 0);
  writeHeader(w, entry.get(), path);
}

// Frees the writer (closing what is still open) and removes its file.
void discardWriter(Writer& writer, const QString& target) {
  writer.reset();
  std::error_code ignored;
  fs::remove(fs::path(native(target).toStdString()), ignored);
}

// With `fd`, the writer writes to that descriptor without blocking its
// output, so that the caller can put bytes of its own between entries.
// `dialect`, when given, is the libarchive format name written in place of
// the format's own (a change writes a cpio in the dialect it was read in).
// A filter's compression goes to a StreamCompressor of `tools` on several
// cores when there is one for it.
Writer openWriter(const QString& target, ArchiveFormat format, const CreateOptions& options, int fd,
                  const QString& dialect, const CompressorTools& tools, Job* job) {
  Writer writer(archive_write_new());
  if (!writer) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
  // The refusals come before anything is set and before the file exists.
  LibArchiveInProcess::WriterPlan plan = LibArchiveInProcess::writerPlan(format, options);
  if (!dialect.isEmpty()) plan.format = dialect;
  archive* w = writer.get();
  const int formatResult = plan.format == QLatin1String("raw")
                               ? archive_write_set_format_raw(w)
                               : archive_write_set_format_by_name(w, plan.format.toUtf8().constData());
  if (formatResult != ARCHIVE_OK) throw readError(w);
  if (plan.passphrase &&
      archive_write_set_passphrase(w, options.password->toUtf8().constData()) != ARCHIVE_OK)
    throw readError(w);
  auto [compressor, compressedFd] =
      fd < 0 ? compressorFor(plan, target, tools) : std::pair<std::unique_ptr<StreamCompressor>, int>{};
  QStringList writerOptions = plan.options;
  if (compressor) {
    if (job) compressor->reportTo(*job);
    // The filter's options are the compressor's.
    writerOptions.removeIf([&](const QString& o) { return o.startsWith(plan.filter + QLatin1Char(':')); });
    try {
      LibArchiveInProcess::setWriterOptions(w, writerOptions);
      writer.get_deleter().output = CompressedOutput::open(w, std::move(compressor), compressedFd, target);
    } catch (...) {
      if (compressor) {  // not handed over
        compressor.reset();
        ::close(compressedFd);
      }
      discardWriter(writer, target);
      throw;
    }
    return writer;
  }
  if (!plan.filter.isEmpty() &&
      archive_write_add_filter_by_name(w, plan.filter.toUtf8().constData()) != ARCHIVE_OK)
    throw readError(w);
  LibArchiveInProcess::setWriterOptions(w, writerOptions);
  if (fd >= 0 && archive_write_set_bytes_per_block(w, 0) != ARCHIVE_OK) throw readError(w);
  // The file is made as libarchive's own file writer makes it; the writer
  // closes it, or lets it go when it is abandoned (openOnDescriptor).
  const int file =
      fd >= 0 ? fd : ::open(native(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) throw FileSystemError::fromErrno(target, QStringLiteral("create"));
  if (openOnDescriptor(w, file, fd < 0) != ARCHIVE_OK) {
    const ArchiveError error = readError(w);
    discardWriter(writer, target);
    throw error;
  }
  return writer;
}

}  // namespace tarnwell::writing
