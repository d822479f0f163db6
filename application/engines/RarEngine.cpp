#include "engines/RarEngine.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>

#include "engines/commandline/CommandLineTools.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/ListingLimits.h"
#include "model/Prefs.h"
#include "model/Splitter.h"
#include "model/ToolFailure.h"
#include "model/WorkFolders.h"
#include "platform/PlatformText.h"

namespace tarnwell {

namespace {
using F = ArchiveFormat;
namespace CLT = CommandLineTools;

// The most bytes of input names one run of rar takes on its command line,
// well below the system's limit for arguments and environment together.
constexpr qsizetype kArgumentBudget = 256 * 1024;

ArchiveError unrarMissing() {
  return ArchiveError::toolMissing(
      QStringLiteral("unrar is not installed. Get it at https://www.rarlab.com/download.htm."));
}

ArchiveError rarMissing() {
  return ArchiveError::toolMissing(QStringLiteral("rar is not installed. To get it, ") +
                                   platformText::rarDownloadNote());
}

bool isExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

std::optional<QString> executableIn(const QString& folder, const QString& name) {
  const QString path = folder + QLatin1Char('/') + name;
  if (isExecutableFile(path)) return path;
  return std::nullopt;
}

bool hasWildcard(const QString& name) {
  return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

bool hasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

bool isBlank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool exists(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString absolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The password switch of reading commands and the bytes for the tool's
// standard input. unrar cannot take an empty password, so "" reads as none.
struct Secret {
  QString option;
  std::optional<QByteArray> input;
};

Secret readingSecret(const std::optional<QString>& password, const QString& tool) {
  if (!password || password->isEmpty()) return {QStringLiteral("-p-"), std::nullopt};
  if (hasLineBreak(*password))
    throw ArchiveError::unsupported(tool +
                                    QStringLiteral(" cannot take a password that holds a line break."));
  return {QStringLiteral("-p"), (*password + QLatin1Char('\n')).toUtf8()};
}

// The password switch of the commands that write the archive they open
// (delete, rename): none at all for an archive without a password. rar
// takes "-p-" for the password "-", and repacking a solid archive would put
// it on every file that follows. Asked for all the same, rar meets the end
// of its standard input and says so.
Secret editingSecret(const std::optional<QString>& password) {
  if (!password || password->isEmpty()) return {};
  return readingSecret(password, QStringLiteral("rar"));
}

// The switch, when there is one.
QStringList switchOf(const Secret& secret) {
  return secret.option.isEmpty() ? QStringList() : QStringList{secret.option};
}

bool hasMakingPassword(const CreateOptions& options) {
  return options.password && !options.password->isEmpty();
}

// rar asks for a new password twice when it reads it from a terminal; the
// second line is there should it ask again here.
std::optional<QByteArray> makingInput(const CreateOptions& options) {
  if (!hasMakingPassword(options)) return std::nullopt;
  if (hasLineBreak(*options.password))
    throw ArchiveError::unsupported(QStringLiteral("rar cannot take a password that holds a line break."));
  const QByteArray line = (*options.password + QLatin1Char('\n')).toUtf8();
  return line + line;
}

// A refused run of rar or unrar as the error the user sees. Status 11 is
// RARLAB's "wrong password" whatever the tool printed.
ArchiveError rarFailure(const QString& tool, const Run::Output& output,
                        const std::optional<QString>& password) {
  if (output.status == 11) return password ? ArchiveError::wrongPassword() : ArchiveError::needsPassword();
  return toolError(tool, output, password);
}

Run::Output runTool(const QString& tool, const QStringList& args, const std::optional<QString>& workingDir,
                    Job& job, const std::optional<QByteArray>& input,
                    std::optional<qint64> maxOutput = std::nullopt) {
  Run::Options options;
  options.input = input;
  options.maxOutput = maxOutput;
  return Run::run(tool, args, workingDir, Run::Sink::capture(), &job, options);
}

void removeQuietly(const QString& path) {
  try {
    removeOwnItem(path);
  } catch (...) {
  }
}

// Removes the listed scratch folders when it goes, whatever happened.
struct Scratch {
  QStringList folders;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    for (const QString& f : folders) removeQuietly(f);
  }
};

// A pattern that matches at least the entry `name` when given in a list
// file: the characters a list line cannot hold (line breaks, blanks at the
// end, which rar trims) become "?".
QString supersetPattern(const QString& name) {
  QString pattern = name;
  for (QChar& c : pattern)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char('?');
  for (qsizetype i = pattern.size() - 1; i >= 0 && isBlank(pattern[i]); --i) pattern[i] = QLatin1Char('?');
  return pattern;
}

// Makes the folders of `relative` below `root`, one component at a time; a
// component that exists as anything but a real folder (a symbolic link
// above all) would lead elsewhere, so the entry is refused.
void makeFoldersBelow(const QString& root, const QString& relative, const QString& entryPath) {
  QString current = root;
  for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    current += QLatin1Char('/') + part;
    const QByteArray native = QFile::encodeName(current);
    struct stat st;
    if (::lstat(native.constData(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw ArchiveError::unsafePath(entryPath);
      continue;
    }
    if (::mkdir(native.constData(), 0755) != 0 && errno != EEXIST)
      throw FileSystemError::fromErrno(current, QStringLiteral("make the folder"));
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw ArchiveError::unsafePath(entryPath);
  }
}

// The unpacked item of `entry` in `work` (none when the tool left it out)
// after checking that no component on the way is a symbolic link.
std::optional<QString> unpackedItem(const QString& work, const ArchiveEntry& entry) {
  if (hasParentComponent(entry.path)) throw ArchiveError::unsafePath(entry.path);
  QString current = work;
  const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    current += QLatin1Char('/') + parts[i];
    struct stat st;
    if (::lstat(QFile::encodeName(current).constData(), &st) != 0) return std::nullopt;
    if (i + 1 < parts.size() && !S_ISDIR(st.st_mode)) return std::nullopt;
  }
  return current;
}

// Moves the wanted entries from a work folder the tool unpacked into to the
// destination: folders are made, files and links are moved (replacing a
// file or link of the same name, as the tool does).
void takeWanted(const QString& work, const std::vector<ArchiveEntry>& entries, const QString& destination,
                Job& job) {
  for (const ArchiveEntry& entry : entries) {
    if (entry.synthesized) continue;
    job.checkCancelled();
    const std::optional<QString> from = unpackedItem(work, entry);
    if (!from) continue;
    struct stat st;
    if (::lstat(QFile::encodeName(*from).constData(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      makeFoldersBelow(destination, entry.path, entry.path);
      continue;
    }
    makeFoldersBelow(destination, entryParentPath(entry.path), entry.path);
    const QString to = destination + QLatin1Char('/') + entry.path;
    struct stat there;
    if (::lstat(QFile::encodeName(to).constData(), &there) == 0) {
      if (S_ISDIR(there.st_mode)) throw FileSystemError(to, EISDIR, QStringLiteral("unpack to"));
      removeItem(to);
    }
    moveItem(*from, to);
  }
}

// Reads a regular file without following a symbolic link at its own place.
std::optional<QByteArray> readRegularFile(const QString& path) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

// The old and new names that rename the entries `named` (those at `from`
// and below it): rar renames a folder together with everything below it,
// so each stored name of `from` itself ("d", "./d") goes once, to `to`; an
// entry whose stored name does not end in its path below `from` goes on its
// own.
QStringList renamePairs(const std::vector<ArchiveEntry>& named, const QString& from, const QString& to) {
  QStringList pairs;
  QSet<QString> seen;
  const auto pair = [&](const QString& old, const QString& renamed) {
    if (seen.contains(old)) return;
    seen.insert(old);
    pairs << old << renamed;
  };
  for (const ArchiveEntry& e : named) {
    const QString raw = e.raw.value_or(e.path);
    const QString below = e.path.mid(from.size());
    if (e.path == from)
      pair(raw, to);
    else if (raw.endsWith(below) && raw.size() > below.size())
      pair(raw.left(raw.size() - below.size()), to);
    else
      pair(raw, to + below);
  }
  return pairs;
}

// ---- Inputs of create and add ---------------------------------------------

// One run of rar: its working folder and the names to hand it.
struct InputRun {
  QString folder;
  QStringList names;
  // "./*" in a stage: every item there, with everything below it.
  bool wholeStage = false;
  // Pass the Mac-extra exclusions (a stage has had its extras taken out).
  bool exclusions = true;
};

struct InputPlan {
  std::vector<InputRun> runs;
};

// How the inputs reach rar. Inputs that share a parent folder run there as
// "./name", links kept as links. rar reads "*" and "?" in a name as
// wildcards, and its exclusions would also drop a Mac extra the user chose
// directly: such inputs are copied (links as links) into a stage and packed
// from there whole. When one run is required (split volumes) and the inputs
// need more than one, they all go into the stage.
InputPlan planInputs(const QStringList& inputs, bool leaveOutJunk, bool oneRun, Scratch& scratch) {
  struct Group {
    QString folder;
    QStringList names;
  };
  std::vector<Group> groups;
  QStringList copies;
  QSet<QString> seen;
  for (const QString& input : inputs) {
    const QString full = absolute(input);
    const QFileInfo info(full);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
      throw ArchiveError::failed(QStringLiteral("rar cannot pack “") + input +
                                 QStringLiteral("” under a name of its own."));
    if (seen.contains(name))
      throw ArchiveError::failed(QStringLiteral("Two items named “") + name +
                                 QStringLiteral("” cannot both go in the same folder of the archive."));
    seen.insert(name);
    if (hasWildcard(name) || (leaveOutJunk && isMacJunkName(name))) {
      copies.append(full);
      continue;
    }
    const QString folder = info.path();
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.folder == folder; });
    if (it == groups.end()) {
      groups.push_back({folder, {}});
      it = groups.end() - 1;
    }
    it->names.append(QStringLiteral("./") + name);
  }

  InputPlan plan;
  for (const Group& group : groups) {
    InputRun run{group.folder, {}, false, true};
    qsizetype bytes = 0;
    for (const QString& name : group.names) {
      const qsizetype size = name.toUtf8().size() + 1;
      if (!run.names.isEmpty() && bytes + size > kArgumentBudget) {
        plan.runs.push_back(run);
        run.names.clear();
        bytes = 0;
      }
      run.names.append(name);
      bytes += size;
    }
    if (!run.names.isEmpty()) plan.runs.push_back(run);
  }
  if (oneRun && plan.runs.size() + (copies.isEmpty() ? 0 : 1) > 1) {
    plan.runs.clear();
    copies.clear();
    for (const QString& input : inputs) copies.append(absolute(input));
  }
  if (!copies.isEmpty()) {
    qint64 needed = 0;
    for (const QString& from : copies) needed += sizeOnDisk(from);
    const QString stage = makeWorkFolder(QStringLiteral("stage"));
    scratch.folders.append(stage);
    ensureFreeSpace(needed, stage);
    for (const QString& from : copies) {
      const QString to = stage + QLatin1Char('/') + QFileInfo(from).fileName();
      copyItem(from, to);
      if (leaveOutJunk && QFileInfo(to).isDir() && !QFileInfo(to).isSymLink()) removeMacJunk(to);
    }
    plan.runs.push_back({stage, {QStringLiteral("./*")}, true, false});
  }
  return plan;
}

QStringList exclusionArguments() {
  QStringList args;
  for (const QString& pattern : CLT::junkPatterns()) args.append(QStringLiteral("-x*/") + pattern);
  return args;
}

// Where rar writes the new archive before it takes the old one's place: in
// the archive's own folder (rar's default is its working folder, which is
// the folder of the files it packs), so that whatever a killed rar leaves
// lies beside the archive it wrote, where the caller sweeps.
QString workFolderSwitch(const QString& archive) {
  return QStringLiteral("-w") + QFileInfo(archive).absolutePath();
}

// Runs rar once per planned run, adding to `archive` (which the first run
// makes when it is not there yet).
void addInputs(const QString& rar, const QString& archive, const InputPlan& plan,
               const CreateOptions& options, const QStringList& extra, const std::optional<QString>& password,
               Job& job) {
  CreateOptions plain = options;
  plain.leaveOutJunk = false;
  const QStringList withExclusions = RarEngine::createArguments(options);
  const QStringList without = RarEngine::createArguments(plain);
  const std::optional<QByteArray> input = makingInput(options);
  for (const InputRun& run : plan.runs) {
    QStringList args = run.exclusions ? withExclusions : without;
    if (run.wholeStage) args.append(QStringLiteral("-r"));
    args += extra;
    args << workFolderSwitch(archive) << QStringLiteral("--") << archive;
    args += run.names;
    const Run::Output out = runTool(rar, args, run.folder, job, input);
    if (out.status != 0) throw rarFailure(QStringLiteral("rar"), out, password);
  }
}

// ---- Listing ---------------------------------------------------------------

QStringView trimmed(QStringView s) {
  qsizetype start = 0;
  qsizetype end = s.size();
  while (start < end && (isBlank(s[start]) || s[start] == QLatin1Char('\r'))) ++start;
  while (end > start && (isBlank(s[end - 1]) || s[end - 1] == QLatin1Char('\r'))) --end;
  return s.mid(start, end - start);
}

bool isBlankByte(char c) {
  return c == ' ' || c == '\t';
}

QByteArrayView trimmedBytes(QByteArrayView s) {
  qsizetype start = 0;
  qsizetype end = s.size();
  while (start < end && (isBlankByte(s[start]) || s[start] == '\r')) ++start;
  while (end > start && (isBlankByte(s[end - 1]) || s[end - 1] == '\r')) --end;
  return s.sliced(start, end - start);
}

bool twoDigits(QByteArrayView s, qsizetype at, int& value) {
  const char a = s[at];
  const char b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = (a - '0') * 10 + (b - '0');
  return true;
}

std::optional<qint64> decimal(QByteArrayView s) {
  if (s.isEmpty() || s.size() > 18) return std::nullopt;
  qint64 value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Local times read in one listing. Turning a local time into an instant
// costs the C library a look at the time zone file each time, so the offset
// from UTC is worked out once per hour of local time and reused: offsets
// change only on whole hours.
class LocalTimes {
public:
  // "yyyy-MM-dd HH:mm:ss" at the start of `s`, in local time (kept as that
  // wall-clock time with the local offset from UTC of the moment).
  std::optional<QDateTime> read(QByteArrayView s) {
    if (s.size() < 19) return std::nullopt;
    int century = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!twoDigits(s, 0, century) || !twoDigits(s, 2, year) || s[4] != '-' || !twoDigits(s, 5, month) ||
        s[7] != '-' || !twoDigits(s, 8, day) || s[10] != ' ' || !twoDigits(s, 11, hour) || s[13] != ':' ||
        !twoDigits(s, 14, minute) || s[16] != ':' || !twoDigits(s, 17, second))
      return std::nullopt;
    const QDate date(century * 100 + year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const qint64 key = date.toJulianDay() * 24 + hour;
    auto it = offsets_.constFind(key);
    if (it == offsets_.constEnd()) it = offsets_.insert(key, QDateTime(date, time).offsetFromUtc());
    return QDateTime(date, time, Qt::OffsetFromUTC, it.value());
  }

private:
  QHash<qint64, int> offsets_;
};

// The fields of one block that make an entry; the views point into the
// listing's text.
struct Block {
  bool hasName = false;
  QByteArrayView name;
  QByteArrayView type;
  std::optional<QByteArrayView> size;
  std::optional<QByteArrayView> packed;
  QByteArrayView flags;
  QByteArrayView ratio;
  std::optional<QByteArrayView> mtime;
  std::optional<QByteArrayView> modified;
};

void flushBlock(Block& block, std::vector<ArchiveEntry>& entries, LocalTimes& times) {
  if (block.hasName) {
    const QString raw = QString::fromUtf8(block.name);
    if (const std::optional<QString> path = normalizeEntryPath(raw)) {
      ArchiveEntry entry(*path);
      entry.raw = raw;
      entry.isDirectory = block.type.startsWith("Director");
      // "Unix symbolic link", "Windows symbolic link", "Windows junction";
      // a "Hard link" is a file like any other.
      entry.isSymlink = block.type.contains("symbolic link") || block.type.contains("junction");
      if (!entry.isDirectory) {
        if (block.size) entry.size = decimal(*block.size);
        if (block.packed) entry.packed = decimal(*block.packed);
      }
      entry.encrypted = block.flags.contains("encrypted");
      if (block.mtime)
        entry.modified = times.read(*block.mtime);
      else if (block.modified)
        entry.modified = times.read(*block.modified);
      // A file that goes on from the volume before ("<->" in the middle,
      // "<--" at its end) is the same entry: only its packed bytes add up.
      const bool continued = block.ratio == "<->" || block.ratio == "<--";
      if (continued && !entries.empty() && entries.back().raw == entry.raw) {
        ArchiveEntry& first = entries.back();
        if (first.packed && entry.packed) first.packed = *first.packed + *entry.packed;
      } else {
        entries.push_back(std::move(entry));
      }
    }
  }
  block = Block();
}

}  // namespace

// ---- Tools -------------------------------------------------------------------

RarEngine::RarEngine(ToolInfo info) : info_(std::move(info)) {}

RarEngine::Tools RarEngine::locate(const std::optional<QString>& customLocation) {
  return locate(customLocation, Run::standardToolPlaces());
}

RarEngine::Tools RarEngine::locate(const std::optional<QString>& customLocation,
                                   const Run::ToolPlaces& places) {
  Tools tools;
  if (customLocation && !customLocation->isEmpty()) {
    const QFileInfo info(*customLocation);
    if (info.isDir()) {
      tools.rar = executableIn(*customLocation, QStringLiteral("rar"));
      tools.unrar = executableIn(*customLocation, QStringLiteral("unrar"));
    } else if (isExecutableFile(*customLocation)) {
      const QString folder = info.absolutePath();
      if (info.fileName().toLower().startsWith(QLatin1String("unrar"))) {
        tools.unrar = *customLocation;
        tools.rar = executableIn(folder, QStringLiteral("rar"));
      } else {
        tools.rar = *customLocation;
        tools.unrar = executableIn(folder, QStringLiteral("unrar"));
      }
    }
  }
  if (!tools.rar) tools.rar = Run::findTool({QStringLiteral("rar")}, std::nullopt, false, places);
  if (!tools.unrar) tools.unrar = Run::findTool({QStringLiteral("unrar")}, std::nullopt, false, places);
  if (!tools.unrar) tools.unrar = tools.rar;
  return tools;
}

std::optional<QString> RarEngine::rarFolder(const std::optional<QString>& customLocation) {
  if (!customLocation || customLocation->isEmpty()) return std::nullopt;
  const QFileInfo info(*customLocation);
  if (!info.exists()) return std::nullopt;
  if (info.isDir()) return *customLocation;
  return info.absolutePath();
}

bool RarEngine::isRarlabTool(const QString& path, bool mustMakeArchives) {
  Run::Output out;
  try {
    out = Run::run(path, {}, std::nullopt, Run::Sink::capture());
  } catch (...) {
    return false;
  }
  const QString text = out.text();
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    const QStringView banner = trimmed(line);
    if (banner.isEmpty()) continue;
    return banner.startsWith(QLatin1String("RAR ")) ||
           (!mustMakeArchives && banner.startsWith(QLatin1String("UNRAR ")));
  }
  return false;
}

RarEngine::Tools RarEngine::tools() const {
  return cache_.get([] {
    const Prefs::StringMap custom = Prefs::shared().customPaths();
    const auto it = custom.constFind(QStringLiteral("rar"));
    const Tools found = locate(it == custom.constEnd() ? std::nullopt : std::optional<QString>(it.value()));
    Tools checked;
    if (found.rar && isRarlabTool(*found.rar, true)) checked.rar = found.rar;
    if (found.unrar) {
      if (found.unrar == found.rar)
        checked.unrar = checked.rar;
      else if (isRarlabTool(*found.unrar, false))
        checked.unrar = found.unrar;
    }
    if (!checked.unrar) checked.unrar = checked.rar;
    return checked;
  });
}

void RarEngine::resetToolCache() const {
  cache_.reset();
}

bool RarEngine::isAvailable() const {
  return tools().unrar.has_value();
}

std::optional<QString> RarEngine::location() const {
  const Tools t = tools();
  QStringList paths;
  if (t.rar) paths.append(*t.rar);
  if (t.unrar) paths.append(*t.unrar);
  paths = CLT::uniqued(paths);
  if (paths.isEmpty()) return std::nullopt;
  return paths.join(QStringLiteral(", "));
}

bool RarEngine::canRead(ArchiveFormat f) const {
  return f == F::rar;
}
bool RarEngine::canWrite(ArchiveFormat f) const {
  return f == F::rar && tools().rar.has_value();
}
bool RarEngine::canEncrypt(ArchiveFormat f) const {
  return f == F::rar;
}
bool RarEngine::canSplit(ArchiveFormat f) const {
  return f == F::rar;
}

// ---- Arguments and names --------------------------------------------------------

QStringList RarEngine::createArguments(const CreateOptions& options) {
  const int method = std::min(5, (std::max(0, options.level) + 1) / 2);
  QStringList args = {QStringLiteral("a"), QStringLiteral("-idq"),
                      QStringLiteral("-m") + QString::number(method), QStringLiteral("-scfl"),
                      QStringLiteral("-ol")};
  if (hasMakingPassword(options))
    args.append(options.encryptNames ? QStringLiteral("-hp") : QStringLiteral("-p"));
  if (options.leaveOutJunk) args += exclusionArguments();
  return args;
}

bool RarEngine::isLiteralName(const QString& name) {
  return !name.isEmpty() && !hasWildcard(name) && !hasLineBreak(name) && !isBlank(name.back());
}

// ---- Listing -----------------------------------------------------------------------

std::vector<ArchiveEntry> RarEngine::parseListing(QByteArrayView utf8) {
  std::vector<ArchiveEntry> entries;
  const ListingLimits limits = ListingLimits::current();
  LocalTimes times;
  Block block;
  qsizetype at = 0;
  const qsizetype size = utf8.size();
  while (at <= size) {
    qsizetype end = utf8.indexOf('\n', at);
    if (end < 0) end = size;
    const QByteArrayView line = utf8.sliced(at, end - at);
    at = end + 1;
    const QByteArrayView content = trimmedBytes(line);
    if (content.isEmpty()) {
      if (block.hasName) flushBlock(block, entries, times);
      continue;
    }
    // Only these keys make an entry; every other line is passed quickly.
    const char first = content[0];
    if (first != 'N' && first != 'T' && first != 'S' && first != 'P' && first != 'F' && first != 'm' &&
        first != 'M' && first != 'R')
      continue;
    const qsizetype colon = content.indexOf(": ");
    if (colon < 0) continue;
    const QByteArrayView key = content.first(colon);
    const QByteArrayView value = content.sliced(colon + 2);
    if (key == "Name") {
      if (block.hasName) flushBlock(block, entries, times);
      limits.checkEntry(qint64(entries.size()), {}, QStringLiteral("rar"));
      if (line.size() > limits.maxNameBytes) limits.nameTooLong(QStringLiteral("rar"));
      // The name as printed: blanks at its end belong to it.
      qsizetype start = 0;
      while (start < line.size() && isBlankByte(line[start])) ++start;
      QByteArrayView name = line.sliced(start + colon + 2);
      if (name.endsWith('\r')) name.chop(1);
      block.name = name;
      block.hasName = true;
    } else if (key == "Type") {
      block.type = value;
    } else if (key == "Size") {
      block.size = value;
    } else if (key == "Packed size") {
      block.packed = value;
    } else if (key == "Flags") {
      block.flags = value;
    } else if (key == "Ratio") {
      block.ratio = value;
    } else if (key == "mtime") {
      block.mtime = value;
    } else if (key == "Modified") {
      block.modified = value;
    }
  }
  flushBlock(block, entries, times);
  return entries;
}

std::vector<ArchiveEntry> RarEngine::listingFromOutput(const Run::Output& output,
                                                       const std::optional<QString>& password) {
  if (output.status != 0) {
    const ArchiveError failure = rarFailure(QStringLiteral("unrar"), output, password);
    // unrar lists the entries it read before the archive broke off (names
    // it could decrypt included): they go with the damage, for a listing
    // that says it may not be whole.
    if (failure.damage() == ArchiveError::Damage::structure) {
      std::vector<ArchiveEntry> listed = parseListing(output.out);
      if (!listed.empty()) throw failure.withListing(std::move(listed));
    }
    throw failure;
  }
  const char* const notRar = "is not RAR archive";
  if (output.out.contains(notRar) || output.err.contains(QLatin1String(notRar))) {
    const QString all = output.err + QLatin1Char('\n') + output.text();
    const qsizetype found = all.indexOf(QLatin1String(notRar));
    const qsizetype start = all.lastIndexOf(QLatin1Char('\n'), found) + 1;
    qsizetype end = all.indexOf(QLatin1Char('\n'), found);
    if (end < 0) end = all.size();
    throw ArchiveError::unsupported(QStringLiteral("unrar: ") +
                                    trimmed(QStringView(all).mid(start, end - start)).toString());
  }
  std::vector<ArchiveEntry> entries = parseListing(output.out);
  if (entries.empty() && !output.out.contains("\nArchive: ") && !output.out.startsWith("Archive: "))
    throw ArchiveError::unsupported(QStringLiteral("unrar: this is not a RAR archive it can read."));
  return entries;
}

std::vector<ArchiveEntry> RarEngine::list(const ArchiveRef& ref, Job& job) const {
  const Tools t = tools();
  if (!t.unrar) throw unrarMissing();
  const Secret secret = readingSecret(ref.password, QStringLiteral("unrar"));
  // -c-: an archive comment is not shown, so no text of it can pass for an
  // entry. -v: every volume of a set is listed, not only the first.
  const Run::Output out =
      runTool(*t.unrar,
              {QStringLiteral("lt"), QStringLiteral("-c-"), QStringLiteral("-v"), QStringLiteral("-scf"),
               secret.option, QStringLiteral("--"), absolute(ref.url)},
              std::nullopt, job, secret.input);
  return listingFromOutput(out, ref.password);
}

// ---- Reading -----------------------------------------------------------------------

void RarEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                        const QString& destination, Job& job) const {
  const Tools t = tools();
  if (!t.unrar) throw unrarMissing();
  const Secret secret = readingSecret(ref.password, QStringLiteral("unrar"));
  QStringList args = {QStringLiteral("x"),    QStringLiteral("-o+"), QStringLiteral("-y"),
                      QStringLiteral("-idq"), QStringLiteral("-c-"), QStringLiteral("-scfl"),
                      secret.option,          QStringLiteral("--"),  absolute(ref.url)};
  const QString target = absolute(destination);
  auto run = [&](QStringList runArgs, const QString& into) {
    runArgs.append(into + QLatin1Char('/'));
    const Run::Output out = runTool(*t.unrar, runArgs, std::nullopt, job, secret.input);
    if (out.status != 0) throw rarFailure(QStringLiteral("unrar"), out, ref.password);
  };
  if (!entries) {
    run(args, target);
    return;
  }
  const QStringList names = CLT::uniqued(CLT::toolNames(*entries));
  if (names.isEmpty()) return;
  if (std::all_of(names.begin(), names.end(), [](const QString& n) { return isLiteralName(n); })) {
    args.append(QLatin1Char('@') + CLT::writeNameList(names));
    run(args, target);
    return;
  }
  // Some name cannot be given literally: unpack what its pattern matches
  // into a work folder and take only the wanted entries from there.
  QStringList patterns;
  for (const QString& name : names) patterns.append(supersetPattern(name));
  Scratch scratch;
  const QString work = makeWorkFolder(QStringLiteral("rar"));
  scratch.folders.append(work);
  args.append(QLatin1Char('@') + CLT::writeNameList(CLT::uniqued(patterns)));
  run(args, work);
  takeWanted(work, *entries, target, job);
}

QByteArray RarEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  const Tools t = tools();
  if (!t.unrar) throw unrarMissing();
  const Secret secret = readingSecret(ref.password, QStringLiteral("unrar"));
  const QString name = entry.raw.value_or(entry.path);
  if (isLiteralName(name)) {
    // -idq rather than -inul: the messages on standard error tell a refused
    // password from a damaged archive; standard output holds only the file.
    const Run::Output out = runTool(*t.unrar,
                                    {QStringLiteral("p"), QStringLiteral("-idq"), QStringLiteral("-c-"),
                                     QStringLiteral("-scfl"), secret.option, QStringLiteral("--"),
                                     absolute(ref.url), QLatin1Char('@') + CLT::writeNameList({name})},
                                    std::nullopt, job, secret.input, entry.size);
    // Never more than the listing gives as its size.
    if (out.outputCut) throw ArchiveError::oversized(entry.path, *entry.size);
    if (out.status == 10) throw ArchiveError::notFound(entry.path);
    if (out.status != 0) throw rarFailure(QStringLiteral("unrar"), out, ref.password);
    // unrar prints nothing for a hard link (its data is the target's): no
    // empty content in place of the real one.
    if (out.out.isEmpty() && entry.size.value_or(0) > 0)
      throw ArchiveError::failed(QStringLiteral("unrar cannot read “") + entry.path +
                                 QStringLiteral("” on its own: its data is kept with another entry."));
    return out.out;
  }
  Scratch scratch;
  const QString work = makeWorkFolder(QStringLiteral("rar"));
  scratch.folders.append(work);
  const Run::Output out = runTool(
      *t.unrar,
      {QStringLiteral("x"), QStringLiteral("-o+"), QStringLiteral("-y"), QStringLiteral("-idq"),
       QStringLiteral("-c-"), QStringLiteral("-scfl"), secret.option, QStringLiteral("--"), absolute(ref.url),
       QLatin1Char('@') + CLT::writeNameList({supersetPattern(name)}), work + QLatin1Char('/')},
      std::nullopt, job, secret.input);
  if (out.status == 10) throw ArchiveError::notFound(entry.path);
  if (out.status != 0) throw rarFailure(QStringLiteral("unrar"), out, ref.password);
  const std::optional<QString> file = unpackedItem(work, entry);
  if (!file) throw ArchiveError::notFound(entry.path);
  if (entry.size && QFileInfo(*file).size() > *entry.size)
    throw ArchiveError::oversized(entry.path, *entry.size);
  const std::optional<QByteArray> bytes = readRegularFile(*file);
  if (!bytes) throw ArchiveError::notFound(entry.path);
  return *bytes;
}

void RarEngine::test(const ArchiveRef& ref, Job& job) const {
  const Tools t = tools();
  if (!t.unrar) throw unrarMissing();
  const Secret secret = readingSecret(ref.password, QStringLiteral("unrar"));
  const Run::Output out = runTool(
      *t.unrar,
      {QStringLiteral("t"), QStringLiteral("-idq"), secret.option, QStringLiteral("--"), absolute(ref.url)},
      std::nullopt, job, secret.input);
  if (out.status != 0) throw rarFailure(QStringLiteral("unrar"), out, ref.password);
}

// ---- Writing -----------------------------------------------------------------------

void RarEngine::create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                       const CreateOptions& options, Job& job) const {
  if (format != F::rar) throw ArchiveError::unsupported(QStringLiteral("rar makes RAR archives only."));
  const Tools t = tools();
  if (!t.rar) throw rarMissing();
  // Without names rar would pack everything in its working folder.
  if (inputs.isEmpty())
    throw ArchiveError::failed(QStringLiteral("rar cannot make an archive without anything in it."));
  makingInput(options);
  const QString archive = absolute(target);
  // rar adds to an archive that is there already: never mix a new archive
  // into an old one.
  if (exists(archive)) throw FileSystemError(archive, EEXIST, QStringLiteral("make the archive"));
  const QStringList before = Splitter::partsWritten(archive);
  const bool split = options.splitMB >= 1;

  Scratch scratch;
  try {
    const InputPlan plan = planInputs(inputs, options.leaveOutJunk, split, scratch);
    QStringList extra;
    if (split) extra.append(QStringLiteral("-v") + QString::number(options.splitMB) + QLatin1Char('m'));
    addInputs(*t.rar, archive, plan, options, extra, std::nullopt, job);
  } catch (...) {
    removeQuietly(archive);
    for (const QString& part : Splitter::partsWritten(archive))
      if (!before.contains(part)) removeQuietly(part);
    throw;
  }
}

bool RarEngine::edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
                     const CreateOptions& options, Job& job) const {
  const Tools t = tools();
  if (!t.rar) return false;
  if (!ref.volumes.isEmpty()) return false;
  // rar reads every name as a pattern: a change it cannot name exactly is
  // left to the session's rebuild.
  for (const EditOp& op : operations) {
    switch (op.kind) {
      case EditOp::Kind::remove:
        for (const QString& path : op.items)
          if (!isLiteralName(path)) return false;
        break;
      case EditOp::Kind::rename:
        for (const QString& name : {op.path, op.to})
          if (name.isEmpty() || hasWildcard(name) || name.startsWith(QLatin1Char('@'))) return false;
        break;
      case EditOp::Kind::add:
      case EditOp::Kind::newFolder:
        break;
    }
  }
  const Secret secret = editingSecret(ref.password);
  makingInput(options);
  const QString archive = absolute(output);
  CLT::workingCopy(ref.url, archive);
  // The names as the archive stores them ("./a.txt" where rar was given
  // -ap.), from rar's own listing of the archive as it is by then.
  const auto stored = [&] { return list(ArchiveRef{archive, F::rar, {}, ref.password}, job); };

  for (const EditOp& op : operations) {
    job.checkCancelled();
    switch (op.kind) {
      case EditOp::Kind::add: {
        if (op.items.isEmpty()) break;
        Scratch scratch;
        const InputPlan plan = planInputs(op.items, options.leaveOutJunk, false, scratch);
        QStringList extra;
        if (!op.path.isEmpty()) extra.append(QStringLiteral("-ap") + op.path);
        addInputs(*t.rar, archive, plan, options, extra, ref.password, job);
        break;
      }
      case EditOp::Kind::newFolder: {
        Scratch scratch;
        const QString stage = CLT::stageEmptyFolder(op.path);
        scratch.folders.append(stage);
        InputPlan plan;
        if (hasWildcard(op.path))
          plan.runs.push_back({stage, {QStringLiteral("./*")}, true, false});
        else
          plan.runs.push_back({stage, {QStringLiteral("./") + op.path}, false, false});
        addInputs(*t.rar, archive, plan, options, {}, ref.password, job);
        break;
      }
      case EditOp::Kind::remove: {
        if (op.items.isEmpty()) break;
        const QStringList names = CLT::uniqued(CLT::toolNames(CLT::entriesNamed(stored(), op.items)));
        if (names.isEmpty()) break;
        const QStringList args =
            QStringList{QStringLiteral("d"), QStringLiteral("-idq"), QStringLiteral("-scfl")} +
            switchOf(secret) +
            QStringList{workFolderSwitch(archive), QStringLiteral("--"), archive,
                        QLatin1Char('@') + CLT::writeNameList(names)};
        const Run::Output out = runTool(*t.rar, args, std::nullopt, job, secret.input);
        if (out.status != 0) throw rarFailure(QStringLiteral("rar"), out, ref.password);
        // rar removes an archive it has deleted every entry from.
        if (!exists(archive))
          throw ArchiveError::failed(QStringLiteral(
              "rar cannot keep an archive with nothing left in it, so the archive was kept as it was."));
        break;
      }
      case EditOp::Kind::rename: {
        const QStringList pairs = renamePairs(CLT::entriesNamed(stored(), {op.path}), op.path, op.to);
        if (pairs.isEmpty()) break;
        const QStringList args =
            QStringList{QStringLiteral("rn"), QStringLiteral("-idq")} + switchOf(secret) +
            QStringList{workFolderSwitch(archive), QStringLiteral("--"), archive} + pairs;
        const Run::Output out = runTool(*t.rar, args, std::nullopt, job, secret.input);
        if (out.status != 0) throw rarFailure(QStringLiteral("rar"), out, ref.password);
        break;
      }
    }
  }
  return true;
}

}  // namespace tarnwell
