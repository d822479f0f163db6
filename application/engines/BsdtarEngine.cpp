#include "engines/BsdtarEngine.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTimeZone>
#include <algorithm>
#include <array>

#include "engines/Engines.h"
#include "engines/commandline/CommandLineTools.h"
#include "engines/commandline/LongListings.h"
#include "formats/zip/ZipWholeness.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/ListingLimits.h"
#include "model/NativeNames.h"
#include "model/Run.h"
#include "model/ToolFailure.h"

namespace tarnwell {

namespace {
using F = ArchiveFormat;
namespace CLT = CommandLineTools;

const QString kTool = QStringLiteral("bsdtar");

// ---- Reading runs ----------------------------------------------------------

// Every reading run gets a terminal of its own. bsdtar asks for a ZIP
// passphrase there; the runner types the archive's password once and ends
// bsdtar at the prompt after that, or at the first prompt when there is no
// password. Without this a missing or wrong passphrase makes bsdtar ask
// ten thousand times per encrypted entry.
Run::Output runReading(const QString& exe, const QStringList& args, const Run::Sink& sink,
                       const ArchiveRef& ref, Job& job, std::optional<qint64> maxOutput = std::nullopt) {
  Run::Options options;
  options.terminalPassword = ref.password.value_or(QString());
  options.maxTerminalAnswers = ref.password ? 1 : 0;
  options.maxOutput = maxOutput;
  return Run::run(exe, args, std::nullopt, sink, &job, options);
}

// The entry named by a line "bsdtar: <path>: Path contains '..'" (or the
// same without the "bsdtar: " in front), if there is one.
std::optional<QString> refusedDotDotPath(const QString& err) {
  static const QString marker = QStringLiteral(": Path contains '..'");
  for (const QString& line : err.split('\n')) {
    const qsizetype at = line.indexOf(marker);
    if (at < 0) continue;
    QString path = line.left(at);
    if (path.startsWith(QLatin1String("bsdtar: "))) path = path.mid(8);
    return path;
  }
  return std::nullopt;
}

// bsdtar passes over an entry whose name is empty, says so and ends with
// status 1: of a ZIP whose directory holds as many empty names, that is
// all it passed over, and nothing was lost (such a record holds no path).
bool skippedOnlyEmptyNames(const Run::Output& out, const std::optional<ArchiveRef>& ref) {
  if (out.status != 1 || !ref || ref->format != F::zip || !ref->volumes.isEmpty()) return false;
  qint64 skipped = 0;
  for (const QString& line : out.err.split('\n', Qt::SkipEmptyParts)) {
    if (line.trimmed() ==
        QLatin1String("bsdtar: Archive entry has empty or unreadable filename ... skipping."))
      ++skipped;
    else if (line.trimmed() != QLatin1String("bsdtar: Error exit delayed from previous errors."))
      return false;
  }
  if (skipped == 0) return false;
  const std::optional<ZipWholeness::Directory> directory = ZipWholeness::check(ref->url);
  return directory && directory->problem.isEmpty() && directory->emptyNames == skipped;
}

// Throws the error of a reading run that did not end well.
void judgeReading(const Run::Output& out, const std::optional<QString>& password,
                  const std::optional<ArchiveRef>& ref = std::nullopt) {
  if (out.endedAtPrompt) {
    if (password) throw ArchiveError::wrongPassword();
    throw ArchiveError::needsPassword();
  }
  // A TAR header that fails its checksum: bsdtar says so, looks for the
  // next header and may end well, one entry short.
  if (out.err.contains(QLatin1String("Damaged tar archive"))) {
    using D = ArchiveError::Damage;
    throw ArchiveError::damaged(D::structure, ArchiveError::damageSentence(D::structure, {}) +
                                                  QStringLiteral("\nbsdtar: Damaged tar archive"));
  }
  if (out.status == 0 || skippedOnlyEmptyNames(out, ref)) return;
  if (const auto path = refusedDotDotPath(out.err)) throw ArchiveError::unsafePath(*path);
  throw toolError(kTool, out, password);
}

// Removes a file or symbolic link at `path`; never a folder. Errors ignored.
void removeFileAt(const QString& path) {
  struct stat st;
  const QByteArray p = QFile::encodeName(path);
  if (::lstat(p.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(p.constData());
}

bool hasLineBreak(const QString& text) {
  return text.contains('\n') || text.contains('\r');
}

// ---- Listing -------------------------------------------------------------

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthNumber(QByteArrayView text) {
  if (text.size() != 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (text == QByteArrayView(kMonths[i], 3)) return i + 1;
  return 0;
}

// A small unsigned decimal number; -1 when the text is not one.
int smallNumber(QByteArrayView text) {
  if (text.isEmpty() || text.size() > 6) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads the dates of the listing in the system's time zone. bsdtar prints
// "Mon d HH:MM" for dates within half a year of its now and "Mon d YYYY"
// for the others. The last text read is kept: an archive's entries often
// share their dates, and each conversion costs.
class DateReader {
public:
  explicit DateReader(const QDateTime& now) : now_(now), zone_(QTimeZone::systemTimeZone()) {}

  std::optional<QDateTime> read(QByteArrayView month, QByteArrayView day, QByteArrayView timeOrYear) {
    if (primed_ && month == lastMonth_ && day == lastDay_ && timeOrYear == lastTime_) return last_;
    last_ = convert(month, day, timeOrYear);
    lastMonth_ = month.toByteArray();
    lastDay_ = day.toByteArray();
    lastTime_ = timeOrYear.toByteArray();
    primed_ = true;
    return last_;
  }

private:
  QDateTime at(const QDate& date, const QTime& time) const {
    return zone_.isValid() ? QDateTime(date, time, zone_) : QDateTime(date, time);
  }

  std::optional<QDateTime> convert(QByteArrayView month, QByteArrayView day,
                                   QByteArrayView timeOrYear) const {
    const int m = monthNumber(month);
    const int d = smallNumber(day);
    if (m == 0 || d < 1 || d > 31) return std::nullopt;
    const qsizetype colon = timeOrYear.indexOf(':');
    if (colon < 0) {
      const int year = smallNumber(timeOrYear);
      const QDate date(year, m, d);
      if (year < 0 || !date.isValid()) return std::nullopt;
      return at(date, QTime(0, 0));
    }
    const int hour = smallNumber(timeOrYear.first(colon));
    const int minute = smallNumber(timeOrYear.sliced(colon + 1));
    const QTime time(hour, minute);
    if (hour < 0 || minute < 0 || !time.isValid()) return std::nullopt;
    constexpr qint64 halfYear = qint64(365) * 86400 / 2;
    // The year that puts the date nearest to now: this year, or the one
    // before or after when this year's date lies more than half a year away.
    const int thisYear = now_.date().year();
    std::optional<QDateTime> best;
    qint64 bestDistance = 0;
    for (int year : {thisYear, thisYear - 1, thisYear + 1}) {
      const QDate date(year, m, d);
      if (!date.isValid()) continue;  // 29 February
      const QDateTime candidate = at(date, time);
      const qint64 distance = std::abs(now_.secsTo(candidate));
      if (!best || distance < bestDistance) {
        best = candidate;
        bestDistance = distance;
      }
      if (distance <= halfYear) break;
    }
    return best;
  }

  QDateTime now_;
  QTimeZone zone_;
  bool primed_ = false;
  QByteArray lastMonth_, lastDay_, lastTime_;
  std::optional<QDateTime> last_;
};

}  // namespace

BsdtarEngine::BsdtarEngine(ToolInfo info) : info_(std::move(info)) {}

bool BsdtarEngine::isAvailable() const {
  const QFileInfo file(exe);
  return file.isFile() && file.isExecutable();
}

std::optional<QString> BsdtarEngine::location() const {
  return exe;
}

bool BsdtarEngine::canRead(ArchiveFormat f) const {
  return f != F::arj && f != F::gz && f != F::bz2 && f != F::xz;
}
bool BsdtarEngine::canWrite(ArchiveFormat f) const {
  return f == F::zip || f == F::sevenZip || f == F::tar || f == F::tgz || f == F::tbz2 || f == F::txz ||
         f == F::cpio;
}
bool BsdtarEngine::canEncrypt(ArchiveFormat f) const {
  return f == F::zip;
}
bool BsdtarEngine::canSplit(ArchiveFormat) const {
  return false;
}

QString BsdtarEngine::unescapeName(QByteArrayView text) {
  if (!text.contains('\\')) return NativeNames::decode(text.data(), text.size());
  QByteArray bytes;
  bytes.reserve(text.size());
  auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      bytes += c;
      continue;
    }
    const char next = text[i + 1];
    char value = 0;
    switch (next) {
      case 'a':
        value = '\a';
        break;
      case 'b':
        value = '\b';
        break;
      case 'f':
        value = '\f';
        break;
      case 'n':
        value = '\n';
        break;
      case 'r':
        value = '\r';
        break;
      case 't':
        value = '\t';
        break;
      case 'v':
        value = '\v';
        break;
      case '\\':
        value = '\\';
        break;
      default:
        if (i + 3 < text.size() && isOctal(next) && isOctal(text[i + 2]) && isOctal(text[i + 3])) {
          bytes += char(((next - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
          i += 3;
        } else {
          bytes += c;  // not an escape bsdtar writes: keep it as it is
        }
        continue;
    }
    bytes += value;
    ++i;
  }
  // The bytes as stored: ones that are no UTF-8 are kept.
  return NativeNames::decode(bytes);
}

QString BsdtarEngine::literalPattern(const QString& name) {
  QString result;
  result.reserve(name.size() + 4);
  for (const QChar c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') result += '\\';
    result += c;
  }
  return result;
}

namespace {

// The entries of some whole lines of the listing, and which of them are
// hard links to which paths (by their index among these entries).
struct ListingPiece {
  std::vector<ArchiveEntry> entries;
  std::vector<std::pair<size_t, QString>> hardLinks;
  // Links whose name could end at more than one " -> ": entry, line (both
  // counted within the piece).
  std::vector<std::pair<size_t, size_t>> unclear;
  size_t lines = 0;
};

ListingPiece parseLines(QByteArrayView text, const QDateTime& now) {
  static const QByteArray symlinkMark(" -> ");
  static const QByteArray hardLinkMark(" link to ");
  ListingPiece piece;
  piece.entries.reserve(size_t(text.size() / 64));  // a line takes 60 bytes and more
  const ListingLimits limits = ListingLimits::current();
  DateReader dates(now);
  const qsizetype total = text.size();
  qsizetype pos = 0;
  while (pos < total) {
    qsizetype end = text.indexOf('\n', pos);
    if (end < 0) end = total;
    const QByteArrayView line = text.sliced(pos, end - pos);
    pos = end + 1;
    const size_t lineIndex = piece.lines++;

    // Eight fields separated by runs of spaces, then the name: everything
    // after the one space that ends the eighth field.
    std::array<QByteArrayView, 8> field;
    int count = 0;
    qsizetype i = 0;
    while (count < 8) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      const qsizetype start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      field[count++] = line.sliced(start, i - start);
    }
    if (count < 8 || i + 1 >= line.size()) continue;
    QByteArrayView name = line.sliced(i + 1);

    const QByteArrayView mode = field[0];
    bool symlink = false;
    std::optional<QString> hardLinkTarget;
    bool unclear = false;
    if (mode.startsWith('l')) {
      const qsizetype at = name.indexOf(symlinkMark);
      if (at >= 0) {
        unclear = name.indexOf(symlinkMark, at + symlinkMark.size()) >= 0;
        name = name.first(at);
        symlink = true;
      }
    } else if (mode.startsWith('h')) {
      const qsizetype at = name.indexOf(hardLinkMark);
      if (at >= 0) {
        hardLinkTarget = BsdtarEngine::unescapeName(name.sliced(at + hardLinkMark.size()));
        name = name.first(at);
      }
    }
    const QString raw = BsdtarEngine::unescapeName(name);
    limits.checkEntry(qint64(piece.entries.size()), raw, QStringLiteral("bsdtar"));
    const std::optional<QString> path = normalizeEntryPath(raw);
    if (!path) continue;

    ArchiveEntry entry(*path);
    entry.raw = raw;
    entry.isSymlink = symlink;
    entry.isDirectory = mode.startsWith('d');
    // A hard link's size is printed as 0: it has the size of its target.
    if (!entry.isDirectory && !hardLinkTarget) entry.size = LongListings::decimal64(field[4]);
    entry.modified = dates.read(field[5], field[6], field[7]);
    if (hardLinkTarget) {
      if (const auto target = normalizeEntryPath(*hardLinkTarget))
        piece.hardLinks.emplace_back(piece.entries.size(), *target);
    }
    if (unclear) piece.unclear.emplace_back(piece.entries.size(), lineIndex);
    piece.entries.push_back(std::move(entry));
  }
  return piece;
}

}  // namespace

std::vector<ArchiveEntry> BsdtarEngine::parseListing(const QByteArray& out, const QDateTime& now,
                                                     std::vector<std::pair<size_t, size_t>>* unclear) {
  // A long listing is parsed in pieces of whole lines at once.
  std::vector<ListingPiece> pieces =
      LongListings::parseEach<ListingPiece>(LongListings::split(out, "\n", LongListings::piecesFor(out)),
                                            [&now](QByteArrayView text) { return parseLines(text, now); });
  size_t total = 0;
  for (const ListingPiece& piece : pieces) total += piece.entries.size();
  if (const ListingLimits limits = ListingLimits::current(); qint64(total) > limits.maxEntries)
    limits.tooManyEntries(QStringLiteral("bsdtar"));
  std::vector<ArchiveEntry> entries;
  entries.reserve(total);
  std::vector<std::pair<size_t, QString>> hardLinks;  // entry, its target's path
  size_t lines = 0;
  for (ListingPiece& piece : pieces) {
    for (const auto& [index, target] : piece.hardLinks)
      hardLinks.emplace_back(entries.size() + index, target);
    if (unclear)
      for (const auto& [index, line] : piece.unclear)
        unclear->emplace_back(entries.size() + index, lines + line);
    lines += piece.lines;
    entries.insert(entries.end(), std::make_move_iterator(piece.entries.begin()),
                   std::make_move_iterator(piece.entries.end()));
  }
  if (!hardLinks.empty()) {
    QHash<QString, qint64> sizes;
    for (const ArchiveEntry& e : entries)
      if (e.size) sizes.insert(e.path, *e.size);
    for (const auto& [index, target] : hardLinks) {
      const auto it = sizes.constFind(target);
      if (it != sizes.constEnd()) entries[index].size = *it;
    }
  }
  return entries;
}

QStringList BsdtarEngine::createArguments(ArchiveFormat format, const CreateOptions& options) {
  const bool store = options.level < 1;
  const QString n = QString::number(std::clamp(options.level, 0, 9));
  const bool hasPassword = options.password && !options.password->isEmpty();
  QStringList args;
  switch (format) {
    case F::zip:
      args << QStringLiteral("--format") << QStringLiteral("zip") << QStringLiteral("--option")
           << (store ? QStringLiteral("zip:compression=store")
                     : QStringLiteral("zip:compression-level=") + n);
      break;
    case F::sevenZip:
      if (hasPassword)
        throw ArchiveError::unsupported(
            QStringLiteral("bsdtar cannot put a password on 7z archives. Choose 7-Zip in Settings ▸ Tools."));
      args << QStringLiteral("--format") << QStringLiteral("7zip") << QStringLiteral("--option")
           << (store ? QStringLiteral("7zip:compression=store")
                     : QStringLiteral("7zip:compression-level=") + n);
      break;
    case F::tar:
      args << QStringLiteral("--format") << QStringLiteral("pax");
      break;
    case F::tgz:
      args << QStringLiteral("--format") << QStringLiteral("pax") << QStringLiteral("-z")
           << QStringLiteral("--option") << QStringLiteral("gzip:compression-level=") + n;
      break;
    case F::tbz2:
      args << QStringLiteral("--format") << QStringLiteral("pax") << QStringLiteral("-j")
           << QStringLiteral("--option")
           << QStringLiteral("bzip2:compression-level=") + (store ? QStringLiteral("1") : n);
      break;
    case F::txz:
      args << QStringLiteral("--format") << QStringLiteral("pax") << QStringLiteral("-J")
           << QStringLiteral("--option") << QStringLiteral("xz:compression-level=") + n;
      break;
    case F::cpio:
      args << QStringLiteral("--format") << QStringLiteral("cpio");
      break;
    default:
      throw ArchiveError::unsupported(QStringLiteral("bsdtar cannot make ") + format.displayName() +
                                      QStringLiteral(" archives."));
  }
  if (hasPassword) {
    if (format != F::zip)
      throw ArchiveError::unsupported(format.displayName() +
                                      QStringLiteral(" archives cannot have a password."));
    args << QStringLiteral("--option")
         << (options.zipEncryption == Prefs::ZipEncryption::zipCrypto
                 ? QStringLiteral("zip:encryption=traditional")
                 : QStringLiteral("zip:encryption=aes256"));
  }
  if (options.leaveOutJunk) {
    // Whole names below the inputs, at any depth ("x.DS_Store" stays); an
    // input the user chose stays even when it is a Mac extra itself.
    for (const QString& pattern : CLT::junkPatterns())
      args << QStringLiteral("--exclude") << QStringLiteral("*/") + pattern;
  }
  args << QStringLiteral("--no-mac-metadata");
  // The inputs go in as "./name"; store them as "name" (link targets as
  // they are).
  args << QStringLiteral("-s") << QStringLiteral(",^\\./,,S");
  return args;
}

QStringList BsdtarEngine::parseNames(const QByteArray& out) {
  QStringList names;
  qsizetype pos = 0;
  while (pos < out.size()) {
    qsizetype end = out.indexOf('\n', pos);
    if (end < 0) end = out.size();
    names.append(unescapeName(QByteArrayView(out).sliced(pos, end - pos)));
    pos = end + 1;
  }
  return names;
}

std::vector<ArchiveEntry> BsdtarEngine::list(const ArchiveRef& ref, Job& job) const {
  const Run::Output out = runReading(exe, {QStringLiteral("-tvf"), ref.url}, Run::Sink::capture(), ref, job);
  try {
    judgeReading(out, ref.password, ref);
  } catch (const ArchiveError& e) {
    // An archive that ends early: what bsdtar listed before its end goes
    // with the error, for a listing that says it is not whole.
    if (e.damage() != ArchiveError::Damage::structure) throw;
    std::vector<ArchiveEntry> listed = parseListing(out.out, QDateTime::currentDateTime(), nullptr);
    if (listed.empty()) throw;
    throw e.withListing(std::move(listed));
  }
  std::vector<std::pair<size_t, size_t>> unclear;
  std::vector<ArchiveEntry> entries = parseListing(out.out, QDateTime::currentDateTime(), &unclear);
  if (unclear.empty()) return entries;
  // A link whose name or target holds " -> ": the names alone, line for
  // line, tell where its name ends.
  const Run::Output named = runReading(exe, {QStringLiteral("-tf"), ref.url}, Run::Sink::capture(), ref, job);
  judgeReading(named, ref.password, ref);
  const QStringList names = parseNames(named.out);
  for (const auto& [index, line] : unclear) {
    if (qsizetype(line) >= names.size()) continue;
    const QString& raw = names[qsizetype(line)];
    const std::optional<QString> path = normalizeEntryPath(raw);
    if (!path) continue;
    entries[index].raw = raw;
    entries[index].path = *path;
  }
  return entries;
}

void BsdtarEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                           const QString& destination, Job& job) const {
  QStringList args = {QStringLiteral("-xf"), ref.url, QStringLiteral("-C"), destination};
  // What the archive says of owners, set-id bits, ACLs, extended attributes
  // and file flags is not put on the user's files, whoever runs us (bsdtar
  // keeps it all for root).
  args << QStringLiteral("--no-same-owner") << QStringLiteral("--no-same-permissions")
       << QStringLiteral("--no-acls") << QStringLiteral("--no-xattrs") << QStringLiteral("--no-fflags");
  if (entries) {
    const QStringList names = CLT::toolNames(*entries);
    // An empty list would unpack everything.
    if (names.isEmpty()) return;
    for (const ArchiveEntry& e : *entries)
      if (!e.synthesized && hasParentComponent(e.path)) throw ArchiveError::unsafePath(e.path);
    QStringList patterns;
    patterns.reserve(names.size());
    for (const QString& name : names) patterns.append(literalPattern(name));
    args << QStringLiteral("--null") << QStringLiteral("-T") << CLT::writeNameList(patterns, true);
  }
  const Run::Output out = runReading(exe, args, Run::Sink::discard(), ref, job);
  judgeReading(out, ref.password, ref);
}

QByteArray BsdtarEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  const QString name = entry.raw.value_or(entry.path);
  const Run::Output out =
      runReading(exe, {QStringLiteral("-xOf"), ref.url, QStringLiteral("--"), literalPattern(name)},
                 Run::Sink::capture(), ref, job, entry.size);
  // Never more than the listing gives as its size.
  if (out.outputCut) throw ArchiveError::oversized(entry.path, *entry.size);
  if (out.status != 0 && !out.endedAtPrompt && out.err.contains(QLatin1String("Not found in archive")))
    throw ArchiveError::notFound(entry.path);
  judgeReading(out, ref.password);
  return out.out;
}

void BsdtarEngine::test(const ArchiveRef& ref, Job& job) const {
  if (ref.format == F::rar) {
    Engines::engine(EngineID::libarchive).test(ref, job);
    return;
  }
  const Run::Output out = runReading(exe, {QStringLiteral("-xOf"), ref.url}, Run::Sink::discard(), ref, job);
  judgeReading(out, ref.password, ref);
}

void BsdtarEngine::create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                          const CreateOptions& options, Job& job) const {
  QStringList args = {QStringLiteral("-c"), QStringLiteral("-f"), target};
  args += createArguments(format, options);
  const bool hasPassword = options.password && !options.password->isEmpty();
  // bsdtar reads the passphrase up to the first line break: such a password
  // would be cut short without a word.
  if (hasPassword && hasLineBreak(*options.password))
    throw ArchiveError::unsupported(QStringLiteral("bsdtar cannot take a password with a line break."));
  const QStringList unique = CLT::uniqued(inputs);
  // No inputs make an empty archive (bsdtar refuses a command line without
  // names, not an empty list of them).
  if (unique.isEmpty())
    args << QStringLiteral("--null") << QStringLiteral("-T") << CLT::writeNameList({}, true);
  for (const QString& input : unique) {
    const QString full = QDir::cleanPath(QFileInfo(input).absoluteFilePath());
    const QFileInfo info(full);
    if (info.fileName().isEmpty())
      throw ArchiveError::failed(QStringLiteral("bsdtar cannot pack the whole file system."));
    args << QStringLiteral("-C") << info.path() << QStringLiteral("./") + info.fileName();
  }
  Run::Options runOptions;
  if (hasPassword) runOptions.input = options.password->toUtf8() + '\n';
  Run::Output out;
  try {
    out = Run::run(exe, args, std::nullopt, Run::Sink::discard(), &job, runOptions);
  } catch (...) {
    removeFileAt(target);
    throw;
  }
  if (out.status != 0) {
    removeFileAt(target);
    throw toolError(kTool, out, options.password);
  }
}

bool BsdtarEngine::edit(const ArchiveRef&, const std::vector<EditOp>&, const QString&, const CreateOptions&,
                        Job&) const {
  return false;
}

}  // namespace tarnwell
