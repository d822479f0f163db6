#include "model/ToolFailure.h"

#include <QRegularExpression>
#include <QStringList>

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

QString lastLines(const QString& text, const std::optional<QString>& password) {
  QStringList kept;
  for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    qsizetype start = 0;
    qsizetype end = piece.size();
    auto blank = [](QChar c) {
      return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
    };
    while (start < end && blank(piece[start])) ++start;
    while (end > start && blank(piece[end - 1])) --end;
    if (end > start) kept.append(piece.mid(start, end - start));
  }
  if (kept.size() > 4) kept = kept.mid(kept.size() - 4);
  QString joined = kept.join(QLatin1Char('\n'));
  // Whatever a tool echoed of the password stays out of the message.
  if (password && !password->isEmpty()) joined.replace(*password, QStringLiteral("•••"));
  return joined;
}

bool saysUnsupported(const QString& lowered) {
  static const QRegularExpression cannotOpen(
      QStringLiteral("can ?not open the file as (\\[[^\\]\\n]*\\] )?archive"));
  return lowered.contains(QLatin1String("unsupported")) || lowered.contains(QLatin1String("not supported")) ||
         cannotOpen.match(lowered).hasMatch();
}

}  // namespace

std::optional<ArchiveError> passwordFailure(const QString& text, const std::optional<QString>& password) {
  const QString lowered = text.toLower();
  auto result = [&password] {
    return password ? ArchiveError::wrongPassword() : ArchiveError::needsPassword();
  };
  for (const char* phrase : passwordPhrases)
    if (lowered.contains(QLatin1String(phrase))) return result();
  if (lowered.contains(QLatin1String("encrypted")) && lowered.contains(QLatin1String("password")))
    return result();
  if (!password) {
    for (const char* phrase : promptPhrases)
      if (lowered.contains(QLatin1String(phrase))) return result();
  }
  return std::nullopt;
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
  if (auto failure = passwordFailure(text, password)) return *failure;
  const QString lines = lastLines(text, password);
  if (saysUnsupported(text.toLower())) return ArchiveError::unsupported(tool + QStringLiteral(": ") + lines);
  QString message = tool + QStringLiteral(" stopped (code ") + QString::number(output.status);
  if (tool == QLatin1String("rar") || tool == QLatin1String("unrar")) {
    if (const auto meaning = rarExitMeaning(output.status)) message += QStringLiteral(": ") + *meaning;
  }
  message += QStringLiteral(").\n") + lines;
  return ArchiveError::failed(message);
}

}  // namespace tarnwell
