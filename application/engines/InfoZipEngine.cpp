#include "engines/InfoZipEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTime>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "engines/commandline/CommandLineTools.h"
#include "formats/zip/ZipDirectory.h"
#include "formats/zip/ZipWholeness.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/ListingLimits.h"
#include "model/NativeNames.h"
#include "model/ToolFailure.h"
#include "model/WorkFolders.h"

namespace tarnwell {

namespace {

using F = ArchiveFormat;
namespace CLT = CommandLineTools;

const QString kAesText = QStringLiteral("unzip cannot open AES-256 ZIPs. Use libarchive or 7-Zip.");

// The name of a ZIP compression method, as the format's note gives it.
QString methodName(quint16 method) {
  switch (method) {
    case 1:
      return QStringLiteral("Shrink");
    case 2:
    case 3:
    case 4:
    case 5:
      return QStringLiteral("Reduce");
    case 6:
      return QStringLiteral("Implode");
    case 9:
      return QStringLiteral("Deflate64");
    case 12:
      return QStringLiteral("bzip2");
    case 14:
      return QStringLiteral("LZMA");
    case 93:
      return QStringLiteral("Zstandard");
    case 95:
      return QStringLiteral("XZ");
    case 96:
      return QStringLiteral("JPEG");
    case 97:
      return QStringLiteral("WavPack");
    case 98:
      return QStringLiteral("PPMd");
    default:
      return {};
  }
}

// What unzip skipped when it ends with 81 ("unsupported compression or
// encryption"), told from the ZIP's own directory: AES first (unzip cannot
// decrypt it), then a file whose method unzip never unpacks, then one in
// bzip2 (which an unzip built without it skips). None when the directory
// names no such file.
std::optional<ArchiveError> skippedFiles(const QString& archivePath) {
  const std::optional<std::vector<ZipDirectory::Storing>> files = ZipDirectory::storings(archivePath);
  if (!files) return std::nullopt;
  const auto first = [&](auto&& matches) -> const ZipDirectory::Storing* {
    const auto it = std::find_if(files->begin(), files->end(), matches);
    return it == files->end() ? nullptr : &*it;
  };
  if (first([](const ZipDirectory::Storing& f) { return f.aes; })) return ArchiveError::unsupported(kAesText);
  const auto unpacked = [](quint16 method) {
    return method <= 6 || method == 8 || method == 9 || method == 12;
  };
  const ZipDirectory::Storing* file =
      first([&](const ZipDirectory::Storing& f) { return !f.strong && !unpacked(f.method); });
  if (!file) file = first([](const ZipDirectory::Storing& f) { return !f.strong && f.method == 12; });
  if (!file) return std::nullopt;
  const QString name = methodName(file->method);
  const QString told = name.isEmpty()
                           ? QStringLiteral("”: its compression method (") + QString::number(file->method) +
                                 QStringLiteral(") is none that unzip knows")
                           : QStringLiteral("”: it is compressed with ") + name +
                                 QStringLiteral(" (compression method ") + QString::number(file->method) +
                                 QStringLiteral("), which this unzip does not have");
  return ArchiveError::unsupported(QStringLiteral("unzip cannot unpack “") + file->path + told +
                                   QStringLiteral(". Use libarchive or 7-Zip."));
}

// The argument vector of one run is limited (ARG_MAX, counted with the
// environment), so long name lists are handed over in several runs.
constexpr qsizetype kBatchBytes = 256 * 1024;

bool isExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

QString lastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf('/');
  return slash < 0 ? p : p.mid(slash + 1);
}

QString absolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The inputs as absolute paths, each once.
QStringList absolutes(const QStringList& inputs) {
  QStringList list;
  for (const QString& input : inputs) list.append(absolute(input));
  return CommandLineTools::uniqued(list);
}

QString folderOf(const QString& path) {
  return QFileInfo(absolute(path)).path();
}

// zip adds ".zip" to an archive name without a "." of its own.
bool zipKeepsName(const QString& path) {
  return lastComponent(path).contains('.');
}

QString uniqueStem() {
  return QStringLiteral(".tarnwell-zip-") + QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper();
}

void removeQuietly(const QString& path) {
  try {
    removeOwnItem(path);
  } catch (...) {
  }
}

std::vector<QStringList> batches(const QStringList& names) {
  std::vector<QStringList> result;
  QStringList current;
  qsizetype bytes = 0;
  for (const QString& name : names) {
    const qsizetype size = name.toUtf8().size() + 1;
    if (!current.isEmpty() && bytes + size > kBatchBytes) {
      result.push_back(current);
      current.clear();
      bytes = 0;
    }
    current.append(name);
    bytes += size;
  }
  if (!current.isEmpty()) result.push_back(current);
  return result;
}

bool hasPassword(const std::optional<QString>& password) {
  return password && !password->isEmpty();
}

// Both tools read at most 80 bytes at their prompt (a longer line is asked
// for again), and the terminal answer ends at a line break: such a password
// would fail, or lock an archive with a shorter one.
bool terminalTakes(const QString& password) {
  return password.toUtf8().size() <= 80 && !password.contains('\n') && !password.contains('\r');
}

ArchiveError passwordNotTaken(const QString& tool) {
  return ArchiveError::unsupported(
      tool + QStringLiteral(" cannot take this password: at most 80 bytes, without line breaks."));
}

// unzip takes the password at its terminal when there is one; otherwise an
// empty -P (no secret) so that it never waits for one.
struct UnzipSecret {
  QStringList args;
  Run::Options options;
};
UnzipSecret unzipSecret(const ArchiveRef& ref) {
  UnzipSecret s;
  if (hasPassword(ref.password)) {
    s.options.terminalPassword = *ref.password;
    s.options.maxTerminalAnswers = 1;
  } else {
    s.args = {QStringLiteral("-P"), QString()};
  }
  return s;
}

// unzip reads the last component of an archive path as a pattern too (an
// archive named "q*.zip" would also take "qa.zip"). Such an archive is handed
// over through a symbolic link of a plain name in a work folder of its own.
class UnzipArchive {
public:
  explicit UnzipArchive(const QString& archive) : path_(absolute(archive)) {
    static const QRegularExpression special(QStringLiteral("[*?\\[\\\\]"));
    if (!lastComponent(path_).contains(special)) return;
    folder_ = makeWorkFolder(QStringLiteral("link"));
    const QString link = folder_ + QStringLiteral("/archive.zip");
    if (::symlink(QFile::encodeName(path_).constData(), QFile::encodeName(link).constData()) != 0) {
      const FileSystemError error = FileSystemError::fromErrno(link, QStringLiteral("make the link"));
      removeQuietly(folder_);
      throw error;
    }
    path_ = link;
  }
  ~UnzipArchive() {
    if (!folder_.isEmpty()) removeQuietly(folder_);
  }
  UnzipArchive(const UnzipArchive&) = delete;
  UnzipArchive& operator=(const UnzipArchive&) = delete;
  const QString& path() const { return path_; }

private:
  QString path_;
  QString folder_;
};

// What unzip says when a password was refused or could not be had.
bool speaksOfPassword(const QString& loweredText) {
  const QString lowered = withoutPasswordGuesses(loweredText);
  return lowered.contains(QLatin1String("incorrect password")) ||
         lowered.contains(QLatin1String("bad password")) ||
         lowered.contains(QLatin1String("unable to get password"));
}

QString loweredText(const Run::Output& output) {
  return (output.err + '\n' + output.text()).toLower();
}

// Accepts what unzip's extracting modes accept (0, and 1 for its warnings,
// unless the warning is a refused password); throws for everything else.
void judgeUnzip(const Run::Output& output, const ArchiveRef& ref) {
  if (!output.endedAtPrompt) {
    if (output.status == 0) return;
    if (output.status == 1 && !speaksOfPassword(loweredText(output))) return;
  }
  throw InfoZipEngine::unzipFailure(output, ref);
}

// unzip writes its messages a few bytes at a time, and through a pipe every
// write wakes the reader; a long listing goes to a file instead, which is
// read once the tool has ended (standard error is still captured).
Run::Output runCollecting(const QString& tool, const QStringList& args, const Run::Options& options, Job& job,
                          InfoZipEngine::Collect collect) {
  using C = InfoZipEngine::Collect;
  if (collect == C::capture) return Run::run(tool, args, std::nullopt, Run::Sink::capture(), &job, options);
  if (collect == C::discard) return Run::run(tool, args, std::nullopt, Run::Sink::discard(), &job, options);
  const QString folder = makeWorkFolder(QStringLiteral("unzip"));
  try {
    const QString file = folder + QStringLiteral("/output.txt");
    Run::Output output = Run::run(tool, args, std::nullopt, Run::Sink::file(file), &job, options);
    QFile collected(file);
    if (!collected.open(QIODevice::ReadOnly)) throw FileSystemError(file, EIO, QStringLiteral("read"));
    output.out = collected.readAll();
    removeQuietly(folder);
    return output;
  } catch (...) {
    removeQuietly(folder);
    throw;
  }
}

// unzip never writes outside the destination: it cuts "../" out of an
// entry's path and says so. Such an archive fails all the same, as one
// whose entry would lead outside.
void refuseCutPaths(const Run::Output& output) {
  static const QByteArray said = QByteArrayLiteral("skipped \"../\" path component(s) in ");
  const qsizetype at = output.out.indexOf(said);
  if (at < 0) return;
  const qsizetype from = at + said.size();
  qsizetype end = output.out.indexOf('\n', from);
  if (end < 0) end = output.out.size();
  throw ArchiveError::unsafePath(QString::fromUtf8(output.out.mid(from, end - from)));
}

void refuseUnsafe(const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& e : entries) {
    if (hasParentComponent(e.path)) throw ArchiveError::unsafePath(e.path);
    if (e.raw) {
      const std::optional<QString> raw = normalizeEntryPath(*e.raw);
      if (raw && hasParentComponent(*raw)) throw ArchiveError::unsafePath(e.path);
    }
  }
}

// ---- Entry paths straight from the ZIP directory -----------------------------

// unzip turns names in the DOS code page that MS-DOS, OS/2 and Windows
// systems wrote into other bytes (Latin-1) as it reads them: it would write
// such a name under other bytes than the archive stores, and no name of the
// listing would address it. Such an archive is left to a reader that keeps
// the names.
void refuseRenamedNames(const QString& archive) {
  const auto info = ZipDirectory::infoInOrder(archive);
  if (!info) return;
  for (const auto& [path, facts] : *info)
    if (facts.codePage437 && (facts.host == 0 || facts.host == 6 || facts.host == 11))
      throw ArchiveError::unsupported(
          QStringLiteral("unzip cannot unpack the names of this archive as they are stored."));
}

// unzip takes an entry whose name is empty for one of the name of the entry
// before it, and writes its data over that one's file. Such an archive is
// left to the other readers (its listing comes from the directory).
bool holdsEmptyNames(const ArchiveRef& ref) {
  if (!ref.volumes.isEmpty()) return false;
  const std::optional<ZipWholeness::Directory> directory = ZipWholeness::check(ref.url);
  return directory && directory->emptyNames > 0;
}

void refuseEmptyNames(const ArchiveRef& ref) {
  if (holdsEmptyNames(ref))
    throw ArchiveError::unsupported(
        QStringLiteral("unzip cannot unpack this archive: it holds an entry without a name, which unzip "
                       "would write over the entry before it."));
}

// The first entry name of the ZIP directory that leads outside the folder it
// is unpacked into (a ".." component, "/" or "\" counting as separators):
// none when every name is fine; nothing at all when the directory cannot be
// read this simply (then unzip's own messages tell).
std::optional<std::optional<QString>> firstEscapingName(const QString& archive) {
  QFile file(archive);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 size = file.size();
  const auto u16 = [](const uchar* p) { return quint32(p[0]) | quint32(p[1]) << 8; };
  const auto u32 = [](const uchar* p) {
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
  };
  const auto u64 = [&](const uchar* p) { return quint64(u32(p)) | quint64(u32(p + 4)) << 32; };
  const qint64 tailSize = std::min<qint64>(size, 65535 + 22 + 20);
  if (tailSize < 22 || !file.seek(size - tailSize)) return std::nullopt;
  const QByteArray tail = file.read(tailSize);
  if (tail.size() != tailSize) return std::nullopt;
  const auto* t = reinterpret_cast<const uchar*>(tail.constData());
  qint64 end = -1;
  for (qint64 i = tailSize - 22; i >= 0; --i)
    if (u32(t + i) == 0x06054B50) {
      end = i;
      break;
    }
  if (end < 0) return std::nullopt;
  quint64 count = u16(t + end + 10);
  quint64 dirSize = u32(t + end + 12);
  quint64 dirOffset = u32(t + end + 16);
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
    // Zip64: the locator stands just before the end record.
    if (end < 20 || u32(t + end - 20) != 0x07064B50) return std::nullopt;
    const quint64 at = u64(t + end - 20 + 8);
    if (!file.seek(qint64(at))) return std::nullopt;
    const QByteArray record = file.read(56);
    const auto* r = reinterpret_cast<const uchar*>(record.constData());
    if (record.size() != 56 || u32(r) != 0x06064B50) return std::nullopt;
    count = u64(r + 32);
    dirSize = u64(r + 40);
    dirOffset = u64(r + 48);
  }
  if (dirSize > quint64(size) || dirOffset > quint64(size) - dirSize || !file.seek(qint64(dirOffset)))
    return std::nullopt;
  const QByteArray directory = file.read(qint64(dirSize));
  if (directory.size() != qint64(dirSize)) return std::nullopt;
  const auto* d = reinterpret_cast<const uchar*>(directory.constData());
  qint64 at = 0;
  for (quint64 n = 0; n < count; ++n) {
    if (at + 46 > directory.size() || u32(d + at) != 0x02014B50) return std::nullopt;
    const qint64 nameLength = u16(d + at + 28);
    const qint64 next = at + 46 + nameLength + u16(d + at + 30) + u16(d + at + 32);
    if (next > directory.size()) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(d + at + 46);
    for (qint64 i = 0; i + 1 < nameLength; ++i) {
      if (name[i] == '.' && name[i + 1] == '.' && (i == 0 || name[i - 1] == '/' || name[i - 1] == '\\') &&
          (i + 2 == nameLength || name[i + 2] == '/' || name[i + 2] == '\\'))
        return std::optional<QString>(QString::fromUtf8(name, nameLength));
    }
    at = next;
  }
  return std::optional<QString>();
}

// ---- Staging for adds into a folder of the archive ------------------------

// A copy of the input's tree in which folders are real folders, files are
// hard links to the originals (copies where a link cannot be made) and
// symbolic links are links again, so that zip can pack it under another
// path while keeping every link a link. Mac extras below the input are left
// out when `dropJunk` is set. FIFOs, sockets and devices are left out.
void mirrorItem(const QString& from, const QString& to, bool dropJunk) {
  const QByteArray src = QFile::encodeName(from);
  const QByteArray dst = QFile::encodeName(to);
  struct stat st {};
  if (::lstat(src.constData(), &st) != 0) throw FileSystemError::fromErrno(from, QStringLiteral("read"));
  if (S_ISLNK(st.st_mode)) {
    QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
    const ssize_t n = ::readlink(src.constData(), target.data(), target.size());
    if (n < 0) throw FileSystemError::fromErrno(from, QStringLiteral("read"));
    target.truncate(n);
    if (::symlink(target.constData(), dst.constData()) != 0)
      throw FileSystemError::fromErrno(to, QStringLiteral("stage"));
  } else if (S_ISDIR(st.st_mode)) {
    if (::mkdir(dst.constData(), 0700) != 0) throw FileSystemError::fromErrno(to, QStringLiteral("stage"));
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(src.toStdString()), ec);
    if (ec) throw FileSystemError(from, ec.value(), QStringLiteral("read"));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
      if (dropJunk && isMacJunkName(name)) continue;
      mirrorItem(from + '/' + name, to + '/' + name, dropJunk);
    }
    if (ec) throw FileSystemError(from, ec.value(), QStringLiteral("read"));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dst.constData(), times, AT_SYMLINK_NOFOLLOW);
    ::chmod(dst.constData(), st.st_mode & 07777);
  } else if (S_ISREG(st.st_mode)) {
    if (::link(src.constData(), dst.constData()) != 0) copyItem(from, to);
  }
}

// ---- zipinfo lines ------------------------------------------------------

std::optional<QDateTime> zipinfoDate(QStringView text) {
  // yyyyMMdd.HHmmss
  if (text.size() != 15 || text[8] != '.') return std::nullopt;
  int v[15];
  for (int i = 0; i < 15; ++i) {
    if (i == 8) continue;
    const QChar c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v[i] = c.unicode() - '0';
  }
  auto num = [&](int from, int count) {
    int n = 0;
    for (int i = from; i < from + count; ++i) n = n * 10 + v[i];
    return n;
  };
  const QDate date(num(0, 4), num(4, 2), num(6, 2));
  const QTime time(num(9, 2), num(11, 2), num(13, 2));
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time);
}

// The normal form of a name that is already plain (no "\\", no empty or
// "." component; a folder's one trailing "/" is dropped), or none when the
// full rule has to decide.
std::optional<QString> fastNormalForm(const QString& name) {
  qsizetype size = name.size();
  if (size > 1 && name[size - 1] == '/') --size;
  if (size == 0) return std::nullopt;
  const QChar* c = name.constData();
  bool componentStart = true;
  for (qsizetype i = 0; i < size; ++i) {
    const QChar ch = c[i];
    if (ch == '\\') return std::nullopt;
    if (ch == '/') {
      if (componentStart) return std::nullopt;  // leading "/" or "//"
      componentStart = true;
      continue;
    }
    if (componentStart && ch == '.' && (i + 1 == size || c[i + 1] == '/')) return std::nullopt;  // "."
    componentStart = false;
  }
  if (componentStart) return std::nullopt;
  return size == name.size() ? name : name.left(size);
}

std::optional<qint64> wholeNumber(QStringView text) {
  bool ok = false;
  const qint64 n = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace

// ---- Engine ---------------------------------------------------------------

InfoZipEngine::InfoZipEngine(ToolInfo info)
    : InfoZipEngine(std::move(info), QStringLiteral("/usr/bin/zip"), QStringLiteral("/usr/bin/unzip")) {}

InfoZipEngine::InfoZipEngine(ToolInfo info, QString zipPath, QString unzipPath)
    : zip(std::move(zipPath)), unzip(std::move(unzipPath)), info_(std::move(info)) {}

bool InfoZipEngine::isAvailable() const {
  return isExecutableFile(zip) && isExecutableFile(unzip);
}

std::optional<QString> InfoZipEngine::location() const {
  if (!isAvailable()) return std::nullopt;
  return zip + QStringLiteral(", ") + unzip;
}

bool InfoZipEngine::canRead(ArchiveFormat f) const {
  return f == F::zip;
}
bool InfoZipEngine::canWrite(ArchiveFormat f) const {
  return f == F::zip;
}
bool InfoZipEngine::canEncrypt(ArchiveFormat f) const {
  return f == F::zip;
}
bool InfoZipEngine::canSplit(ArchiveFormat f) const {
  return f == F::zip;
}

// ---- Command-line pieces --------------------------------------------------

QStringList InfoZipEngine::zipArguments(const CreateOptions& options) {
  QStringList args = {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"),
                      QStringLiteral("-") + QString::number(std::clamp(options.level, 0, 9))};
  if (hasPassword(options.password)) args.append(QStringLiteral("-e"));
  return args;
}

const QStringList& InfoZipEngine::junkExclusions() {
  static const QStringList exclusions = [] {
    QStringList list = {QStringLiteral("-x")};
    for (const QString& name : CLT::junkPatterns()) {
      list << name << QStringLiteral("*/") + name;
      // A folder by that name goes with everything in it.
      if (!name.contains('*'))
        list << name + QStringLiteral("/*") << QStringLiteral("*/") + name + QStringLiteral("/*");
    }
    return list;
  }();
  return exclusions;
}

QString InfoZipEngine::namePattern(const QString& name) {
  QString pattern = CLT::escapeWildcards(QString(name).replace('\\', QStringLiteral("\\\\")));
  if (pattern.startsWith('-')) pattern = QStringLiteral("[-]") + pattern.mid(1);
  return pattern;
}

QString InfoZipEngine::deletePattern(const QString& name) {
  const QString pattern = namePattern(name);
  if (pattern.startsWith('.') || pattern.startsWith('/'))
    return QLatin1Char('[') + pattern.front() + QLatin1Char(']') + pattern.mid(1);
  return pattern;
}

std::vector<ArchiveEntry> InfoZipEngine::parseZipinfo(const QString& text) {
  std::vector<ArchiveEntry> entries;
  const ListingLimits limits = ListingLimits::current();
  QString lastDateText;
  std::optional<QDateTime> lastDate;
  const QStringView all(text);
  qsizetype start = 0;
  while (start < all.size()) {
    qsizetype end = all.indexOf('\n', start);
    if (end < 0) end = all.size();
    const QStringView line = all.mid(start, end - start);
    start = end + 1;

    // Eight fields separated by runs of spaces, then the name: the rest of
    // the line after the one space zipinfo puts before it.
    QStringView fields[8];
    qsizetype pos = 0;
    int count = 0;
    while (count < 8) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      if (pos >= line.size()) break;
      const qsizetype from = pos;
      while (pos < line.size() && line[pos] != ' ') ++pos;
      fields[count++] = line.mid(from, pos - from);
    }
    if (count < 8 || pos + 1 >= line.size()) continue;
    limits.checkEntry(qint64(entries.size()), line.mid(pos + 1), QStringLiteral("unzip"));
    const QString name = line.mid(pos + 1).toString();

    const QStringView mode = fields[0];
    if (mode.size() != 10 && mode.size() != 7) continue;
    const std::optional<qint64> size = wholeNumber(fields[3]);
    if (!size) continue;
    std::optional<QString> path = fastNormalForm(name);
    if (!path) path = normalizeEntryPath(name);
    if (!path) continue;

    ArchiveEntry e(*path);
    e.raw = name;
    e.isDirectory = name.endsWith('/') || mode.startsWith('d');
    e.isSymlink = mode.startsWith('l');
    if (!e.isDirectory) {
      e.size = size;
      e.packed = wholeNumber(fields[5]);
    }
    e.encrypted = !fields[4].isEmpty() && fields[4][0].isUpper();
    if (fields[7] != lastDateText) {
      lastDateText = fields[7].toString();
      lastDate = zipinfoDate(fields[7]);
    }
    e.modified = lastDate;
    entries.push_back(std::move(e));
  }
  return entries;
}

ArchiveError InfoZipEngine::unzipFailure(const Run::Output& output, const ArchiveRef& ref) {
  const bool withPassword = hasPassword(ref.password);
  const auto passwordError = [&] {
    return withPassword ? ArchiveError::wrongPassword() : ArchiveError::needsPassword();
  };
  // The runner ended unzip at its second prompt: the answer was refused.
  if (output.endedAtPrompt) return passwordError();
  const QString text = loweredText(output);
  if (text.contains(QLatin1String("unsupported compression method 99")))
    return ArchiveError::unsupported(kAesText);
  // 81: files skipped for their method or encryption, which the directory
  // tells apart.
  if (output.status == 81 || text.contains(QLatin1String("unsupported compression method")))
    if (std::optional<ArchiveError> skipped = skippedFiles(ref.url)) return *skipped;
  if (output.status == 81)
    return ArchiveError::unsupported(
        QStringLiteral("unzip skipped files stored with a compression method or encryption it does not have. "
                       "Use libarchive or 7-Zip."));
  // 82: nothing could be unpacked for a bad or missing password.
  if (output.status == 82 || speaksOfPassword(text)) return passwordError();
  return toolError(QStringLiteral("unzip"), output, ref.password);
}

// ---- Runs -----------------------------------------------------------------

Run::Output InfoZipEngine::runUnzip(const ArchiveRef& ref, const QStringList& before,
                                    const QStringList& names, Collect collect, Job& job,
                                    std::optional<qint64> maxOutput) const {
  if (hasPassword(ref.password) && !terminalTakes(*ref.password))
    throw passwordNotTaken(QStringLiteral("unzip"));
  const UnzipSecret secret = unzipSecret(ref);
  const UnzipArchive archive(ref.url);
  QStringList args = before;
  args << secret.args << archive.path() << names;
  Run::Options options = secret.options;
  options.maxOutput = maxOutput;
  return runCollecting(unzip, args, options, job, collect);
}

void InfoZipEngine::runZip(const QStringList& args, const std::optional<QString>& workingDir,
                           const std::optional<QString>& password, Job& job, bool accept12) const {
  Run::Options options;
  if (hasPassword(password)) {
    // "Enter password:" and "Verify password:".
    options.terminalPassword = *password;
    options.maxTerminalAnswers = 2;
  }
  const Run::Output output = Run::run(zip, args, workingDir, Run::Sink::capture(), &job, options);
  if (output.status == 0 && !output.endedAtPrompt) return;
  if (accept12 && output.status == 12 && !output.endedAtPrompt) return;
  throw toolError(QStringLiteral("zip"), output, std::nullopt);
}

// ---- Listing, unpacking, reading, testing -----------------------------------

std::vector<ArchiveEntry> InfoZipEngine::list(const ArchiveRef& ref, Job& job) const {
  if (const auto entries = ZipDirectory::entries(ref.url); entries && !entries->empty()) return *entries;
  return listWithUnzip(ref, job);
}

std::vector<ArchiveEntry> InfoZipEngine::listWithUnzip(const ArchiveRef& ref, Job& job) const {
  const UnzipArchive archive(ref.url);
  const Run::Output output =
      runCollecting(unzip, {QStringLiteral("-Z"), QStringLiteral("-l"), QStringLiteral("-T"), archive.path()},
                    Run::Options{}, job, Collect::file);
  if (output.status > 1) throw toolError(QStringLiteral("unzip"), output, ref.password);
  // The names' bytes as unzip prints them: ones that are no UTF-8 are kept.
  return parseZipinfo(NativeNames::decode(output.out));
}

void InfoZipEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                            const QString& destination, Job& job) const {
  refuseRenamedNames(ref.url);
  refuseEmptyNames(ref);
  QStringList names;
  // unzip itself never writes outside the destination: it cuts "../" out of
  // an entry's path (and says so on standard output). Such an archive is
  // refused, before anything is written where the ZIP directory can be read.
  bool checked = true;
  if (entries) {
    refuseUnsafe(*entries);
    for (const QString& name : CLT::toolNames(*entries)) names.append(namePattern(name));
    // An empty list would unpack everything.
    if (names.isEmpty()) return;
  } else if (const auto escaping = firstEscapingName(ref.url)) {
    if (*escaping) throw ArchiveError::unsafePath(normalizeEntryPath(**escaping).value_or(**escaping));
  } else {
    checked = false;
  }
  // The destination goes before the archive, so no name can take its place.
  const QStringList before = {QStringLiteral("-o"), QStringLiteral("-d"), absolute(destination)};
  // Not quiet: unzip tells a refused password (on standard error) only in its
  // normal messages. Standard output names the unpacked entries and is only
  // looked at for cut paths.
  const std::vector<QStringList> parts =
      names.isEmpty() ? std::vector<QStringList>{QStringList()} : batches(names);
  for (const QStringList& part : parts) {
    job.checkCancelled();
    Run::Output output = runUnzip(ref, before, part, checked ? Collect::discard : Collect::file, job);
    refuseCutPaths(output);
    // A name must not pass for a message.
    output.out.clear();
    judgeUnzip(output, ref);
  }
}

QByteArray InfoZipEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  refuseRenamedNames(ref.url);
  refuseEmptyNames(ref);
  const Run::Output output =
      runUnzip(ref, {QStringLiteral("-p")}, {namePattern(entry.raw.value_or(entry.path))}, Collect::capture,
               job, entry.size);
  // Never more than the listing gives as its size.
  if (output.outputCut) throw ArchiveError::oversized(entry.path, *entry.size);
  judgeUnzip(output, ref);
  return output.out;
}

void InfoZipEngine::test(const ArchiveRef& ref, Job& job) const {
  // -q rather than -qq: the summary names the entries skipped for a refused
  // password.
  const Run::Output output =
      runUnzip(ref, {QStringLiteral("-t"), QStringLiteral("-q")}, {}, Collect::capture, job);
  if (output.status == 0 && !output.endedAtPrompt) return;
  // An archive without entries is sound; unzip warns about it all the same.
  if (output.status == 1 && loweredText(output).contains(QLatin1String("zipfile is empty"))) return;
  throw unzipFailure(output, ref);
}

// ---- Making and changing --------------------------------------------------

// Adds the inputs to `archive` (made when it does not exist yet), each under
// its own name at the top level. zip runs in each input's own folder with
// "./name" inputs and keeps symbolic links as links; inputs from several
// folders take one run per folder. A Mac extra the user chose itself goes in
// a run without the exclusions.
bool InfoZipEngine::addInputs(const QString& archive, const QStringList& inputs, const CreateOptions& options,
                              int splitMB, Job& job) const {
  struct Group {
    QString folder;
    QStringList names;
    bool exclude;
  };
  std::vector<Group> groups;
  QSet<QString> seen;
  for (const QString& path : absolutes(inputs)) {
    const QString name = lastComponent(path);
    if (seen.contains(name)) throw FileSystemError(path, EEXIST, QStringLiteral("add"));
    seen.insert(name);
    const QString folder = QFileInfo(path).path();
    const bool exclude = options.leaveOutJunk && !isMacJunkName(name);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.folder == folder && g.exclude == exclude; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{folder, {}, exclude});
    it->names.append(QStringLiteral("./") + name);
  }
  const bool split = splitMB > 0 && groups.size() == 1;
  for (const Group& group : groups) {
    job.checkCancelled();
    QStringList args = zipArguments(options);
    if (split) args << QStringLiteral("-s") << QString::number(splitMB) + QStringLiteral("m");
    args << archive << group.names;
    if (group.exclude) args << junkExclusions();
    runZip(args, group.folder, options.password, job);
  }
  return split;
}

// Adds the inputs under `folderPath` inside the archive, through a mirror of
// them at that path in a stage (see mirrorItem), so that links stay links.
void InfoZipEngine::addIntoFolder(const QString& archive, const QStringList& inputs,
                                  const QString& folderPath, const CreateOptions& options, Job& job) const {
  const std::optional<QString> into = normalizeEntryPath(folderPath);
  if (!into) {
    addInputs(archive, inputs, options, 0, job);
    return;
  }
  if (hasParentComponent(*into)) throw ArchiveError::unsafePath(*into);
  const QString stage = makeWorkFolder(QStringLiteral("stage"));
  try {
    const QString target = stage + '/' + *into;
    if (!QDir().mkpath(target)) throw FileSystemError(target, EACCES, QStringLiteral("make the folder"));
    QStringList names;
    QSet<QString> seen;
    for (const QString& path : absolutes(inputs)) {
      const QString name = lastComponent(path);
      if (seen.contains(name)) throw FileSystemError(path, EEXIST, QStringLiteral("add"));
      seen.insert(name);
      job.checkCancelled();
      mirrorItem(path, target + '/' + name, options.leaveOutJunk && !isMacJunkName(name));
      names.append(QStringLiteral("./") + *into + '/' + name);
    }
    runZip(zipArguments(options) << archive << names, stage, options.password, job);
  } catch (...) {
    removeQuietly(stage);
    throw;
  }
  removeQuietly(stage);
}

void InfoZipEngine::create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                           const CreateOptions& options, Job& job) const {
  if (format != F::zip) throw ArchiveError::unsupported(QStringLiteral("zip makes ZIP archives only."));
  if (hasPassword(options.password) && !terminalTakes(*options.password))
    throw passwordNotTaken(QStringLiteral("zip"));

  // zip writes under a fresh hidden name beside the target (it would update
  // an archive already there, and adds ".zip" to a name without a "."); the
  // result is then moved into place, split parts renamed after the target.
  const QString finalPath = absolute(target);
  const QString folder = folderOf(finalPath);
  const QString stem = uniqueStem();
  const QString work = folder + '/' + stem + QStringLiteral(".zip");
  const auto partsOf = [&](const QString& partStem) {
    static const QRegularExpression part(QStringLiteral("\\.z[0-9]{2,}$"));
    QStringList parts;
    for (const QString& name :
         QDir(folder).entryList({partStem + QStringLiteral(".z*")}, QDir::Files | QDir::Hidden))
      if (name.startsWith(partStem) && part.match(name.mid(partStem.size())).hasMatch() &&
          name.size() - partStem.size() >= 4)
        parts.append(name);
    return parts;
  };
  const auto removeWork = [&](const QString& workStem) {
    for (const QString& name : partsOf(workStem)) removeQuietly(folder + '/' + name);
    removeQuietly(folder + '/' + workStem + QStringLiteral(".zip"));
  };
  const bool split = options.splitMB > 0;
  QString finalStem = stem;
  try {
    const QStringList list = absolutes(inputs);
    if (list.isEmpty()) {
      // zip cannot make an archive of nothing: the empty ZIP is its end
      // record alone.
      QFile file(work);
      if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileSystemError(work, EEXIST, QStringLiteral("write"));
      const QByteArray empty = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
      if (file.write(empty) != empty.size()) throw FileSystemError(work, EIO, QStringLiteral("write"));
    } else {
      // Inputs from several folders take several runs, and zip cannot add to
      // a split archive: those are made whole, then split.
      const bool splitDone = addInputs(work, list, options, options.splitMB, job);
      if (split && !splitDone) {
        finalStem = uniqueStem();
        const QString splitWork = folder + '/' + finalStem + QStringLiteral(".zip");
        try {
          runZip({QStringLiteral("-q"), QStringLiteral("-s"),
                  QString::number(options.splitMB) + QStringLiteral("m"), work, QStringLiteral("--out"),
                  splitWork},
                 std::nullopt, std::nullopt, job);
        } catch (...) {
          removeWork(finalStem);
          throw;
        }
        removeWork(stem);
      }
    }
    // Into place: the parts first, named after the target, then the last
    // part (the whole archive when not split) at the target itself.
    const QString targetName = lastComponent(finalPath);
    const qsizetype dot = targetName.lastIndexOf('.');
    const QString targetStem = dot > 0 ? targetName.left(dot) : targetName;
    for (const QString& name : partsOf(finalStem))
      moveItemReplacing(folder + '/' + name, folder + '/' + targetStem + name.mid(finalStem.size()));
    moveItemReplacing(folder + '/' + finalStem + QStringLiteral(".zip"), finalPath);
  } catch (...) {
    removeWork(stem);
    if (finalStem != stem) removeWork(finalStem);
    throw;
  }
}

bool InfoZipEngine::edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
                         const CreateOptions& options, Job& job) const {
  if (!ref.volumes.isEmpty()) return false;
  for (const EditOp& op : operations)
    if (op.kind == EditOp::Kind::rename) return false;
  if (hasPassword(options.password) && !terminalTakes(*options.password)) return false;

  // zip would add ".zip" to an output name without a "."; such an output is
  // worked on under a hidden name beside it and moved into place.
  const QString finalPath = absolute(output);
  const QString work =
      zipKeepsName(finalPath) ? finalPath : folderOf(finalPath) + '/' + uniqueStem() + QStringLiteral(".zip");
  try {
    CLT::workingCopy(ref.url, work);
    for (const EditOp& op : operations) {
      job.checkCancelled();
      switch (op.kind) {
        case EditOp::Kind::add:
          if (op.items.isEmpty()) break;
          if (normalizeEntryPath(op.path))
            addIntoFolder(work, op.items, op.path, options, job);
          else
            addInputs(work, op.items, options, 0, job);
          break;
        case EditOp::Kind::remove: {
          if (op.items.isEmpty()) break;
          // Each entry by the name the archive stores ("./a.txt" in
          // bsdtar's), from the directory as it is by then.
          const ArchiveRef current{work, ArchiveFormat::zip, {}, ref.password};
          QStringList patterns;
          for (const QString& name :
               CLT::uniqued(CLT::toolNames(CLT::entriesNamed(list(current, job), op.items))))
            patterns << deletePattern(name);
          // An empty list runs nothing; 12 is zip's "nothing to do".
          for (const QStringList& part : batches(patterns))
            runZip(QStringList{QStringLiteral("-q"), QStringLiteral("-d"), work} << part, std::nullopt,
                   std::nullopt, job, true);
          break;
        }
        case EditOp::Kind::newFolder: {
          const std::optional<QString> path = normalizeEntryPath(op.path);
          if (!path) break;
          if (hasParentComponent(*path)) throw ArchiveError::unsafePath(*path);
          const QString stage = CLT::stageEmptyFolder(*path);
          try {
            runZip({QStringLiteral("-q"), work, QStringLiteral("./") + *path + '/'}, stage, std::nullopt,
                   job);
          } catch (...) {
            removeQuietly(stage);
            throw;
          }
          removeQuietly(stage);
          break;
        }
        case EditOp::Kind::rename:
          break;
      }
    }
    if (work != finalPath) moveItemReplacing(work, finalPath);
  } catch (...) {
    if (work != finalPath) removeQuietly(work);
    throw;
  }
  return true;
}

}  // namespace tarnwell
