#include "engines/UnarEngine.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/ListingLimits.h"
#include "model/Prefs.h"
#include "model/ToolFailure.h"
#include "model/WorkFolders.h"
#include "platform/PlatformText.h"

namespace tarnwell {

namespace {

// The most bytes of indexes one run of unar takes on its command line.
constexpr qsizetype kArgumentBudget = 256 * 1024;

ArchiveError toolsMissing() {
  return ArchiveError::toolMissing(QStringLiteral("The Unarchiver’s unar is not installed. ") +
                                   platformText::unarInstallNote());
}

// unar and lsar would need the password as an argument (-p), which every
// user of the machine can read in the process list.
void refusePassword(const ArchiveRef& ref) {
  if (ref.password)
    throw ArchiveError::unsupported(QStringLiteral(
        "The Unarchiver’s unar and lsar take a password only on their command line, where other users "
        "of this computer could read it, so they are not used for archives with a password."));
}

QString absolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isOne(const QJsonValue& v) {
  return (v.isDouble() && v.toDouble() == 1.0) || (v.isBool() && v.toBool());
}

std::optional<qint64> wholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != double(qint64(d))) return std::nullopt;
  return v.toInteger(qint64(d));
}

std::optional<qint64> number(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  return v.toInteger(qint64(v.toDouble()));
}

bool digits(QStringView s, qsizetype at, qsizetype count, int& value) {
  value = 0;
  for (qsizetype i = at; i < at + count; ++i) {
    if (!s[i].isDigit()) return false;
    value = value * 10 + s[i].digitValue();
  }
  return true;
}

// "yyyy-MM-dd HH:mm:ss Z" read whole, e.g. "2020-01-02 03:04:05 +0100"; the
// offset is honoured.
std::optional<QDateTime> lsarDate(const QString& text) {
  const QStringView s(text);
  if (s.size() != 25) return std::nullopt;
  int year, month, day, hour, minute, second, zone;
  if (!digits(s, 0, 4, year) || s[4] != QLatin1Char('-') || !digits(s, 5, 2, month) ||
      s[7] != QLatin1Char('-') || !digits(s, 8, 2, day) || s[10] != QLatin1Char(' ') ||
      !digits(s, 11, 2, hour) || s[13] != QLatin1Char(':') || !digits(s, 14, 2, minute) ||
      s[16] != QLatin1Char(':') || !digits(s, 17, 2, second) || s[19] != QLatin1Char(' ') ||
      (s[20] != QLatin1Char('+') && s[20] != QLatin1Char('-')) || !digits(s, 21, 4, zone))
    return std::nullopt;
  const QDate date(year, month, day);
  const QTime time(hour, minute, second);
  if (!date.isValid() || !time.isValid() || zone % 100 >= 60) return std::nullopt;
  const int offset = (s[20] == QLatin1Char('-') ? -1 : 1) * ((zone / 100) * 3600 + (zone % 100) * 60);
  return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QString lastLine(const QString& text) {
  const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const QString line = lines[i].trimmed();
    if (!line.isEmpty()) return line;
  }
  return {};
}

Run::Output runTool(const QString& tool, const QStringList& args, Job& job) {
  return Run::run(tool, args, std::nullopt, Run::Sink::capture(), &job);
}

// The unpacked file of `entry` in `work`, read without following a symbolic
// link anywhere on the way; none when it is not there as a regular file.
std::optional<QByteArray> readUnpacked(const QString& work, const ArchiveEntry& entry) {
  if (hasParentComponent(entry.path)) return std::nullopt;
  QString current = work;
  const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    current += QLatin1Char('/') + parts[i];
    struct stat st;
    if (::lstat(QFile::encodeName(current).constData(), &st) != 0) return std::nullopt;
    if (i + 1 < parts.size() ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return std::nullopt;
  }
  QFile file(current);
  if (parts.isEmpty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Never more than the listing gives as its size.
  if (entry.size && file.size() > *entry.size) throw ArchiveError::oversized(entry.path, *entry.size);
  return file.readAll();
}

// A name with a component that is the base64 text of a UTF-8 name with a
// character beyond Latin-1: the way a XAR writer stores such a name, which
// lsar gives undecoded.
bool holdsBase64Name(const QString& name) {
  for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part.size() % 4 != 0) continue;
    const QByteArray text = part.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.toBase64() != text) continue;
    if (!QByteArrayView(decoded.decoded).isValidUtf8()) continue;
    const QString inner = QString::fromUtf8(decoded.decoded);
    if (std::any_of(inner.begin(), inner.end(), [](QChar c) { return c.unicode() > 0xFF; })) return true;
  }
  return false;
}

// A name as lsar gives it that unar would put outside the folder it unpacks
// into: unar reads "\" as "/" and follows ".." (it keeps a name that
// starts at the root inside, but such a name is refused all the same).
bool leadsOutside(const QString& name) {
  if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))) return true;
  const std::optional<QString> path = normalizeEntryPath(name);
  return path && hasParentComponent(*path);
}

}  // namespace

UnarEngine::UnarEngine(ToolInfo info) : info_(std::move(info)) {}

std::optional<UnarEngine::Tools> UnarEngine::tools() const {
  return cache_.get([] {
    std::optional<Tools> found;
    const Prefs::StringMap custom = Prefs::shared().customPaths();
    const auto it = custom.constFind(QStringLiteral("unar"));
    const std::optional<QString> customUnar =
        it == custom.constEnd() || it.value().isEmpty() ? std::nullopt : std::optional<QString>(it.value());
    const std::optional<QString> unar = Run::findTool({QStringLiteral("unar")}, customUnar, false);
    if (unar) {
      const std::optional<QString> customLsar =
          customUnar ? std::optional<QString>(QFileInfo(*customUnar).absolutePath() + QStringLiteral("/lsar"))
                     : std::nullopt;
      const std::optional<QString> lsar = Run::findTool({QStringLiteral("lsar")}, customLsar, false);
      if (lsar) {
        try {
          // Only whether it starts counts; its exit status is not judged.
          Run::run(*unar, {QStringLiteral("-v")}, std::nullopt, Run::Sink::discard());
          found = Tools{*unar, *lsar};
        } catch (...) {
        }
      }
    }
    return found;
  });
}

void UnarEngine::resetToolCache() const {
  cache_.reset();
}

bool UnarEngine::isAvailable() const {
  return tools().has_value();
}

std::optional<QString> UnarEngine::location() const {
  const std::optional<Tools> t = tools();
  if (!t) return std::nullopt;
  return t->unar + QStringLiteral(", ") + t->lsar;
}

bool UnarEngine::canRead(ArchiveFormat) const {
  return true;
}
bool UnarEngine::canWrite(ArchiveFormat) const {
  return false;
}
bool UnarEngine::canEncrypt(ArchiveFormat) const {
  return false;
}
bool UnarEngine::canSplit(ArchiveFormat) const {
  return false;
}

QByteArray UnarEngine::escapeControlBytes(const QByteArray& json) {
  static const char hex[] = "0123456789abcdef";
  QByteArray result;
  bool copying = false;
  bool inString = false;
  bool escaped = false;
  const qsizetype n = json.size();
  const char* data = json.constData();
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (inString && !escaped && c < 0x20) {
      if (!copying) {
        result.reserve(n + 64);
        result.append(data, i);
        copying = true;
      }
      const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      result.append(escape, 6);
      continue;
    }
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    }
    if (copying) result.append(char(c));
  }
  return copying ? result : json;
}

std::vector<ArchiveEntry> UnarEngine::listingFromOutput(const Run::Output& output, const ArchiveRef& ref) {
  QByteArray json = escapeControlBytes(output.out);
  QJsonParseError parseError;
  QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error == QJsonParseError::IllegalUTF8String) {
    json = QString::fromUtf8(json).toUtf8();
    doc = QJsonDocument::fromJson(json, &parseError);
  }
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    throw toolError(QStringLiteral("lsar"), output, ref.password);
  const QJsonObject root = doc.object();
  const QJsonObject properties = root.value(QLatin1String("lsarProperties")).toObject();

  // lsar takes an archive whose name ends in a number for a volume of a set
  // and then reads the first "volume" of that set instead: neither its
  // entries nor its errors are this archive's.
  const QJsonArray volumes = properties.value(QLatin1String("XADVolumes")).toArray();
  if (!volumes.isEmpty()) {
    const QString first = QFileInfo(volumes.first().toString()).fileName();
    QStringList ours = {QFileInfo(ref.url).fileName()};
    for (const QString& part : ref.volumes) ours.append(QFileInfo(part).fileName());
    if (!first.isEmpty() && !ours.contains(first))
      throw ArchiveError::unsupported(
          QStringLiteral("lsar: it read the archive as part of a set that begins with “") + first +
          QStringLiteral("”."));
  }

  const std::optional<qint64> error = wholeNumber(root.value(QLatin1String("lsarError")));
  if (error && *error != 0) {
    if (!ref.password && isOne(properties.value(QLatin1String("XADIsEncrypted"))))
      throw ArchiveError::needsPassword();
    throw toolError(QStringLiteral("lsar"), output, ref.password);
  }
  // A file lsar does not recognise gives {"lsarError": 0} and no contents.
  const QJsonValue contents = root.value(QLatin1String("lsarContents"));
  if (!contents.isArray()) {
    const QString why = lastLine(output.err);
    throw ArchiveError::unsupported(
        QStringLiteral("lsar: ") +
        (why.isEmpty() ? QStringLiteral("the file is not an archive it knows.") : why));
  }
  // lsar guesses the encoding of a ZIP's names that lack the UTF-8 flag,
  // and writes bytes it cannot decode as "%84": such a name is not the one
  // stored. Of a XAR it gives the base64 text of a name stored so (bsdtar
  // stores a name with characters beyond Latin-1 so) rather than the name.
  const bool zip = root.value(QLatin1String("lsarFormatName")).toString() == QLatin1String("Zip");
  const bool guessedUtf8 =
      root.value(QLatin1String("lsarEncoding")).toString().compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
  static const QRegularExpression escapedByte(QStringLiteral("%[89A-Fa-f][0-9A-Fa-f]"));
  const bool xar = root.value(QLatin1String("lsarFormatName")).toString() == QLatin1String("XAR");
  const auto asStored = [&](const QString& name, const QJsonObject& item) {
    if (xar) return !holdsBase64Name(name);
    if (!zip) return true;
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) return !name.contains(escapedByte);
    const bool flagged = (wholeNumber(item.value(QLatin1String("ZipFlags"))).value_or(0) & 0x800) != 0;
    return (flagged || guessedUtf8) && !name.contains(escapedByte);
  };
  std::vector<ArchiveEntry> entries;
  const QJsonArray items = contents.toArray();
  const ListingLimits limits = ListingLimits::current();
  entries.reserve(size_t(items.size()));
  for (const QJsonValue& value : items) {
    if (!value.isObject()) continue;
    const QJsonObject item = value.toObject();
    const QJsonValue nameValue = item.value(QLatin1String("XADFileName"));
    if (!nameValue.isString()) continue;
    const QString name = nameValue.toString();
    limits.checkEntry(qint64(entries.size()), name, QStringLiteral("lsar"));
    const std::optional<QString> path = normalizeEntryPath(name);
    if (!path) continue;
    ArchiveEntry entry(*path);
    entry.raw = name;
    entry.nameNotAsStored = !asStored(name, item);
    if (const std::optional<qint64> index = wholeNumber(item.value(QLatin1String("XADIndex"))))
      entry.index = int(*index);
    entry.isDirectory = isOne(item.value(QLatin1String("XADIsDirectory")));
    // A hard link is listed as a link too; it is a file like any other.
    entry.isSymlink =
        isOne(item.value(QLatin1String("XADIsLink"))) && !isOne(item.value(QLatin1String("XADIsHardLink")));
    if (!entry.isDirectory) {
      entry.size = number(item.value(QLatin1String("XADFileSize")));
      entry.packed = number(item.value(QLatin1String("XADCompressedSize")));
    }
    entry.encrypted = isOne(item.value(QLatin1String("XADIsEncrypted")));
    const QJsonValue date = item.value(QLatin1String("XADLastModificationDate"));
    if (date.isString()) entry.modified = lsarDate(date.toString());
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<ArchiveEntry> UnarEngine::list(const ArchiveRef& ref, Job& job) const {
  refusePassword(ref);
  const std::optional<Tools> t = tools();
  if (!t) throw toolsMissing();
  // The exit status is not looked at: the JSON tells.
  const Run::Output out = runTool(t->lsar, {QStringLiteral("-j"), absolute(ref.url)}, job);
  return listingFromOutput(out, ref);
}

void UnarEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                         const QString& destination, Job& job) const {
  refusePassword(ref);
  const std::optional<Tools> t = tools();
  if (!t) throw toolsMissing();
  const QStringList base = {QStringLiteral("-q"),  QStringLiteral("-f"),   QStringLiteral("-D"),
                            QStringLiteral("-k"),  QStringLiteral("skip"), QStringLiteral("-o"),
                            absolute(destination), absolute(ref.url)};
  QStringList indexes;
  QSet<int> chosen;
  if (entries) {
    for (const ArchiveEntry& e : *entries) {
      if (leadsOutside(e.path) || (e.raw && leadsOutside(*e.raw))) throw ArchiveError::unsafePath(e.path);
      if (!e.index) continue;
      indexes.append(QString::number(*e.index));
      chosen.insert(*e.index);
    }
  }
  // unar follows whatever names lsar reads, which need not be the names the
  // caller listed: every name it is about to unpack is looked at first.
  for (const ArchiveEntry& e : list(ref, job)) {
    if (!chosen.isEmpty() && (!e.index || !chosen.contains(*e.index))) continue;
    if (leadsOutside(e.raw.value_or(e.path))) throw ArchiveError::unsafePath(e.path);
  }

  auto run = [&](const QStringList& args) {
    const Run::Output out = runTool(t->unar, args, job);
    if (out.status != 0) throw toolError(QStringLiteral("unar"), out, ref.password);
  };
  if (indexes.isEmpty()) {
    run(base);
    return;
  }
  // A long selection goes in several runs, each within the command-line limit.
  QStringList args = base;
  args.append(QStringLiteral("-i"));
  qsizetype bytes = 0;
  for (const QString& index : indexes) {
    if (bytes > kArgumentBudget) {
      run(args);
      args = base;
      args.append(QStringLiteral("-i"));
      bytes = 0;
    }
    args.append(index);
    bytes += index.size() + 1 + qsizetype(sizeof(char*));
  }
  run(args);
}

QByteArray UnarEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  refusePassword(ref);
  ArchiveEntry wanted = entry;
  if (!wanted.index) {
    // Listed by another reader: the entry's index in lsar's own listing.
    for (const ArchiveEntry& e : list(ref, job))
      if (!e.isDirectory && e.index && e.path == entry.path) {
        wanted.index = e.index;
        break;
      }
    if (!wanted.index) throw ArchiveError::notFound(entry.path);
  }
  const QString work = makeWorkFolder(QStringLiteral("unar"));
  struct Cleanup {
    QString folder;
    ~Cleanup() {
      try {
        removeOwnItem(folder);
      } catch (...) {
      }
    }
  } cleanup{work};
  extract(ref, std::vector<ArchiveEntry>{wanted}, work, job);
  const std::optional<QByteArray> bytes = readUnpacked(work, wanted);
  if (!bytes) throw ArchiveError::notFound(entry.path);
  return *bytes;
}

void UnarEngine::create(const QString&, ArchiveFormat, const QStringList&, const CreateOptions&, Job&) const {
  throw ArchiveError::unsupported(QStringLiteral("The Unarchiver only unpacks."));
}

void UnarEngine::test(const ArchiveRef& ref, Job& job) const {
  refusePassword(ref);
  const std::optional<Tools> t = tools();
  if (!t) throw toolsMissing();
  const Run::Output out = runTool(t->lsar, {QStringLiteral("-t"), absolute(ref.url)}, job);
  if (out.status != 0) throw toolError(QStringLiteral("lsar"), out, ref.password);
}

bool UnarEngine::edit(const ArchiveRef&, const std::vector<EditOp>&, const QString&, const CreateOptions&,
                      Job&) const {
  return false;
}

}  // namespace tarnwell
