/*
 * Recognises split files by their names, joins them into one file and cuts a file into numbered
 * parts. A lookup lists the folder once and tries one naming scheme after another; each scheme
 * describes its numbering to a shared scan, which sorts the outcome into parts found and names
 * missing. Joining takes such a set, refuses it when incomplete, and builds the result under a
 * temporary name in the target folder before moving it into place. Cutting removes the source only
 * after the last part has been closed without error.
 */
#include "model/Splitter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <functional>
#include <vector>

#include "model/ArchiveError.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/Job.h"
#include "model/Run.h"
#include "model/ToolFailure.h"
#include "model/WorkFolders.h"

namespace tarnwell::Splitter {

namespace {

constexpr qint64 chunkBytes = 8 * 1024 * 1024;
constexpr qint64 megabyte = 1024 * 1024;
// What Info-ZIP's split archives carry beyond the joined file: the spanning
// signature at the start of the first part (4 bytes), and a few bytes more
// in the end records.
constexpr qint64 zipSplitMarkerBytes = 64;

std::string local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// stat follows links, so a link to a regular file counts. A path that cannot be examined gives
// false, the same as one that does not exist.
bool isRegularFile(const QString& path) {
  struct stat st;
  return ::stat(local(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One listing of a folder: the regular files in it (links to them included).
class Listing {
public:
  explicit Listing(const QString& folder) : folder_(folder) {
    DIR* dir = ::opendir(local(folder).c_str());
    if (!dir) return;  // cannot be listed: counts as empty
    // The descriptor belongs to the directory stream and closedir releases it, so it must not be
    // closed separately. It lets fstatat look names up relative to the open folder.
    const int fd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      const std::string raw = entry->d_name;
      if (raw == "." || raw == "..") continue;
      // stat never opens the item, so a FIFO cannot block here.
      struct stat st;
      if (::fstatat(fd, raw.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      const QString name = QFile::decodeName(QByteArray::fromStdString(raw));
      names_.append(name);
      exact_.insert(name);
      byLower_.insert(name.toLower(), name);  // a later listing wins
    }
    ::closedir(dir);
  }

  const QStringList& names() const { return names_; }

  // The listed name for a wanted one: the exact name when it is there, else
  // the one that differs only in case.
  std::optional<QString> lookup(const QString& wanted) const {
    if (exact_.contains(wanted)) return wanted;
    const auto it = byLower_.constFind(wanted.toLower());
    if (it == byLower_.constEnd()) return std::nullopt;
    return *it;
  }

  QString path(const QString& name) const {
    // The root folder already ends in a slash; adding another would give "//name".
    return folder_ == QLatin1String("/") ? '/' + name : folder_ + '/' + name;
  }

private:
  QString folder_;
  QStringList names_;
  QSet<QString> exact_;
  QHash<QString, QString> byLower_;
};

// The parts are full paths as listed on disk, while the missing entries are bare names fit for a
// message. Both run in part order.
struct Scan {
  QStringList parts;
  QStringList missing;
  bool empty() const { return parts.isEmpty() && missing.isEmpty(); }
};

// How the numbers of one kind are written.
struct Numbering {
  QString base;
  // The pattern after the escaped base; its first group captures the number.
  QString suffixPattern;
  // Old RAR sets start at 0, with .r00; the other kinds start at 1.
  int first = 1;
  // Fixed-width kinds write numbers beyond their width in full and without
  // leading zeros (name.1000, base.z100): a longer capture counts only in
  // that form. 0: any capture counts.
  int width = 0;
  std::function<QString(int)> partName;
};

// Works in two passes: the first finds the highest number in use, the second asks for each name
// from the first number up to it. With name.001 and name.003 present, the parts are those two and
// name.002 is missing. Parts lost after the highest one present cannot be noticed here, because
// nothing in the folder points to them.
Scan scan(const Listing& listing, const Numbering& numbering) {
  const QRegularExpression pattern(
      '^' + QRegularExpression::escape(numbering.base) + numbering.suffixPattern + '$',
      QRegularExpression::CaseInsensitiveOption);
  // Starting one below the first number keeps the second loop from running when no name matches,
  // so the result is empty.
  int last = numbering.first - 1;
  for (const QString& name : listing.names()) {
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) continue;
    const QString digits = match.captured(1);
    // With width 3, "0100" is passed over while "100" and "1000" count.
    if (numbering.width > 0 && digits.size() != numbering.width && digits.startsWith('0')) continue;
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    // The bound also limits the second loop: a stray file with a huge number would otherwise
    // produce an endless list of missing names. Digits too long for 64 bits fail the conversion
    // and are skipped too.
    if (!ok || number > maxPartNumber) continue;
    last = std::max<qint64>(last, number);
  }
  Scan result;
  for (int number = numbering.first; number <= last; ++number) {
    const QString wanted = numbering.partName(number);
    if (const auto hit = listing.lookup(wanted))
      result.parts.append(listing.path(*hit));
    else
      result.missing.append(wanted);
  }
  return result;
}

// The width is a minimum: 7 at width 3 gives "007", and 1000 at width 3 stays "1000".
QString padded(int number, int width) {
  return QStringLiteral("%1").arg(number, width, 10, QChar('0'));
}

// The name without its path extension (the text after the last ".").
QString withoutExtension(const QString& name) {
  const int dot = name.lastIndexOf('.');
  // A dot at the very start does not count, so a name such as ".zip" is kept whole and the base
  // never becomes empty that way.
  return dot > 0 ? name.left(dot) : name;
}

// Handles name.001, name.002 and so on: "film.mkv.002" gives the base "film.mkv", which is also
// the name of the joined file. The original spelling of the base is kept, since it goes into names
// and messages.
std::optional<Split> findNumbered(const Listing& listing, const QString& name, const QString& lower) {
  static const QRegularExpression threeDigits(QStringLiteral("\\.[0-9]{3}$"));
  static const QRegularExpression longNumber(QStringLiteral("\\.[1-9][0-9]{3,4}$"));
  // Matches are made on the lowercased name, which can be longer than the
  // name ("İ" lowers to two characters); the matched suffix is plain ASCII,
  // so the base is the name less that many characters at its end.
  QRegularExpressionMatch match = threeDigits.match(lower);
  QString base;
  if (match.hasMatch()) {
    base = name.chopped(match.capturedLength());
  } else {
    // name.1000 and beyond belong to a set only when its name.999 is there,
    // so that a file such as "report.2024" is not taken for part 2024.
    match = longNumber.match(lower);
    if (!match.hasMatch()) return std::nullopt;
    base = name.chopped(match.capturedLength());
    if (!listing.lookup(base + QStringLiteral(".999"))) return std::nullopt;
  }
  const Scan found = scan(listing, {base, QStringLiteral("\\.([0-9]{3,5})"), 1, 3,
                                    [&](int n) { return base + '.' + padded(n, 3); }});
  // Happens for name.000 alone: its number lies below the first one, so the scan has nothing to
  // ask for.
  if (found.parts.isEmpty()) return std::nullopt;
  return Split{Kind::numbered, found.parts, base, found.missing};
}

// Handles base.z01, base.z02 and so on, closed by base.zip. Either kind of name leads to the set,
// but an ordinary ZIP with no .z parts beside it is not one.
std::optional<Split> findZipParts(const Listing& listing, const QString& name, const QString& lower) {
  static const QRegularExpression zPart(QStringLiteral("\\.z([0-9]{2}|[1-9][0-9]{2,4})$"));
  if (!zPart.match(lower).hasMatch() && !lower.endsWith(QLatin1String(".zip"))) return std::nullopt;
  const QString base = withoutExtension(name);
  Scan found = scan(listing, {base, QStringLiteral("\\.z([0-9]{2,5})"), 1, 2,
                              [&](int n) { return base + QStringLiteral(".z") + padded(n, 2); }});
  if (found.parts.isEmpty()) return std::nullopt;
  const QString last = base + QStringLiteral(".zip");
  // The .zip file is the final part and must come last in the list, because joinZipParts hands the
  // last entry to zip.
  if (const auto hit = listing.lookup(last))
    found.parts.append(listing.path(*hit));
  else
    found.missing.append(last);
  return Split{Kind::zipParts, found.parts, last, found.missing};
}

// Handles base.part1.rar and its like. The set's name, base.rar, is only a label and need not
// exist on disk.
std::optional<Split> findNewRar(const Listing& listing, const QString& name, const QString& lower) {
  static const QRegularExpression partRar(QStringLiteral("\\.part([0-9]+)\\.rar$"));
  const QRegularExpressionMatch match = partRar.match(lower);
  if (!match.hasMatch()) return std::nullopt;
  const QString digits = match.captured(1);
  bool ok = false;
  const qint64 own = digits.toLongLong(&ok);
  if (!ok || own > maxPartNumber) return std::nullopt;
  const QString base = name.chopped(match.capturedLength());
  // The number of digits in the given name sets the padding for the whole set: from x.part01.rar
  // the scan asks for x.part02.rar, not x.part2.rar.
  const int width = int(digits.size());
  const Scan found =
      scan(listing, {base, QStringLiteral("\\.part([0-9]+)\\.rar"), 1, 0, [&](int n) {
                       return base + QStringLiteral(".part") + padded(n, width) + QStringLiteral(".rar");
                     }});
  // Missing parts count here as well: x.part1.rar alone is no set, but x.part2.rar alone is one,
  // with x.part1.rar reported missing.
  if (found.parts.size() + found.missing.size() < 2) return std::nullopt;
  return Split{Kind::rarParts, found.parts, base + QStringLiteral(".rar"), found.missing};
}

// Handles base.rar followed by base.r00, base.r01 and so on. A .rar file without any .rNN beside
// it is not taken for a set.
std::optional<Split> findOldRar(const Listing& listing, const QString& name, const QString& lower) {
  static const QRegularExpression rPart(QStringLiteral("\\.r[0-9]{2}$"));
  if (!lower.endsWith(QLatin1String(".rar")) && !rPart.match(lower).hasMatch()) return std::nullopt;
  const QString base = withoutExtension(name);
  Scan found = scan(listing, {base, QStringLiteral("\\.r([0-9]{2})"), 0, 2,
                              [&](int n) { return base + QStringLiteral(".r") + padded(n, 2); }});
  if (found.parts.isEmpty()) return std::nullopt;
  const QString first = base + QStringLiteral(".rar");
  // Here the file with the plain extension is the first part, the reverse of the ZIP scheme, so it
  // goes in front whether found or missing.
  if (const auto hit = listing.lookup(first))
    found.parts.prepend(listing.path(*hit));
  else
    found.missing.prepend(first);
  return Split{Kind::rarParts, found.parts, first, found.missing};
}

// ---- streaming

struct Fd {
  // Owns one descriptor and closes it on scope exit, so errors thrown midway do not leak it.
  // Copying is barred because two owners would close the same number twice.
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Gives back the result that the destructor drops. The descriptor is forgotten even when close
  // fails, so the destructor does not close a number that may by then belong to another file.
  int closeChecked() {
    const int result = ::close(fd);
    fd = -1;
    return result;
  }
};

// Opens a regular file for reading; anything else is refused before it is
// opened in a way that could block.
int openForReading(const QString& path) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer. The flag is
  // taken off again once the file is known to be regular.
  const int fd = ::open(local(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileSystemError::fromErrno(path, QStringLiteral("open"));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw FileSystemError(path, error, QStringLiteral("open"));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ArchiveError::failed(QStringLiteral("“") + QFileInfo(path).fileName() +
                               QStringLiteral("” is not a file, so it cannot be read as a part."));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// An existing file at this path is emptied, so callers choose the name with care: a fresh
// temporary one or the next part's.
int createForWriting(const QString& path) {
  const int fd = ::open(local(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw FileSystemError::fromErrno(path, QStringLiteral("create"));
  return fd;
}

// Reads up to `size` bytes; 0 only at the end of the file. Errors throw.
qint64 readSome(int fd, char* buffer, qint64 size, const QString& path) {
  // A read interrupted by a signal is simply tried again; it is neither an error nor the end of
  // the file.
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size_t(size));
    if (got >= 0) return got;
    if (errno != EINTR) throw FileSystemError::fromErrno(path, QStringLiteral("read"));
  }
}

// One write may take fewer bytes than offered, so the loop goes on from where the last one
// stopped: if 3 of 8 MiB were taken, the next call offers the remaining 5.
void writeAll(int fd, const char* data, qint64 size, const QString& path) {
  qint64 done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size_t(size - done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError::fromErrno(path, QStringLiteral("write"));
    }
    done += wrote;
  }
}

// Some file systems report a failed write only at close, so a written file counts as complete only
// after this succeeds.
void closeWritten(Fd& file, const QString& path) {
  if (file.closeChecked() != 0) throw FileSystemError::fromErrno(path, QStringLiteral("write"));
}

qint64 fileLength(const QString& path) {
  struct stat st;
  if (::stat(local(path).c_str(), &st) != 0) throw FileSystemError::fromErrno(path, QStringLiteral("read"));
  return st.st_size;
}

// Called while another error is being handled: a failure here must not replace the one the caller
// needs to see.
void removeQuietly(const QString& path) {
  try {
    removeOwnItem(path);
  } catch (...) {
  }
}

// The temporary file sits in the target folder itself, so an unfinished join never appears under
// the final name. Random characters keep joins running side by side apart.
QString joinTempName(const QString& folder, const QString& suffix) {
  return folder + QStringLiteral("/.tarnwell-join-") +
         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() + suffix;
}

QString joinNumbered(const Split& set, const QString& folder, Job* job) {
  const QString target = uniqueURL(folder + '/' + set.name);
  const QString temp = joinTempName(folder, {});
  try {
    concatenate(set.parts, temp, job);
    // Reached only once concatenate has written and closed everything. Any error or cancellation
    // before that removes the temporary file and is passed on unchanged.
    moveItem(temp, target);
  } catch (...) {
    removeQuietly(temp);
    throw;
  }
  return target;
}

QString joinZipParts(const Split& set, const QString& folder, Job* job) {
  // The final part already bears the name base.zip, so the joined file is called "base
  // (joined).zip".
  const QString target =
      uniqueURL(folder + '/' + withoutExtension(set.name) + QStringLiteral(" (joined).zip"));
  const QString temp = joinTempName(folder, QStringLiteral(".zip"));
  reportStatus(job,
               QStringLiteral("Joining ") + QString::number(set.parts.size()) + QStringLiteral(" ZIP parts"));
  try {
    qint64 partsTotal = 0;
    for (const QString& part : set.parts) partsTotal += fileLength(part);
    // A split size of 0 tells zip to write one unsplit archive, and --out sends it to a new file,
    // leaving the parts as they are. Only the last part is named; zip finds the others by their
    // names.
    const Run::Output output = Run::run(QStringLiteral("/usr/bin/zip"),
                                        {QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("0"),
                                         set.parts.last(), QStringLiteral("--out"), temp},
                                        std::nullopt, Run::Sink::capture(), job);
    if (output.status != 0) throw toolError(QStringLiteral("zip"), output, std::nullopt);
    // zip ends with status 0 even when it lost the middle of a member that
    // spans three or more parts; only the length tells.
    const qint64 joined = isRegularFile(temp) ? fileLength(temp) : 0;
    // For parts totalling 1,000,000 bytes, 999,936 is the least accepted: 999,990 passes, while
    // 900,000 is refused as 100,000 bytes short. An absent output file counts as length 0.
    if (joined < partsTotal - zipSplitMarkerBytes)
      throw ArchiveError::failed(QStringLiteral("zip did not join the parts of “") + set.name +
                                 QStringLiteral("” correctly: the joined file came out ") +
                                 QString::number(partsTotal - joined) +
                                 QStringLiteral(" bytes short, so it would be a broken archive. Open “") +
                                 set.name + QStringLiteral("” and use Save As / Recompress, or unpack it."));
    moveItem(temp, target);
  } catch (...) {
    removeQuietly(temp);
    throw;
  }
  return target;
}

}  // namespace

// The file itself need not exist: its name selects the scheme, and the folder listing decides what
// is there. partsWritten relies on this when it asks about an output that was written only as
// parts.
std::optional<Split> find(const QString& file) {
  const QFileInfo info(file);
  const QString folder = info.absolutePath();
  const QString name = info.fileName();
  if (name.isEmpty()) return std::nullopt;
  const QString lower = name.toLower();
  const Listing listing(folder);
  if (auto set = findNumbered(listing, name, lower)) return set;
  if (auto set = findZipParts(listing, name, lower)) return set;
  // Must come before findOldRar: x.part1.rar also ends in .rar, and the old scheme would look for
  // x.part1.r00.
  if (auto set = findNewRar(listing, name, lower)) return set;
  return findOldRar(listing, name, lower);
}

// Returns quietly when nothing is missing, otherwise throws. At most eight names are spelled out;
// with ten missing, the text lists eight and adds "(10 in all)".
void checkComplete(const QString& name, const QStringList& missing) {
  if (missing.isEmpty()) return;
  QString text = QStringLiteral("“") + name + QStringLiteral("” is split into parts, and ") +
                 (missing.size() == 1 ? QStringLiteral("a part is") : QStringLiteral("parts are")) +
                 QStringLiteral(" missing: ") + missing.mid(0, 8).join(QStringLiteral(", "));
  if (missing.size() > 8)
    text += QStringLiteral(" … (") + QString::number(missing.size()) + QStringLiteral(" in all)");
  text += QStringLiteral(".\nPut every part in the same folder, then try again.");
  throw ArchiveError::failed(text);
}

// The padding used by the writer is not known here, so widths 1 to 5 are tried: for backup.rar,
// first backup.part1.rar, then backup.part01.rar, up to backup.part00001.rar.
std::optional<QString> firstRarPart(const QString& output) {
  const QFileInfo info(output);
  const QString stem = info.absolutePath() + '/' + withoutExtension(info.fileName());
  for (int width = 1; width <= 5; ++width) {
    const QString candidate = stem + QStringLiteral(".part") + padded(1, width) + QStringLiteral(".rar");
    if (isRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Tries the possible outcomes in turn: numbered parts, then a set found from the output's own name
// (ZIP or old RAR), then new-style RAR parts, and last a single unsplit file. The result is empty
// when none of them exists.
QStringList partsWritten(const QString& output) {
  const QString numbered = output + QStringLiteral(".001");
  if (isRegularFile(numbered)) {
    const auto set = find(numbered);
    return set ? set->parts : QStringList();
  }
  if (const auto set = find(output)) return set->parts;
  if (const auto first = firstRarPart(output)) {
    const auto set = find(*first);
    return set ? set->parts : QStringList();
  }
  if (isRegularFile(output)) return {output};
  return {};
}

QString join(const Split& set, const QString& folder, Job* job) {
  // All refusals come before any file is created: an incomplete set, an empty one, a RAR set, and
  // then too little free space.
  checkComplete(set.name, set.missing);
  if (set.parts.isEmpty())
    throw ArchiveError::failed(QStringLiteral("“") + set.name + QStringLiteral("” has no parts."));
  if (set.kind == Kind::rarParts)
    throw ArchiveError::unsupported(
        QStringLiteral("RAR parts cannot be joined into one RAR file without RARLAB’s rar. Open “") +
        set.name + QStringLiteral("” and use Save As / Recompress to make one ZIP or 7z, or unpack it."));
  qint64 needed = 0;
  // A part may be a link to the file that holds it: measure that file.
  for (const QString& part : set.parts) needed += sizeOnDisk(QFileInfo(part).canonicalFilePath());
  ensureFreeSpace(needed, folder);
  if (set.kind == Kind::numbered) return joinNumbered(set, folder, job);
  // Only ZIP sets get this far, since RAR was refused and numbered sets have returned.
  return joinZipParts(set, folder, job);
}

// Writes the parts one after another in list order, so the caller must pass them sorted. On an
// error or cancellation a partial file stays behind at `into`; joinNumbered removes it.
void concatenate(const QStringList& parts, const QString& into, Job* job) {
  Fd target(createForWriting(into));
  std::vector<char> buffer(static_cast<size_t>(chunkBytes));
  const QString count = QString::number(parts.size());
  for (int i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    reportStatus(job,
                 QStringLiteral("Joining part ") + QString::number(i + 1) + QStringLiteral(" of ") + count);
    Fd source(openForReading(part));
    // Checked here as well as after each chunk, so that a run of empty parts can be cancelled too.
    checkCancelled(job);
    for (;;) {
      const qint64 got = readSome(source.fd, buffer.data(), chunkBytes, part);
      if (got == 0) break;
      writeAll(target.fd, buffer.data(), got, into);
      checkCancelled(job);
    }
  }
  closeWritten(target, into);
}

// Cuts the file into file.001, file.002 and so on, and returns their paths. At 100 MB, a file of
// 250 MB gives parts of 100, 100 and 50. A size below 1 means no splitting. An error or
// cancellation during the cutting leaves the source in place.
QStringList writeParts(const QString& file, int sizeMB, Job* job) {
  if (sizeMB < 1) return {file};
  // Widened before multiplying: 4096 times 1,048,576 is 4,294,967,296, too much for a 32-bit int.
  const qint64 partSize = qint64(sizeMB) * megabyte;
  Fd input(openForReading(file));
  std::vector<char> buffer(size_t(std::min(chunkBytes, partSize)));
  QStringList written;
  for (int n = 1;; ++n) {
    checkCancelled(job);
    const QString partPath = file + '.' + padded(n, 3);
    Fd part;
    qint64 filled = 0;
    bool atEnd = false;
    while (filled < partSize) {
      // Never asks for more than the part still lacks: a part of 100 MB filled by full reads takes
      // twelve of 8 MB and one of 4.
      const qint64 got =
          readSome(input.fd, buffer.data(), std::min<qint64>(qint64(buffer.size()), partSize - filled), file);
      if (got == 0) {
        atEnd = true;
        break;
      }
      // The part is created only once there is data for it. A file of exactly 200 MB cut at 100
      // finds the end at once in the third round, and no empty file.003 appears.
      if (part.fd < 0) {
        part.fd = createForWriting(partPath);
        written.append(partPath);
        reportStatus(job, QStringLiteral("Writing part ") + QString::number(n));
      }
      writeAll(part.fd, buffer.data(), got, partPath);
      filled += got;
    }
    if (part.fd >= 0) closeWritten(part, partPath);
    if (atEnd) break;
  }
  input.closeChecked();
  // An empty file has nothing to cut: it stays as it is.
  if (written.isEmpty()) return {file};
  // The parts are complete by now, so failing to remove the source does not fail the split; their
  // paths are returned either way.
  try {
    removeItem(file);
  } catch (...) {
  }
  return written;
}

}  // namespace tarnwell::Splitter
