#include "engines/SevenZipEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "engines/SevenZipMemory.h"
#include "engines/SevenZipProgress.h"
#include "engines/commandline/CommandLineTools.h"
#include "engines/commandline/LongListings.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/ListingLimits.h"
#include "model/NativeNames.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "model/RunLimits.h"
#include "model/Splitter.h"
#include "model/ToolFailure.h"
#include "model/WorkFolders.h"

namespace tarnwell {

const QString SevenZipEngine::placeholderPassword = QStringLiteral("vextrolin-dummy-kqpz");

namespace {
using F = ArchiveFormat;
namespace CLT = CommandLineTools;

const QString kTool = QStringLiteral("7-Zip");
const QStringList kToolNames = {QStringLiteral("7zz"), QStringLiteral("7z"), QStringLiteral("7za")};

// The most bytes of names one run takes on its command line (well below
// the system's limit for arguments and environment together).
constexpr qsizetype kArgumentBudget = 256 * 1024;

ArchiveError toolMissing() {
  return ArchiveError::toolMissing(QStringLiteral(
      "7-Zip is not available. Get it at https://www.7-zip.org/download.html, or set its place in "
      "Settings ▸ Tools."));
}

bool hasLineBreak(const QString& text) {
  return text.contains('\n') || text.contains('\r');
}

// How a reading or changing run gets the archive's password: on standard
// input, where 7-Zip asks for it, or, without one, the placeholder switch
// so that it never asks.
struct Secret {
  QStringList switches;
  std::optional<QByteArray> input;
};
Secret readingSecret(const std::optional<QString>& password) {
  if (password) return {{}, password->toUtf8() + '\n'};
  return {{QStringLiteral("-p") + SevenZipEngine::placeholderPassword}, std::nullopt};
}

// The password of a run that writes the archive it opens (delete, rename):
// none for an archive without one, so that nothing 7-Zip packs again can
// take a password the archive never had. Asked for all the same, 7-Zip
// reads the end of its standard input and says it needs one.
Secret writingSecret(const std::optional<QString>& password) {
  if (password) return {{}, password->toUtf8() + '\n'};
  return {};
}

// The password of a new archive (or of what an edit adds), for the bare -p
// of createArguments: asked for and asked again. Without one, the archive's
// own password answers 7-Zip's question when it opens an archive whose
// names are encrypted.
std::optional<QByteArray> creatingInput(const CreateOptions& options,
                                        const std::optional<QString>& archivePassword) {
  if (options.password && !options.password->isEmpty()) {
    const QByteArray line = options.password->toUtf8() + '\n';
    return line + line;
  }
  if (archivePassword) return archivePassword->toUtf8() + '\n';
  return std::nullopt;
}

// Throws the error of a run that did not end with status 0.
void judge(const Run::Output& out, const std::optional<QString>& password) {
  if (out.status == 0) return;
  // 7-Zip asked for a password and found no (further) answer.
  if (out.err.contains(QLatin1String("Break signaled"))) {
    if (password) throw ArchiveError::wrongPassword();
    throw ArchiveError::needsPassword();
  }
  throw toolError(kTool, out, password);
}

// The output without 7-Zip's password prompts, for runs whose prompts were
// answered: a prompt alone says nothing about what went wrong.
Run::Output withoutPrompts(Run::Output out) {
  static const QRegularExpression prompt(QStringLiteral("(enter|verify) password[^:\\n]*:"),
                                         QRegularExpression::CaseInsensitiveOption);
  out.err.remove(prompt);
  out.out = out.text().remove(prompt).toUtf8();
  return out;
}

Run::Output run(const QString& tool, const QStringList& args, const std::optional<QString>& workingDir,
                const Run::Sink& sink, Job& job, const std::optional<QByteArray>& input,
                std::optional<qint64> maxOutput = std::nullopt) {
  Run::Options options;
  options.input = input;
  options.maxOutput = maxOutput;
  return Run::run(tool, args, workingDir, sink, &job, options);
}

// A run that packs (createArguments): 7zz reports its progress on standard
// output (-bsp1), which becomes the job's status ("Packing name… 45%") and
// is otherwise dropped. At the higher levels 7zz reads a whole block of its
// input and then packs it for minutes without reading or writing a byte;
// its progress is what tells the runner it is at work and not stuck. Its
// messages stay on standard error.
Run::Output runPacking(const QString& tool, const QStringList& args, const std::optional<QString>& workingDir,
                       Job& job, const std::optional<QByteArray>& input) {
  Run::Options options;
  options.input = input;
  auto progress = std::make_shared<SevenZipProgress>();
  options.onOutput = [&job, progress](const char* data, qsizetype size) {
    if (const std::optional<SevenZipProgress::Reading> reading = progress->feed(data, size))
      job.status(SevenZipProgress::statusText(*reading));
  };
  return Run::run(tool, args, workingDir, Run::Sink::capture(), &job, options);
}

// ---- Names -------------------------------------------------------------

// 7-Zip's list files trim the spaces and tabs around each name, drop a
// pair of quotes around it and a byte-order mark in front, and end names at
// line breaks: a name that any of this would change goes on the command
// line instead, after "--".
bool survivesListFile(const QString& name) {
  if (name.isEmpty()) return false;
  auto blank = [](QChar c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  if (blank(name.front()) || blank(name.back())) return false;
  if (name.contains('\n') || name.contains('\r')) return false;
  if (name.front() == QChar(0xFEFF)) return false;
  // 7-Zip reads a list file as UTF-8 and refuses other bytes in it.
  if (NativeNames::hasForeignBytes(name)) return false;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return false;
  return true;
}

// Groups of arguments, each within kArgumentBudget bytes (at least one
// group, possibly empty). `unit` consecutive arguments stay together.
std::vector<QStringList> chunked(const QStringList& args, int unit = 1) {
  std::vector<QStringList> chunks(1);
  qsizetype used = 0;
  for (qsizetype i = 0; i < args.size(); i += unit) {
    qsizetype size = 0;
    for (int k = 0; k < unit && i + k < args.size(); ++k) size += args[i + k].toUtf8().size() + 1;
    if (!chunks.back().isEmpty() && used + size > kArgumentBudget) {
      chunks.emplace_back();
      used = 0;
    }
    for (int k = 0; k < unit && i + k < args.size(); ++k) chunks.back().append(args[i + k]);
    used += size;
  }
  return chunks;
}

// Runs `head` + [-i@list] + "--" + archive + names for the given names:
// the names a list file keeps go in one list file; the others on the
// command line, in as many runs as they need. Runs nothing for no names.
void runNamed(const QString& tool, const QStringList& head, const QString& archive, const QStringList& names,
              const std::optional<QString>& workingDir, Job& job, const Secret& secret,
              const std::optional<QString>& password, const std::function<void()>& afterRun,
              bool packs = false) {
  QStringList listed, direct;
  for (const QString& name : names) (survivesListFile(name) ? listed : direct).append(name);
  if (listed.isEmpty() && direct.isEmpty()) return;
  const std::vector<QStringList> chunks = chunked(direct);
  for (size_t i = 0; i < chunks.size(); ++i) {
    QStringList args = head;
    args += secret.switches;
    if (i == 0 && !listed.isEmpty())
      args << QStringLiteral("-i@") + CLT::writeNameList(listed);
    else if (chunks[i].isEmpty())
      continue;
    args << QStringLiteral("--") << archive;
    args += chunks[i];
    const Run::Output out = packs ? runPacking(tool, args, workingDir, job, secret.input)
                                  : run(tool, args, workingDir, Run::Sink::capture(), job, secret.input);
    judge(out, password);
    if (afterRun) afterRun();
  }
}

// ---- Inputs --------------------------------------------------------------

QString absolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void removeQuietly(const QString& path) {
  try {
    removeOwnItem(path);
  } catch (const FileSystemError&) {
  }
}

// Removes a file or symbolic link at `path`; never a folder. Errors ignored.
void removeFileAt(const QString& path) {
  struct stat st;
  const QByteArray p = QFile::encodeName(path);
  if (::lstat(p.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(p.constData());
}

// Copies the tree at `from` to `to` without following any symbolic link:
// folders are made anew (with their permissions and times set after their
// contents), symbolic links are made anew with the same target, files are
// hard links where the file system allows and copies elsewhere. With
// `dropJunk`, Mac extras below the top are left out.
void mirror(const QString& from, const QString& to, bool dropJunk, Job& job) {
  const QByteArray src = QFile::encodeName(from);
  const QByteArray dst = QFile::encodeName(to);
  struct stat st;
  if (::lstat(src.constData(), &st) != 0) throw FileSystemError::fromErrno(from, QStringLiteral("read"));
  if (S_ISLNK(st.st_mode)) {
    QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
    for (;;) {
      const ssize_t n = ::readlink(src.constData(), target.data(), size_t(target.size()));
      if (n < 0) throw FileSystemError::fromErrno(from, QStringLiteral("read"));
      if (n < target.size()) {
        target.truncate(n);
        break;
      }
      target.resize(target.size() * 2);
    }
    if (::symlink(target.constData(), dst.constData()) != 0)
      throw FileSystemError::fromErrno(to, QStringLiteral("stage"));
  } else if (S_ISDIR(st.st_mode)) {
    job.checkCancelled();
    if (::mkdir(dst.constData(), 0700) != 0) throw FileSystemError::fromErrno(to, QStringLiteral("stage"));
    DIR* dir = ::opendir(src.constData());
    if (!dir) throw FileSystemError::fromErrno(from, QStringLiteral("read"));
    QList<QByteArray> children;
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
      const QByteArray name(item->d_name);
      if (name == "." || name == "..") continue;
      children.append(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) throw FileSystemError(from, readError, QStringLiteral("read"));
    for (const QByteArray& child : children) {
      const QString name = QFile::decodeName(child);
      if (dropJunk && isMacJunkName(name)) continue;
      mirror(from + '/' + name, to + '/' + name, dropJunk, job);
    }
    ::chmod(dst.constData(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dst.constData(), times, AT_SYMLINK_NOFOLLOW);
  } else if (S_ISREG(st.st_mode)) {
    if (::link(src.constData(), dst.constData()) != 0) copyItem(from, to);
  } else {
    copyItem(from, to);  // FIFOs are made anew; sockets and devices stay out
  }
}

// What a run that packs files is given: the folder to run in, the names
// (relative to it) and the stage to remove afterwards, if one was made.
struct Inputs {
  QString workingDir;
  QStringList names;
  std::optional<QString> stage;
  // The Mac extras were left out while staging (no exclusion switches).
  bool junkLeftOut = false;
};

// A folder inside the archive in normal form ("" for the top); one that
// leads out with ".." is refused, as it would lead out of the stage too.
QString archiveFolder(const QString& folder) {
  const auto path = normalizeEntryPath(folder);
  if (!path) return QString();
  if (hasParentComponent(*path)) throw ArchiveError::unsafePath(folder);
  return *path;
}

// Inputs that all lie in one folder, for the top of the archive, are packed
// in that folder as "./name". Otherwise they are mirrored into a stage under
// `into`: 7-Zip keeps symbolic links as links, so a stage of links would
// pack links, and following links would follow every link inside the
// inputs too.
Inputs prepareInputs(const QStringList& items, const QString& folder, bool leaveOutJunk, Job& job) {
  const QString into = archiveFolder(folder);
  QStringList inputs;
  for (const QString& item : CLT::uniqued(items)) inputs.append(absolute(item));
  inputs = CLT::uniqued(inputs);
  bool shared = into.isEmpty();
  QString parent;
  QSet<QString> names;
  for (const QString& input : inputs) {
    const QFileInfo info(input);
    if (info.fileName().isEmpty())
      throw ArchiveError::failed(QStringLiteral("7-Zip cannot pack the whole file system."));
    if (parent.isEmpty()) parent = info.path();
    if (info.path() != parent || names.contains(info.fileName())) shared = false;
    names.insert(info.fileName());
  }
  Inputs result;
  if (shared) {
    const CLT::ToolInputs prepared = CLT::prepareInputs(inputs);
    if (!prepared.stage) {
      result.workingDir = prepared.workingDir;
      result.names = prepared.names;
      return result;
    }
    removeQuietly(*prepared.stage);
  }
  const QString stage = makeWorkFolder(QStringLiteral("stage"));
  result.workingDir = stage;
  result.stage = stage;
  result.junkLeftOut = leaveOutJunk;
  try {
    const QString target = into.isEmpty() ? stage : stage + '/' + into;
    if (!into.isEmpty() && !QDir().mkpath(target))
      throw FileSystemError(target, EIO, QStringLiteral("stage"));
    for (const QString& input : inputs) {
      const QString name = QFileInfo(input).fileName();
      mirror(input, target + '/' + name, leaveOutJunk, job);
      // 7-Zip drops the folders of a "./"-prefixed deeper name: only a name
      // at the top gets the "./".
      result.names.append(into.isEmpty() ? QStringLiteral("./") + name : into + '/' + name);
    }
  } catch (...) {
    removeQuietly(stage);
    throw;
  }
  return result;
}

Inputs emptyInputs() {
  Inputs result;
  result.workingDir = makeWorkFolder(QStringLiteral("stage"));
  result.stage = result.workingDir;
  return result;
}

// Keeps a changed archive's permission bits: 7-Zip writes every changed
// archive anew with 0644.
void keepMode(const QString& path, std::optional<mode_t> mode) {
  if (mode) ::chmod(QFile::encodeName(path).constData(), *mode);
}

// ---- Listing -------------------------------------------------------------

int digits(QByteArrayView text, qsizetype from, qsizetype count) {
  int value = 0;
  for (qsizetype i = from; i < from + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "yyyy-MM-dd HH:mm:ss", the first 19 characters of the value, in the
// system's time zone. The last text read is kept: an archive's entries often
// share their dates, and each conversion costs.
class DateReader {
public:
  DateReader() : zone_(QTimeZone::systemTimeZone()) {}

  std::optional<QDateTime> read(QByteArrayView value) {
    if (value.size() < 19) return std::nullopt;
    const QByteArrayView key = value.first(19);
    if (primed_ && key == lastKey_) return last_;
    last_ = convert(key);
    lastKey_ = key.toByteArray();
    primed_ = true;
    return last_;
  }

private:
  std::optional<QDateTime> convert(QByteArrayView value) const {
    if (value[4] != '-' || value[7] != '-' || value[10] != ' ' || value[13] != ':' || value[16] != ':')
      return std::nullopt;
    const QDate date(digits(value, 0, 4), digits(value, 5, 2), digits(value, 8, 2));
    const QTime time(digits(value, 11, 2), digits(value, 14, 2), digits(value, 17, 2));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return zone_.isValid() ? QDateTime(date, time, zone_) : QDateTime(date, time);
  }

  QTimeZone zone_;
  bool primed_ = false;
  QByteArray lastKey_;
  std::optional<QDateTime> last_;
};

struct Block {
  bool any = false;
  std::optional<QByteArrayView> path, folder, attributes, symlink, size, packed, encrypted, modified, crc;
};

}  // namespace

SevenZipEngine::SevenZipEngine(ToolInfo info) : info_(std::move(info)) {}

// ---- Tool lookup ---------------------------------------------------------

bool SevenZipEngine::probeListsRar(const QByteArray& probeOutput) {
  bool inFormats = false;
  for (const QByteArray& line : probeOutput.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (!inFormats) {
      inFormats = trimmed == "Formats:";
      continue;
    }
    if (trimmed.isEmpty()) break;
    // "<flags>  <name>  <extensions>  <signature>"
    const QList<QByteArray> fields = trimmed.simplified().split(' ');
    if (fields.size() >= 2 && (fields[1] == "Rar" || fields[1] == "Rar5")) return true;
  }
  return false;
}

SevenZipEngine::ToolLookup SevenZipEngine::lookup() const {
  return cache_.get([] {
    ToolLookup found;
    const Prefs::StringMap custom = Prefs::shared().customPaths();
    std::optional<QString> customPath;
    if (custom.contains(QStringLiteral("7zz"))) customPath = custom.value(QStringLiteral("7zz"));
    if (const auto first = Run::findTool(kToolNames, customPath, true)) {
      bool started = false;
      try {
        const Run::Output probe =
            Run::run(*first, {QStringLiteral("i")}, std::nullopt, Run::Sink::capture(), nullptr);
        found = {*first, probeListsRar(probe.out), SevenZipMemory::version(probe.out)};
        started = true;
      } catch (const ArchiveError&) {
      } catch (const FileSystemError&) {
      }
      if (!started) {
        const auto second = Run::findTool(kToolNames, std::nullopt, false);
        if (second && *second != *first) found = {*second, false, std::nullopt};
      }
    }
    return found;
  });
}

std::optional<QString> SevenZipEngine::toolPath() const {
  return lookup().path;
}

void SevenZipEngine::resetToolCache() const {
  cache_.reset();
}

QString SevenZipEngine::requireTool() const {
  const auto path = toolPath();
  if (!path) throw toolMissing();
  return *path;
}

bool SevenZipEngine::isAvailable() const {
  return toolPath().has_value();
}
std::optional<QString> SevenZipEngine::location() const {
  return toolPath();
}

bool SevenZipEngine::canRead(ArchiveFormat f) const {
  if (f == F::rar) return lookup().readsRar;
  return f != F::tgz && f != F::tbz2 && f != F::txz && f != F::xar;
}
bool SevenZipEngine::canWrite(ArchiveFormat f) const {
  return f == F::zip || f == F::sevenZip || f == F::tar || f == F::gz || f == F::bz2 || f == F::xz;
}
bool SevenZipEngine::canEncrypt(ArchiveFormat f) const {
  return f == F::zip || f == F::sevenZip;
}
bool SevenZipEngine::canSplit(ArchiveFormat f) const {
  return f == F::zip || f == F::sevenZip;
}

// ---- Arguments and listing -----------------------------------------------

QStringList SevenZipEngine::createArguments(ArchiveFormat format, const CreateOptions& options) {
  QStringList args;
  switch (format) {
    case F::zip:
      args << QStringLiteral("-tzip");
      break;
    case F::sevenZip:
      args << QStringLiteral("-t7z");
      break;
    case F::tar:
      args << QStringLiteral("-ttar");
      break;
    case F::gz:
      args << QStringLiteral("-tgzip");
      break;
    case F::bz2:
      args << QStringLiteral("-tbzip2");
      break;
    case F::xz:
      args << QStringLiteral("-txz");
      break;
    default:
      throw ArchiveError::unsupported(QStringLiteral("7-Zip cannot make ") + format.displayName() +
                                      QStringLiteral(" archives."));
  }
  if (format != F::tar) args << QStringLiteral("-mx=") + QString::number(std::clamp(options.level, 0, 9));
  if (options.password && !options.password->isEmpty()) {
    if (format != F::zip && format != F::sevenZip)
      throw ArchiveError::unsupported(format.displayName() +
                                      QStringLiteral(" archives cannot have a password."));
    // 7-Zip refuses any other character in a ZIP password (E_INVALIDARG).
    if (format == F::zip) {
      for (const QChar c : *options.password)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
          throw ArchiveError::unsupported(QStringLiteral(
              "7-Zip takes only plain ASCII letters, digits, spaces and punctuation in ZIP passwords."));
    }
    args << QStringLiteral("-p");
    if (format == F::sevenZip) {
      if (options.encryptNames) args << QStringLiteral("-mhe=on");
    } else {
      args << (options.zipEncryption == Prefs::ZipEncryption::aes256 ? QStringLiteral("-mem=AES256")
                                                                     : QStringLiteral("-mem=ZipCrypto"));
    }
  }
  if (options.leaveOutJunk) {
    // Whole names below the inputs, at any depth ("x.DS_Store" stays); an
    // input the user chose stays even when it is a Mac extra itself.
    for (const QString& pattern : CLT::junkPatterns()) args << QStringLiteral("-xr!*/") + pattern;
  }
  // As many threads as fit in the ceiling of the run.
  if (format != F::tar) args += SevenZipMemory::switches(RunLimits::forRun().memoryBytes);
  // Symbolic links stay links; the archive gets exactly the given name
  // (7-Zip would add an extension to a name without one).
  // Its progress on standard output, where the runner sees the tool at
  // work (runPacking).
  args << QStringLiteral("-bsp1") << QStringLiteral("-sccUTF-8") << QStringLiteral("-scsUTF-8")
       << QStringLiteral("-snl") << QStringLiteral("-sae");
  return args;
}

namespace {

// The entries of some whole blocks of the listing. `single`: the listing of
// a one-file format, whose block may have no path (`singleName` then).
std::vector<ArchiveEntry> parseBlocks(QByteArrayView text, bool single, const QString& singleName) {
  std::vector<ArchiveEntry> entries;
  entries.reserve(size_t(text.size() / 256));  // a block takes 200 to 400 bytes
  const ListingLimits limits = ListingLimits::current();
  Block block;
  DateReader dates;
  auto flush = [&] {
    std::optional<QString> raw;
    if (block.path)
      // 7-Zip prints a name's bytes as they are stored: ones that are no
      // UTF-8 are kept, so that the name still addresses its entry.
      raw = NativeNames::decode(block.path->data(), block.path->size());
    else if (block.any && single)
      raw = singleName;
    if (raw) limits.checkEntry(qint64(entries.size()), *raw, QStringLiteral("7-Zip"));
    if (raw) {
      if (const auto path = normalizeEntryPath(*raw)) {
        ArchiveEntry entry(*path);
        entry.raw = *raw;
        entry.isDirectory =
            (block.folder && *block.folder == "+") || (block.attributes && block.attributes->startsWith('D'));
        entry.isSymlink = (block.attributes && block.attributes->contains(" l")) ||
                          (block.symlink && !block.symlink->isEmpty());
        if (!entry.isDirectory) {
          if (block.size) entry.size = LongListings::decimal64(*block.size);
          if (block.packed) entry.packed = LongListings::decimal64(*block.packed);
          bool hex = false;
          if (block.crc && block.crc->size() == 8 && !entry.isSymlink)
            if (const uint value = block.crc->toByteArray().toUInt(&hex, 16); hex) entry.crc = quint32(value);
        }
        entry.encrypted = block.encrypted && *block.encrypted == "+";
        if (block.modified) entry.modified = dates.read(*block.modified);
        entries.push_back(std::move(entry));
      }
    }
    block = Block();
  };
  const char* const data = text.data();
  const char* const stop = data + text.size();
  const char* p = data;
  while (p < stop) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)));
    if (!eol) eol = stop;
    const char* const begin = p;
    p = eol + 1;
    if (eol == begin) {
      flush();
      continue;
    }
    // The key is the text before the first " = ": a line is "Path = …"
    // exactly when it begins so (no key holds " = ").
    const qsizetype length = eol - begin;
    auto value = [&](qsizetype keySize) -> std::optional<QByteArrayView> {
      if (length < keySize + 3 || begin[keySize] != ' ' || begin[keySize + 1] != '=' ||
          begin[keySize + 2] != ' ')
        return std::nullopt;
      return QByteArrayView(begin + keySize + 3, length - keySize - 3);
    };
    auto starts = [&](const char* key, qsizetype size) {
      return length >= size && std::memcmp(begin, key, size_t(size)) == 0;
    };
    std::optional<QByteArrayView> v;
    switch (begin[0]) {
      case 'P':
        if (starts("Path", 4) && (v = value(4)))
          block.path = v;
        else if (starts("Packed Size", 11) && (v = value(11)))
          block.packed = v;
        break;
      case 'S':
        if (starts("Size", 4) && (v = value(4)))
          block.size = v;
        else if (starts("Symbolic Link", 13) && (v = value(13)))
          block.symlink = v;
        break;
      case 'F':
        if (starts("Folder", 6) && (v = value(6))) block.folder = v;
        break;
      case 'C':
        if (starts("CRC", 3) && (v = value(3))) block.crc = v;
        break;
      case 'M':
        if (starts("Modified", 8) && (v = value(8))) block.modified = v;
        break;
      case 'E':
        if (starts("Encrypted", 9) && (v = value(9))) block.encrypted = v;
        break;
      case 'A':
        if (starts("Attributes", 10) && (v = value(10))) block.attributes = v;
        break;
      default:
        break;
    }
    // Whether the block holds anything matters only for the one-file
    // formats, whose block may have no path.
    if (v) {
      block.any = true;
    } else if (single && !block.any) {
      for (const char* c = begin; c + 2 < eol; ++c)
        if (c[0] == ' ' && c[1] == '=' && c[2] == ' ') {
          block.any = true;
          break;
        }
    }
  }
  flush();
  return entries;
}

}  // namespace

std::vector<ArchiveEntry> SevenZipEngine::parseListing(const QByteArray& out, ArchiveFormat format,
                                                       const QString& archivePath) {
  if (format.isSingleFile()) return parseBlocks(out, true, ArchiveFormat::baseName(archivePath));
  // A long listing is parsed in pieces of whole blocks at once.
  std::vector<std::vector<ArchiveEntry>> pieces = LongListings::parseEach<std::vector<ArchiveEntry>>(
      LongListings::split(out, "\n\n", LongListings::piecesFor(out)),
      [](QByteArrayView text) { return parseBlocks(text, false, QString()); });
  if (pieces.size() == 1) return std::move(pieces.front());
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  if (const ListingLimits limits = ListingLimits::current(); qint64(total) > limits.maxEntries)
    limits.tooManyEntries(QStringLiteral("7-Zip"));
  std::vector<ArchiveEntry> entries;
  entries.reserve(total);
  for (auto& piece : pieces)
    entries.insert(entries.end(), std::make_move_iterator(piece.begin()),
                   std::make_move_iterator(piece.end()));
  return entries;
}

// ---- Reading -------------------------------------------------------------

std::vector<ArchiveEntry> SevenZipEngine::listWith(const QString& tool, const ArchiveRef& ref,
                                                   const QStringList& names, Job& job) const {
  const Secret secret = readingSecret(ref.password);
  QStringList args = {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
                      QStringLiteral("-sccUTF-8"), QStringLiteral("-spd")};
  args += secret.switches;
  args << QStringLiteral("--") << ref.url;
  args += names;
  const Run::Output out = run(tool, args, std::nullopt, Run::Sink::capture(), job, secret.input);
  try {
    judge(out, ref.password);
  } catch (const ArchiveError& e) {
    // 7-Zip found the archive's headers damaged (it says so only without
    // -ba) but listed what it could read, from the entries' own headers:
    // that goes with the error, for a listing that says it is not whole.
    if (!e.triesNextEngine() || ref.password) throw;
    std::vector<ArchiveEntry> listed = parseListing(out.out, ref.format, ref.url);
    if (listed.empty()) throw;
    const ArchiveError damage =
        e.isDamage() ? e
                     : ArchiveError::damaged(ArchiveError::Damage::structure, e.description()).withDetails(e.details());
    throw damage.withListing(std::move(listed));
  }
  return parseListing(out.out, ref.format, ref.url);
}

std::vector<ArchiveEntry> SevenZipEngine::list(const ArchiveRef& ref, Job& job) const {
  return listWith(requireTool(), ref, {}, job);
}

void SevenZipEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                             const QString& destination, Job& job) const {
  QStringList names;
  if (entries) {
    names = CLT::toolNames(*entries);
    // An empty list would unpack everything (and 7-Zip refuses it).
    if (names.isEmpty()) return;
    for (const ArchiveEntry& e : *entries)
      if (!e.synthesized && hasParentComponent(e.path)) throw ArchiveError::unsafePath(e.path);
  }
  const QString tool = requireTool();
  const Secret secret = readingSecret(ref.password);
  // 7-Zip puts the archive's name in place of a "*" of its -o folder: it
  // unpacks into the folder it runs in instead.
  const QStringList head = {QStringLiteral("x"),         QStringLiteral("-y"),        QStringLiteral("-bd"),
                            QStringLiteral("-sccUTF-8"), QStringLiteral("-scsUTF-8"), QStringLiteral("-spd")};
  if (!entries) {
    QStringList args = head + secret.switches;
    args << QStringLiteral("--") << ref.url;
    judge(run(tool, args, destination, Run::Sink::capture(), job, secret.input), ref.password);
    return;
  }
  runNamed(tool, head, ref.url, names, destination, job, secret, ref.password, {});
}

QByteArray SevenZipEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  const QString tool = requireTool();
  const Secret secret = readingSecret(ref.password);
  const QString name = entry.raw.value_or(entry.path);
  QStringList args = {QStringLiteral("e"), QStringLiteral("-so"), QStringLiteral("-bd"),
                      QStringLiteral("-sccUTF-8"), QStringLiteral("-spd")};
  args += secret.switches;
  args << QStringLiteral("--") << ref.url;
  // The one file of a GZ, BZ2 or XZ needs no name (and may have none).
  const bool single = ref.format.isSingleFile();
  if (!single) args << name;
  // Never more than the listing gives as its size; the size of a GZ, BZ2 or
  // XZ stream is only a guess (gzip keeps it modulo 4 GiB).
  const std::optional<qint64> limit = single ? std::nullopt : entry.size;
  const Run::Output out = run(tool, args, std::nullopt, Run::Sink::capture(), job, secret.input, limit);
  if (out.outputCut) throw ArchiveError::oversized(entry.path, *limit);
  judge(out, ref.password);
  if (out.out.isEmpty() && !single) {
    // A name the archive does not hold gives nothing, and status 0 too.
    bool present = false;
    for (const ArchiveEntry& e : listWith(tool, ref, {name}, job))
      if (!e.isDirectory && (e.raw == name || e.path == entry.path)) present = true;
    if (!present) throw ArchiveError::notFound(entry.path);
  }
  return out.out;
}

void SevenZipEngine::test(const ArchiveRef& ref, Job& job) const {
  const QString tool = requireTool();
  const Secret secret = readingSecret(ref.password);
  QStringList args = {QStringLiteral("t"), QStringLiteral("-bd")};
  args += secret.switches;
  args << QStringLiteral("--") << ref.url;
  judge(run(tool, args, std::nullopt, Run::Sink::capture(), job, secret.input), ref.password);
}

// ---- Writing -------------------------------------------------------------

void SevenZipEngine::checkWriting(ArchiveFormat format, const CreateOptions& options,
                                  std::optional<qint64> inputBytes) const {
  if (format == F::tar) return;
  if (const std::optional<QString> why = SevenZipMemory::refusal(
          format, options.level, inputBytes, lookup().version, RunLimits::forRun().memoryBytes))
    throw ArchiveError::ceilingReached(*why);
}

void SevenZipEngine::create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                            const CreateOptions& options, Job& job) const {
  if (format.isSingleFile() && inputs.size() != 1)
    throw ArchiveError::unsupported(format.displayName() + QStringLiteral(" holds exactly one file."));
  createArguments(format, options);  // its refusals come before anything is done
  const bool hasPassword = options.password && !options.password->isEmpty();
  // 7-Zip reads the password up to the first line break: such a password
  // would be cut short without a word.
  if (hasPassword && hasLineBreak(*options.password))
    throw ArchiveError::unsupported(QStringLiteral("7-Zip cannot take a password with a line break."));
  const QString tool = requireTool();
  const bool split = options.splitMB > 0 && (format == F::zip || format == F::sevenZip);

  // No names pack the whole folder 7-Zip runs in: no inputs run in an empty
  // one, which makes an empty archive.
  const Inputs in = inputs.isEmpty() ? emptyInputs() : prepareInputs(inputs, {}, options.leaveOutJunk, job);
  CreateOptions effective = options;
  if (in.junkLeftOut) effective.leaveOutJunk = false;
  QStringList args = {QStringLiteral("a")};
  args += createArguments(format, effective);
  if (split) args << QStringLiteral("-v") + QString::number(options.splitMB) + QStringLiteral("m");
  args << QStringLiteral("--") << target;
  args += in.names;

  auto removeOutput = [&] {
    removeFileAt(target);
    if (split)
      for (const QString& part : Splitter::partsWritten(target)) removeFileAt(part);
  };
  // 7-Zip would add to an archive already there instead of making a new one.
  removeOutput();
  Run::Output out;
  try {
    out = runPacking(tool, args, in.workingDir, job, creatingInput(options, std::nullopt));
  } catch (...) {
    removeOutput();
    if (in.stage) removeQuietly(*in.stage);
    throw;
  }
  if (in.stage) removeQuietly(*in.stage);
  if (out.status != 0) {
    removeOutput();
    throw toolError(kTool, hasPassword ? withoutPrompts(out) : out, std::nullopt);
  }
}

bool SevenZipEngine::edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
                          const CreateOptions& options, Job& job) const {
  const ArchiveFormat format = ref.format;
  if ((format != F::zip && format != F::sevenZip && format != F::tar) || !ref.volumes.isEmpty()) return false;
  CLT::workingCopy(ref.url, output);
  const QString tool = requireTool();
  if (operations.empty()) return true;

  std::optional<mode_t> mode;
  struct stat st;
  if (::stat(QFile::encodeName(ref.url).constData(), &st) == 0) mode = st.st_mode & 07777;
  const ArchiveRef current{output, format, {}, ref.password};
  const Secret secret = writingSecret(ref.password);
  const auto keep = [&] { keepMode(output, mode); };

  for (const EditOp& op : operations) {
    job.checkCancelled();
    switch (op.kind) {
      case EditOp::Kind::add: {
        if (op.items.isEmpty()) break;  // no names would add the whole stage
        createArguments(format, options);
        const Inputs in = prepareInputs(op.items, op.path, options.leaveOutJunk, job);
        CreateOptions effective = options;
        if (in.junkLeftOut) effective.leaveOutJunk = false;
        QStringList args = {QStringLiteral("a")};
        args += createArguments(format, effective);
        args << QStringLiteral("--") << output;
        args += in.names;
        const auto input = creatingInput(options, ref.password);
        Run::Output out;
        try {
          out = runPacking(tool, args, in.workingDir, job, input);
        } catch (...) {
          if (in.stage) removeQuietly(*in.stage);
          throw;
        }
        if (in.stage) removeQuietly(*in.stage);
        judge(input ? withoutPrompts(out) : out, ref.password);
        keep();
        break;
      }
      case EditOp::Kind::newFolder: {
        const QString folder = archiveFolder(op.path);
        if (folder.isEmpty()) break;
        const std::optional<QString> path = folder;
        QStringList args = {QStringLiteral("a")};
        args += createArguments(format, options);
        const QString stage = CLT::stageEmptyFolder(*path);
        args << QStringLiteral("--") << output
             << (path->contains('/') ? *path : QStringLiteral("./") + *path);
        const auto input = creatingInput(options, ref.password);
        Run::Output out;
        try {
          out = runPacking(tool, args, stage, job, input);
        } catch (...) {
          removeQuietly(stage);
          throw;
        }
        removeQuietly(stage);
        judge(input ? withoutPrompts(out) : out, ref.password);
        keep();
        break;
      }
      case EditOp::Kind::remove: {
        if (op.items.isEmpty()) break;
        const QStringList names =
            CLT::toolNames(CLT::entriesNamed(listWith(tool, current, {}, job), op.items));
        if (names.isEmpty()) break;
        // The names as stored, matched as they are (-spf): without it 7-Zip
        // drops a leading "./" or "/" from the name it is given, and a
        // stored "./a.txt" (bsdtar's) is never matched. Deleting from a
        // solid block packs the rest of it again: its progress shows (-bsp1).
        const QStringList head = {QStringLiteral("d"),         QStringLiteral("-bsp1"),
                                  QStringLiteral("-sccUTF-8"), QStringLiteral("-scsUTF-8"),
                                  QStringLiteral("-spd"),      QStringLiteral("-spf"),
                                  QStringLiteral("-sae")};
        runNamed(tool, head, output, names, std::nullopt, job, secret, ref.password, keep, true);
        break;
      }
      case EditOp::Kind::rename: {
        const QString& from = op.path;
        QStringList pairs;
        for (const ArchiveEntry& e : listWith(tool, current, {}, job)) {
          if (!from.isEmpty() && e.path != from && !e.path.startsWith(from + '/')) continue;
          pairs << e.raw.value_or(e.path) << op.to + e.path.mid(from.size());
        }
        if (pairs.isEmpty()) break;
        for (const QStringList& chunk : chunked(pairs, 2)) {
          QStringList args = {QStringLiteral("rn"), QStringLiteral("-bd"), QStringLiteral("-sccUTF-8"),
                              QStringLiteral("-spd"), QStringLiteral("-sae")};
          args += secret.switches;
          args << QStringLiteral("--") << output;
          args += chunk;
          judge(run(tool, args, std::nullopt, Run::Sink::capture(), job, secret.input), ref.password);
          keep();
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace tarnwell
