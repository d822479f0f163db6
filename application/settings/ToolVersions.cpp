/*
 * Gets a short version text for an engine by running its tool and matching the output against one
 * pattern per tool. of() chooses the program and its arguments by engine id, banner() captures the
 * output, and a parser cuts the version out line by line. Where an engine has two programs,
 * joined() merges what they gave. A missing path or text in an unknown form ends as none, and
 * libarchive is asked through a library call, with no program started.
 */
#include "settings/ToolVersions.h"

#include <archive.h>
#include <QRegularExpression>
#include <QStringList>
#include <functional>

#include "engines/Engine.h"
#include "engines/RarEngine.h"
#include "engines/SevenZipEngine.h"
#include "engines/UnarEngine.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Run.h"

namespace tarnwell::ToolVersions {

namespace {

// The first line of the output that the pattern matches, as the pattern's
// captures joined by the format.
std::optional<QString> firstMatch(const QByteArray& output, const QRegularExpression& pattern,
                                  const std::function<QString(const QRegularExpressionMatch&)>& form) {
  for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
    // Trimming drops a carriage return and leading blanks, so patterns anchored at the line's
    // start still match.
    const QRegularExpressionMatch match = pattern.match(line.trimmed());
    if (match.hasMatch()) return form(match);
  }
  return std::nullopt;
}

// The error output is used only when the normal output is empty. Either caught error gives empty
// bytes, which none of the patterns match, so a tool that fails this way simply has no version.
QByteArray banner(const QString& program, const QStringList& args) {
  try {
    const Run::Output output = Run::run(program, args, std::nullopt, Run::Sink::capture());
    return output.out.isEmpty() ? output.err.toUtf8() : output.out;
  } catch (const ArchiveError&) {
  } catch (const FileSystemError&) {
  }
  return {};
}

// One unreadable banner of two still leaves the other's version; the result is none only when no
// part was found.
std::optional<QString> joined(const QList<std::optional<QString>>& parts) {
  QStringList found;
  for (const std::optional<QString>& part : parts)
    if (part) found << *part;
  if (found.isEmpty()) return std::nullopt;
  return found.join(QStringLiteral(", "));
}

}  // namespace

std::optional<QString> fromBsdtar(const QByteArray& output) {
  // The libarchive part is optional: "bsdtar 3.6.2 - libarchive 3.6.2" gives "bsdtar 3.6.2
  // (libarchive 3.6.2)", and without it the text ends after the first number.
  static const QRegularExpression pattern(QStringLiteral("^bsdtar (\\S+)(?: - libarchive (\\S+))?"));
  return firstMatch(output, pattern, [](const QRegularExpressionMatch& m) {
    QString text = QStringLiteral("bsdtar ") + m.captured(1);
    if (m.hasCaptured(2)) text += QStringLiteral(" (libarchive ") + m.captured(2) + QLatin1Char(')');
    return text;
  });
}

std::optional<QString> fromZip(const QByteArray& output) {
  static const QRegularExpression pattern(QStringLiteral("^This is Zip (\\S+)(?: \\(([^)]*)\\))?"));
  return firstMatch(output, pattern, [](const QRegularExpressionMatch& m) {
    QString text = QStringLiteral("Zip ") + m.captured(1);
    if (m.hasCaptured(2)) text += QStringLiteral(" (") + m.captured(2) + QLatin1Char(')');
    return text;
  });
}

std::optional<QString> fromUnzip(const QByteArray& output) {
  // The second capture runs up to the first comma, so "UnZip 6.00 of X, by Y" gives "UnZip 6.00 of
  // X".
  static const QRegularExpression pattern(QStringLiteral("^UnZip (\\S+)(?: of ([^,]+))?"));
  return firstMatch(output, pattern, [](const QRegularExpressionMatch& m) {
    QString text = QStringLiteral("UnZip ") + m.captured(1);
    if (m.hasCaptured(2)) text += QStringLiteral(" of ") + m.captured(2).trimmed();
    return text;
  });
}

std::optional<QString> fromSevenZip(const QByteArray& output) {
  // A number must follow the name, with one bracketed part allowed before it and one after; the
  // capture ends there and leaves out the rest of the line.
  static const QRegularExpression pattern(
      QStringLiteral("^(7-Zip(?: \\([^)]*\\))? \\d\\S*(?: \\([^)]*\\))?)"));
  return firstMatch(output, pattern, [](const QRegularExpressionMatch& m) { return m.captured(1); });
}

std::optional<QString> fromUnar(const QByteArray& output) {
  // The whole line must be a number with at least one dot: "v1.2" gives "unar 1.2", while "v12" is
  // passed over.
  static const QRegularExpression pattern(QStringLiteral("^v?(\\d+(?:\\.\\d+)+\\S*)$"));
  return firstMatch(output, pattern,
                    [](const QRegularExpressionMatch& m) { return QStringLiteral("unar ") + m.captured(1); });
}

std::optional<QString> fromRarBanner(const QByteArray& output) {
  static const QRegularExpression pattern(QStringLiteral("^(RAR|UNRAR) (\\d\\S*)"));
  return firstMatch(output, pattern, [](const QRegularExpressionMatch& m) {
    return m.captured(1) + QLatin1Char(' ') + m.captured(2);
  });
}

QString libarchive() {
  return QString::fromUtf8(archive_version_string());
}

std::optional<QString> of(const Engine& engine) {
  if (!engine.isAvailable()) return std::nullopt;
  const std::optional<QString> location = engine.location();
  switch (engine.id()) {
    case EngineID::libarchive:
      return libarchive();
    case EngineID::bsdtar:
      if (!location) return std::nullopt;
      return fromBsdtar(banner(*location, {QStringLiteral("--version")}));
    case EngineID::infozip: {
      if (!location) return std::nullopt;
      // The location holds both programs as one text, zip first. Anything but exactly two parts
      // gives none, because it would not be clear which program is which.
      const QStringList tools = location->split(QStringLiteral(", "));
      if (tools.size() != 2) return std::nullopt;
      return joined({fromZip(banner(tools.at(0), {QStringLiteral("-v")})),
                     fromUnzip(banner(tools.at(1), {QStringLiteral("-v")}))});
    }
    case EngineID::sevenZip: {
      const auto* sevenZip = dynamic_cast<const SevenZipEngine*>(&engine);
      // The engine itself is asked for the bare program path; the general location serves only
      // when the engine is of another type.
      const std::optional<QString> path = sevenZip ? sevenZip->toolPath() : location;
      if (!path) return std::nullopt;
      return fromSevenZip(banner(*path, {QStringLiteral("i")}));
    }
    case EngineID::unar: {
      const auto* unar = dynamic_cast<const UnarEngine*>(&engine);
      const std::optional<UnarEngine::Tools> tools = unar ? unar->tools() : std::nullopt;
      if (!tools) return std::nullopt;
      return fromUnar(banner(tools->unar, {QStringLiteral("--version")}));
    }
    case EngineID::rar: {
      const auto* rar = dynamic_cast<const RarEngine*>(&engine);
      if (!rar) return std::nullopt;
      const RarEngine::Tools tools = rar->tools();
      std::optional<QString> rarVersion;
      std::optional<QString> unrarVersion;
      if (tools.rar) rarVersion = fromRarBanner(banner(*tools.rar, {}));
      // When both names lead to the same program it is run once, so its version is not listed
      // twice. With no rar the two differ, and unrar is still asked.
      if (tools.unrar && tools.unrar != tools.rar) unrarVersion = fromRarBanner(banner(*tools.unrar, {}));
      return joined({rarVersion, unrarVersion});
    }
    case EngineID::ditto:
      // ditto prints no version.
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tarnwell::ToolVersions
