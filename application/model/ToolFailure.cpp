#include "model/ToolFailure.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <vector>

namespace tarnwell {

namespace {

// Phrases that mean a password is missing or was refused, as the tools write
// them (lower case). "Missing or wrong password" (unar) is covered by
// "wrong password", bsdtar's "Too many incorrect passphrases" by
// "incorrect passphrase".
const char* const passwordPhrases[] = {
    "wrong password",       "incorrect password",  "password is incorrect",  "password required",
    "needs a password",     "requires a password", "unable to get password", "password incorrect",
    "incorrect passphrase", "passphrase required",
};

// Prompts a tool writes when it asks for a password; they count only when it
// was given none (7zz and unrar ask on standard input and stop at its end),
// since a tool that got one asks as well.
const char* const promptPhrases[] = {"enter password", "enter passphrase"};

bool blank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

// One non-blank line: its text trimmed and how far it was indented.
struct Line {
  QString text;
  int indent = 0;
};

std::vector<Line> linesOf(const QString& text) {
  std::vector<Line> lines;
  for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end && blank(piece[start])) ++start;
    while (end > start && blank(piece[end - 1])) --end;
    if (end > start) lines.push_back({piece.mid(start, end - start), int(start)});
  }
  return lines;
}

bool endsSentence(const QString& line) {
  const QChar last = line.back();
  return last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?') ||
         last == QLatin1Char(':');
}

// A line that begins with its own label ("unzip: …", "ERROR: …") starts a
// message of its own.
bool startsLabelled(const QString& line) {
  static const QRegularExpression labelled(QStringLiteral("^[^\\s:]+:(\\s|$)"));
  return labelled.match(line).hasMatch();
}

// The messages of the lines, listing lines left out: a sentence that the
// tool wrapped over indented lines is one message, its lines joined.
QStringList messagesOf(const QString& text) {
  QStringList messages;
  const Line* previous = nullptr;
  std::vector<Line> lines = linesOf(text);
  for (const Line& line : lines) {
    if (isListingLine(line.text)) {
      previous = nullptr;
      continue;
    }
    const bool continues = previous && !messages.isEmpty() && !endsSentence(previous->text) &&
                           line.indent > 0 && line.indent >= previous->indent && !startsLabelled(line.text);
    if (continues)
      messages.last() += QLatin1Char(' ') + line.text;
    else
      messages.append(line.text);
    previous = &line;
  }
  return messages;
}

// Lines that say only that an error was told before.
bool isEcho(const QString& message) {
  return message == QLatin1String("bsdtar: Error exit delayed from previous errors.") ||
         message == QLatin1String("bsdtar: (null)");
}

// Damage as the tools and libarchive word it (lower case).
const char* const structurePhrases[] = {
    "truncated",
    "unexpected end",
    "premature end",
    "end of archive",
    "cannot find zipfile directory",
    "end-of-central-directory",
    "central directory",
    "headers error",
    "archive parsing failed",
    "more data than was available",
    "unexpected property id",
    "bad zipfile offset",
    "overlapped components",
    "damaged header",
    "header is corrupt",
    // liblzma when the input ends inside a block (libarchive, bsdtar)
    "no progress is possible",
    // unzip: "expected central file header signature not found (file #5)"
    "signature not found",
};
const char* const dataPhrases[] = {
    "bad crc",
    "crc failed",
    "crc error",
    "crc mismatch",
    "crc32 mismatch",
    "checksum",
    // libarchive and bsdtar: "ZIP bad Authentication code" (WinZip AES)
    "authentication code",
    // unar: "Error on decrunching."
    "error on decrunching",
    "compressed data error",
    "data error",
    "invalid compressed data",
    "decompression failed",
    "is wrong size",
    "unpacking failed",
    "corrupt",
    "damaged",
    // unzip: "a.txt:  unknown compression method"
    "unknown compression method",
};

// A compression method that no ZIP has: libarchive names every method the
// format defines, those it cannot unpack too ("(9: deflation-64-bit)"), and
// any other number "??" ("Unsupported ZIP compression method (20: ??)").
// The entry's header is damaged, where a method a reader lacks is not.
bool namesNoMethod(const QString& lowered) {
  static const QRegularExpression noMethod(QStringLiteral("compression method \\(\\d+: \\?\\?\\)"));
  return noMethod.match(lowered).hasMatch();
}

bool containsAny(const QString& lowered, const char* const* begin, const char* const* end) {
  return std::any_of(begin, end, [&](const char* phrase) { return lowered.contains(QLatin1String(phrase)); });
}

bool tellsDataDamage(const QString& lowered) {
  return containsAny(lowered, std::begin(dataPhrases), std::end(dataPhrases)) || namesNoMethod(lowered);
}

// The entry a damage message names, by the ways the tools write it.
QString namedEntry(const QString& message) {
  static const QRegularExpression patterns[] = {
      // 7-Zip: "ERROR: Data Error : a.txt", "ERROR: CRC Failed : a.txt", and for an
      // encrypted entry "ERROR: Data Error in encrypted file. Wrong password? : a.txt"
      QRegularExpression(QStringLiteral(
          "(?:Data Error|CRC Failed|Headers Error)(?: in encrypted file\\. Wrong password\\?)?\\s*:\\s*(.+)$")),
      // unzip: "a.txt   bad CRC 1234abcd  (should be …)", "testing: a.txt  bad CRC …"
      // (never bsdtar's "a.txt: ZIP bad CRC: 0x…", whose checksums are written
      // in another way)
      QRegularExpression(QStringLiteral("^(?:testing:\\s+)?(\\S(?:.*\\S)?)\\s+bad CRC [0-9A-Fa-f]{8}\\b")),
      // unzip: "error:  invalid compressed data to inflate a.txt"
      QRegularExpression(QStringLiteral("invalid compressed data to (?:inflate|explode|unshrink)\\s+(.+)$")),
      // lsar and unar: "a.txt... Checksum failed!", "a.txt  (12 B)... Failed! (Wrong checksum)"
      QRegularExpression(QStringLiteral(
          "^(.+?)(?:\\s+\\(\\d+ B\\))?\\.\\.\\.\\s+(?:Checksum failed|Unpacking failed|Failed!)")),
      // unzip: "a.txt:  unknown compression method"
      QRegularExpression(QStringLiteral("^(.+?):\\s+unknown compression method")),
      // unrar: "a.txt   - checksum error", "CRC failed in a.txt"
      QRegularExpression(QStringLiteral("^(.+?)\\s+- (?:checksum error|CRC failed)")),
      QRegularExpression(QStringLiteral("CRC failed in (?:the encrypted file )?(.+?)(?:\\. .*)?$")),
      // bsdtar: "a.txt: truncated gzip input: …", "a.txt: ZIP bad CRC: …" (never
      // libarchive's own "Lzma library error: …", nor unzip's "error [z.zip]: …",
      // which names the archive)
      QRegularExpression(
          QStringLiteral(
              "^(?:bsdtar: )?(?:x )?(?!(?:bsdtar|libarchive): |\\w+ library error: |(?:error|warning) \\[)([^:]+): "
              "(?:.*(?:truncated|crc|checksum|wrong "
              "size|decompression failed|damaged|corrupt|no progress is possible|authentication code|"
              "compression method \\(\\d+: \\?\\?\\)))"),
          QRegularExpression::CaseInsensitiveOption),
  };
  for (const QRegularExpression& pattern : patterns) {
    const QRegularExpressionMatch match = pattern.match(message);
    if (!match.hasMatch()) continue;
    const QString entry = match.captured(1).trimmed();
    if (!entry.isEmpty()) return entry;
  }
  return {};
}

QString hidePassword(QString text, const std::optional<QString>& password) {
  // Whatever a tool echoed of the password stays out of the message.
  if (password && !password->isEmpty()) text.replace(*password, QStringLiteral("•••"));
  return text;
}

// What the details of a tool's failure hold: everything it printed, error
// output first, up to a bound.
QString detailsOf(const Run::Output& output, const std::optional<QString>& password) {
  constexpr qsizetype bound = 200000;
  QString err = output.err.trimmed();
  QString out = output.text().trimmed();
  if (err.size() > bound) err = err.left(bound) + QStringLiteral("\n…");
  if (out.size() > bound) out = QStringLiteral("…\n") + out.right(bound);
  QString text = err;
  if (!err.isEmpty() && !out.isEmpty()) text += QStringLiteral("\n\n");
  text += out;
  return hidePassword(text, password);
}

bool saysUnsupported(const QString& lowered) {
  static const QRegularExpression cannotOpen(
      QStringLiteral("can ?not open the file as (\\[[^\\]\\n]*\\] )?archive"));
  return lowered.contains(QLatin1String("unsupported")) || lowered.contains(QLatin1String("not supported")) ||
         cannotOpen.match(lowered).hasMatch();
}

// The messages to show: those that told the damage or the refusal, else
// the last ones of standard error, else of standard output.
QStringList errorMessages(const Run::Output& output, bool (*tells)(const QString&)) {
  QStringList err = messagesOf(output.err);
  QStringList out = messagesOf(output.text());
  QStringList telling;
  for (const QStringList* list : {&err, &out})
    for (const QString& message : *list)
      if (tells(message.toLower()) && !telling.contains(message)) telling.append(message);
  if (!telling.isEmpty()) return telling.mid(0, 4);
  QStringList& source = err.isEmpty() ? out : err;
  if (std::any_of(source.begin(), source.end(), [](const QString& m) { return !isEcho(m); }))
    source.removeIf(isEcho);
  return source.mid(std::max<qsizetype>(0, source.size() - 4));
}

// The text without the absolute paths in it: the archive's own name
// ("/home/me/corrupt.zip") tells nothing of its damage.
QString withoutPaths(const QString& lowered) {
  static const QRegularExpression path(QStringLiteral("(^|\\s)/\\S*"));
  if (!lowered.contains(QLatin1Char('/'))) return lowered;
  QString text = lowered;
  return text.replace(path, QStringLiteral(" "));
}

bool tellsDamage(const QString& lowered) {
  const QString text = withoutPaths(lowered);
  return containsAny(text, std::begin(structurePhrases), std::end(structurePhrases)) || tellsDataDamage(text);
}

bool tellsUnsupported(const QString& lowered) {
  return saysUnsupported(lowered);
}

}  // namespace

bool isListingLine(const QString& line) {
  static const QRegularExpression listing(QStringLiteral(
      // Told well: "a.txt... OK.", "testing: a.txt   OK", "Extracting a.txt   OK"
      "(\\bOK\\.?$)"
      // ls-style: "-rw-r--r--  0 0 0 12 Jan  1 00:00 a.txt"
      "|(^[-dlcbpsDh?][-rwxsStTlL?]{9}[@+.]?\\s)"
      // unzip naming what it writes
      "|(^(inflating|extracting|creating|linking|exploding|unshrinking|unreducing|expanding|storing|adding|"
      "updating|deflating|replacing|skipping: .* exists):\\s)"
      // 7-Zip's and unrar's properties, lsar's JSON
      "|(^[A-Z][A-Za-z0-9 ]{0,30} =( |$))"
      "|(^(Testing|Extracting|Listing|Scanning|Updating|Creating) archive: )"
      "|(^(Name|Type|Size|Packed size|Ratio|mtime|ctime|atime|Attributes|CRC32|"
      "Host OS|Compression|Flags):\\s)"
      "|(^[\\[\\]{}\"])"));
  if (!listing.match(line).hasMatch()) return false;
  // 7-Zip's and unrar's properties, lsar's JSON (errors included) are data,
  // not messages.
  // (A property without a value ends in " =" once the line is trimmed.)
  static const QRegularExpression property(QStringLiteral("^[A-Z][A-Za-z0-9 ]{0,30} =( |$)"));
  if (property.match(line).hasMatch()) return true;
  if (line.startsWith(QLatin1Char('"')) || line.startsWith(QLatin1Char('{')) ||
      line.startsWith(QLatin1Char('}')) || line.startsWith(QLatin1Char('[')) ||
      line.startsWith(QLatin1Char(']')))
    return true;
  // A line that names a file and then its fault is no listing.
  const QString lowered = line.toLower();
  return !(lowered.contains(QLatin1String("error")) || tellsDamage(lowered)) ||
         line.endsWith(QLatin1String("OK")) || line.endsWith(QLatin1String("OK."));
}

QString withoutPasswordGuesses(const QString& text) {
  if (!text.contains(QLatin1String("may instead be incorrect password"), Qt::CaseInsensitive)) return text;
  QString rest = text;
  return rest.remove(QLatin1String("(may instead be incorrect password)"), Qt::CaseInsensitive);
}

std::optional<ArchiveError> passwordFailure(const QString& text, const std::optional<QString>& password) {
  auto result = [&password] {
    return password ? ArchiveError::wrongPassword() : ArchiveError::needsPassword();
  };
  for (const Line& line : linesOf(withoutPasswordGuesses(text))) {
    if (isListingLine(line.text)) continue;
    const QString lowered = line.text.toLower();
    for (const char* phrase : passwordPhrases)
      if (lowered.contains(QLatin1String(phrase))) return result();
    if (lowered.contains(QLatin1String("encrypted")) && lowered.contains(QLatin1String("password")))
      return result();
    if (!password) {
      for (const char* phrase : promptPhrases)
        if (lowered.contains(QLatin1String(phrase))) return result();
    }
  }
  return std::nullopt;
}

std::optional<DamageReport> findDamage(const QString& text) {
  DamageReport report;
  for (const QString& message : messagesOf(text)) {
    const QString lowered = withoutPaths(message.toLower());
    const bool structure = containsAny(lowered, std::begin(structurePhrases), std::end(structurePhrases));
    const bool data = tellsDataDamage(lowered);
    if (!structure && !data) continue;
    if (structure)
      report.damage = ArchiveError::Damage::structure;
    else if (report.damage == ArchiveError::Damage::none)
      report.damage = ArchiveError::Damage::data;
    const QString entry = namedEntry(message);
    if (!entry.isEmpty() && !report.entries.contains(entry)) report.entries.append(entry);
    if (report.entry.isEmpty()) report.entry = entry;
    report.lines.append(message);
  }
  if (report.damage == ArchiveError::Damage::none) return std::nullopt;
  return report;
}

QStringList messageLines(const QString& text, int count) {
  QStringList messages = messagesOf(text);
  return messages.mid(std::max<qsizetype>(0, messages.size() - count));
}

std::optional<QString> rarExitMeaning(int status) {
  switch (status) {
    case 1:
      return QStringLiteral("a warning (some files were not added)");
    case 2:
      return QStringLiteral("a fatal error");
    case 3:
      return QStringLiteral("a damaged archive (CRC error)");
    case 4:
      return QStringLiteral("a locked archive");
    case 5:
      return QStringLiteral("a write error");
    case 6:
      return QStringLiteral("a file could not be opened");
    case 7:
      return QStringLiteral(
          "a wrong command line option (is unrar being used to make an archive? Only rar can make one)");
    case 8:
      return QStringLiteral("not enough memory");
    case 9:
      return QStringLiteral("a file could not be made");
    case 10:
      return QStringLiteral("no files to add");
    case 11:
      return QStringLiteral("a wrong password");
    case 12:
      return QStringLiteral("a read error");
    case 255:
      return QStringLiteral("it was stopped");
    default:
      return std::nullopt;
  }
}

static bool saysDiskFull(const QString& tool, int status, const QString& lowered) {
  // unzip's own status for "the disk is (or was) full during extraction".
  if (tool == QLatin1String("unzip") && status == 50) return true;
  for (const char* phrase : {"no space left on device", "disk quota exceeded", "not enough space on the disk",
                             "there is not enough space", "disk full"})
    if (lowered.contains(QLatin1String(phrase))) return true;
  return false;
}

ArchiveError toolError(const QString& tool, const Run::Output& output,
                       const std::optional<QString>& password) {
  const QString text = output.err + QLatin1Char('\n') + output.text();
  if (saysDiskFull(tool, output.status, text.toLower())) return ArchiveError::diskFull(tool);
  const QString details = detailsOf(output, password);
  // What the tool said stays with it: a password that opened other entries
  // makes its refusal damage, which these words then tell.
  if (auto failure = passwordFailure(text, password)) return failure->withDetails(details);
  const std::optional<DamageReport> damage = findDamage(text);
  if (!damage && saysUnsupported(text.toLower())) {
    const QString lines =
        hidePassword(errorMessages(output, tellsUnsupported).join(QLatin1Char('\n')), password);
    return ArchiveError::unsupported(tool + QStringLiteral(": ") + lines).withDetails(details);
  }
  QString message = tool + QStringLiteral(" stopped (code ") + QString::number(output.status);
  if (tool == QLatin1String("rar") || tool == QLatin1String("unrar")) {
    if (const auto meaning = rarExitMeaning(output.status)) message += QStringLiteral(": ") + *meaning;
  }
  message += QStringLiteral(").\n");
  if (!damage) {
    message += hidePassword(
        errorMessages(output, [](const QString&) { return false; }).join(QLatin1Char('\n')), password);
    return ArchiveError::failed(message).withDetails(details);
  }
  message += ArchiveError::damageSentence(damage->damage, hidePassword(damage->entry, password));
  const QStringList lines = errorMessages(output, tellsDamage);
  if (!lines.isEmpty()) message += QLatin1Char('\n') + hidePassword(lines.join(QLatin1Char('\n')), password);
  QStringList entries;
  for (const QString& named : damage->entries) entries.append(hidePassword(named, password));
  return ArchiveError::damaged(damage->damage, message, entries).withDetails(details);
}

}  // namespace tarnwell
