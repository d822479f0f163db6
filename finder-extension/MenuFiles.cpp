#include "finder-extension/MenuFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <algorithm>

#include "finder-extension/FinderMenu.h"

namespace tarnwell {

namespace {

using Kind = FinderMenuItem::Kind;

const QString dolphinPrefix = QStringLiteral("tarnwell-finder-");
const QString nemoPrefix = QStringLiteral("tarnwell-finder-");
const QString nautilusMarker = QStringLiteral("# A Tarnwell menu item, written by TarnwellFinder.");

// The icon theme's names for the menu's symbol names.
QString iconName(const QString& symbol) {
  static const QHash<QString, QString> names{
      {QStringLiteral("MenuIcon"), QStringLiteral("com.orbelinworks.tarnwell")},
      {QStringLiteral("arrow.up.forward.app"), QStringLiteral("document-open")},
      {QStringLiteral("tray.and.arrow.up"), QStringLiteral("archive-extract")},
      {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
      {QStringLiteral("folder"), QStringLiteral("folder")},
      {QStringLiteral("square.stack.3d.up"), QStringLiteral("package-x-generic")},
      {QStringLiteral("doc.zipper"), QStringLiteral("package-x-generic")},
      {QStringLiteral("plus.square.on.square"), QStringLiteral("list-add")},
      {QStringLiteral("archivebox"), QStringLiteral("archive-insert")},
      {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
      {QStringLiteral("info.circle"), QStringLiteral("help-about")},
  };
  return names.value(symbol, QStringLiteral("package-x-generic"));
}

// The archive types by MIME type, for file managers that match types rather
// than names. Numbered split parts carry no type of their own; their first
// part is recognised by its content as the archive it begins.
const QStringList& archiveMimeTypes() {
  static const QStringList types{
      QStringLiteral("application/zip"),
      QStringLiteral("application/x-7z-compressed"),
      QStringLiteral("application/vnd.rar"),
      QStringLiteral("application/x-tar"),
      QStringLiteral("application/x-compressed-tar"),
      QStringLiteral("application/x-bzip-compressed-tar"),
      QStringLiteral("application/x-xz-compressed-tar"),
      QStringLiteral("application/gzip"),
      QStringLiteral("application/x-bzip"),
      QStringLiteral("application/x-xz"),
      QStringLiteral("application/x-cd-image"),
      QStringLiteral("application/vnd.ms-cab-compressed"),
      QStringLiteral("application/x-cpio"),
      QStringLiteral("application/x-xar"),
      QStringLiteral("application/x-lha"),
      QStringLiteral("application/x-arj"),
  };
  return types;
}

// The endings the first part of a split set carries, for file managers that
// match names by fixed patterns only.
const QStringList& splitPartEndings() {
  static const QStringList endings{QStringLiteral("001"), QStringLiteral("z01"), QStringLiteral("r00"),
                                   QStringLiteral("zip"), QStringLiteral("rar")};
  return endings;
}

QStringList endingsFor(ShownFor shownFor) {
  return shownFor == ShownFor::splitParts ? splitPartEndings() : archiveExtensions();
}

// Quoting -----------------------------------------------------------------

QString shellQuoted(const QString& text) {
  QString inner = text;
  inner.replace('\'', QStringLiteral("'\\''"));
  return '\'' + inner + '\'';
}

// One argument of a desktop entry's Exec value (before the value's own
// escaping): double quotes around anything with a reserved character.
QString desktopExecArgument(const QString& text) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return reserved.contains(c); })) return text;
  QString inner;
  for (QChar c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
    inner += c;
  }
  return '"' + inner + '"';
}

// A string value of a desktop entry or a key file.
QString keyFileValue(const QString& text) {
  QString value = text;
  value.replace('\\', QStringLiteral("\\\\"));
  return value;
}

QString xmlText(const QString& text) {
  return text.toHtmlEscaped();
}

QString arguments(const StaticMenuEntry& entry) {
  return (entry.kind == Kind::link ? QStringLiteral("--link ") : QStringLiteral("--tag ")) +
         QString::number(entry.tag);
}

QString programProblem(const QString& program) {
  if (!QDir::isAbsolutePath(program))
    return QStringLiteral("The program path “%1” is not absolute.").arg(program);
  // A field code or a line break in the path would change what the menu runs.
  const bool unsafe =
      std::any_of(program.begin(), program.end(), [](QChar c) { return c < ' ' || c == '%'; });
  if (unsafe)
    return QStringLiteral("The program path “%1” holds a character no menu file can carry.").arg(program);
  return {};
}

bool writeText(const QString& path, const QString& text, QFile::Permissions permissions,
               QStringList& problems) {
  QDir().mkpath(QFileInfo(path).path());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
    problems << QStringLiteral("“%1” could not be written: %2.").arg(path, file.errorString());
    return false;
  }
  QFile::setPermissions(path, permissions);
  return true;
}

const QFile::Permissions readable =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions runnable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

void removeFile(const QString& path, QStringList& problems) {
  if (QFileInfo(path).isFile() && !QFile::remove(path))
    problems << QStringLiteral("“%1” could not be removed.").arg(path);
}

// Dolphin -----------------------------------------------------------------

QString dolphinFile(const QString& program, const QList<StaticMenuEntry>& entries,
                    const QStringList& mimeTypes) {
  QStringList ids;
  for (const StaticMenuEntry& entry : entries) ids << entry.id;
  auto exec = [&](const StaticMenuEntry& entry) {
    return keyFileValue(desktopExecArgument(program) + ' ' + arguments(entry) + QStringLiteral(" -- %F"));
  };
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Name=Tarnwell\n");
  text += QStringLiteral("Comment=The Tarnwell menu of the file manager\n");
  text += QStringLiteral("Icon=") + iconName(QStringLiteral("MenuIcon")) + '\n';
  text += QStringLiteral("Exec=") + exec(entries.first()) + '\n';
  text += QStringLiteral("NoDisplay=true\n");
  text += QStringLiteral("MimeType=") + mimeTypes.join(';') + QStringLiteral(";\n");
  text += QStringLiteral("Actions=") + ids.join(';') + QStringLiteral(";\n");
  text += QStringLiteral("X-KDE-Submenu=Tarnwell\n");
  text += QStringLiteral("X-KDE-Priority=TopLevel\n");
  for (const StaticMenuEntry& entry : entries) {
    text += QStringLiteral("\n[Desktop Action ") + entry.id + QStringLiteral("]\n");
    text += QStringLiteral("Name=") + keyFileValue(entry.title) + '\n';
    text += QStringLiteral("Icon=") + iconName(entry.symbol) + '\n';
    text += QStringLiteral("Exec=") + exec(entry) + '\n';
  }
  return text;
}

void writeDolphin(const QString& program, const QList<StaticMenuEntry>& entries,
                  const MenuFileTargets& targets, QStringList& problems) {
  QList<StaticMenuEntry> forArchives, forAny;
  for (const StaticMenuEntry& entry : entries)
    (entry.shownFor == ShownFor::anySelection ? forAny : forArchives) << entry;
  const QStringList files = dolphinMenuFiles(targets);
  writeText(files[0], dolphinFile(program, forArchives, archiveMimeTypes()), runnable, problems);
  writeText(files[1],
            dolphinFile(program, forAny,
                        {QStringLiteral("application/octet-stream"), QStringLiteral("text/plain"),
                         QStringLiteral("inode/directory")}),
            runnable, problems);
}

void removeDolphin(const MenuFileTargets& targets, QStringList& problems) {
  const QString folder = QFileInfo(dolphinMenuFiles(targets).first()).path();
  for (const QString& name : QDir(folder).entryList({dolphinPrefix + "*.desktop"}, QDir::Files))
    removeFile(folder + '/' + name, problems);
}

// Nautilus ----------------------------------------------------------------

void writeNautilus(const QString& program, const QList<StaticMenuEntry>& entries,
                   const MenuFileTargets& targets, QStringList& problems) {
  const QString folder = nautilusScriptsFolder(targets);
  for (const StaticMenuEntry& entry : entries) {
    // Nautilus names each item after its script; "$@" hands the selection
    // on unchanged.
    const QString script = QStringLiteral("#!/bin/sh\n") + nautilusMarker + '\n' + QStringLiteral("exec ") +
                           shellQuoted(program) + ' ' + arguments(entry) + QStringLiteral(" -- \"$@\"\n");
    QString name = entry.title;
    name.replace('/', QChar(0x2215));
    writeText(folder + '/' + name, script, runnable, problems);
  }
}

void removeNautilus(const MenuFileTargets& targets, QStringList& problems) {
  const QString folder = nautilusScriptsFolder(targets);
  QDir dir(folder);
  if (!dir.exists()) return;
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
    QFile file(folder + '/' + name);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray head = file.read(4096);
    file.close();
    if (head.contains(nautilusMarker.toUtf8())) removeFile(folder + '/' + name, problems);
  }
  QDir().rmdir(folder);  // only when nothing else is left in it
}

// Nemo --------------------------------------------------------------------

void writeNemo(const QString& program, const QList<StaticMenuEntry>& entries, const MenuFileTargets& targets,
               QStringList& problems) {
  const QString folder = nemoActionsFolder(targets);
  int number = 0;
  for (const StaticMenuEntry& entry : entries) {
    ++number;
    QString text;
    text += QStringLiteral("[Nemo Action]\n");
    text += QStringLiteral("Active=true\n");
    text += QStringLiteral("Name=") + keyFileValue(entry.title) + '\n';
    text += QStringLiteral("Comment=Tarnwell\n");
    text += QStringLiteral("Exec=") +
            keyFileValue(shellQuoted(program) + ' ' + arguments(entry) + QStringLiteral(" -- %F")) + '\n';
    text += QStringLiteral("Icon-Name=") + iconName(entry.symbol) + '\n';
    text += QStringLiteral("Selection=notnone\n");
    if (entry.shownFor == ShownFor::anySelection)
      text += QStringLiteral("Extensions=any;\n");
    else
      text += QStringLiteral("Extensions=") + endingsFor(entry.shownFor).join(';') + QStringLiteral(";\n");
    // The number keeps the menu's order where Nemo sorts by file name.
    writeText(folder + '/' + nemoPrefix + QStringLiteral("%1-").arg(number, 2, 10, QChar('0')) + entry.id +
                  QStringLiteral(".nemo_action"),
              text, readable, problems);
  }
}

void removeNemo(const MenuFileTargets& targets, QStringList& problems) {
  const QString folder = nemoActionsFolder(targets);
  for (const QString& name : QDir(folder).entryList({nemoPrefix + "*.nemo_action"}, QDir::Files))
    removeFile(folder + '/' + name, problems);
}

// Thunar ------------------------------------------------------------------

QString thunarActions(const QString& program, const QList<StaticMenuEntry>& entries) {
  QString text;
  for (const StaticMenuEntry& entry : entries) {
    QStringList patterns;
    if (entry.shownFor == ShownFor::anySelection) {
      patterns << QStringLiteral("*");
    } else {
      // Thunar's patterns tell letter case apart.
      for (const QString& ending : endingsFor(entry.shownFor)) {
        patterns << QStringLiteral("*.") + ending;
        if (ending.toUpper() != ending) patterns << QStringLiteral("*.") + ending.toUpper();
      }
    }
    text += QStringLiteral("<action>\n");
    text += QStringLiteral("\t<icon>") + xmlText(iconName(entry.symbol)) + QStringLiteral("</icon>\n");
    text += QStringLiteral("\t<name>") + xmlText(entry.title) + QStringLiteral("</name>\n");
    text += QStringLiteral("\t<unique-id>") + thunarIdPrefix() + entry.id + QStringLiteral("</unique-id>\n");
    text += QStringLiteral("\t<command>") +
            xmlText(shellQuoted(program) + ' ' + arguments(entry) + QStringLiteral(" -- %F")) +
            QStringLiteral("</command>\n");
    text += QStringLiteral("\t<description>Tarnwell</description>\n");
    text += QStringLiteral("\t<patterns>") + xmlText(patterns.join(';')) + QStringLiteral("</patterns>\n");
    if (entry.shownFor == ShownFor::anySelection) text += QStringLiteral("\t<directories/>\n");
    text += QStringLiteral(
        "\t<audio-files/>\n\t<image-files/>\n\t<other-files/>\n\t<text-files/>\n"
        "\t<video-files/>\n");
    text += QStringLiteral("</action>\n");
  }
  return text;
}

void mergeThunar(const QString& ourActions, const MenuFileTargets& targets, QStringList& problems) {
  const QString path = thunarActionsFile(targets);
  QString existing;
  if (QFileInfo::exists(path)) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      problems << QStringLiteral("“%1” could not be read: %2.").arg(path, file.errorString());
      return;
    }
    existing = QString::fromUtf8(file.readAll());
  }
  if (existing.trimmed().isEmpty() && ourActions.isEmpty()) return;
  const std::optional<QString> merged = mergeThunarActions(existing, ourActions);
  if (!merged) {
    problems << QStringLiteral("“%1” is not a list of Thunar actions, so it was left as it is.").arg(path);
    return;
  }
  if (*merged == existing) return;
  const QFile::Permissions permissions =
      QFileInfo::exists(path) ? QFileInfo(path).permissions() : QFile::ReadOwner | QFile::WriteOwner;
  writeText(path, *merged, permissions, problems);
}

}  // namespace

MenuFileTargets MenuFileTargets::fromEnvironment() {
  auto folder = [](const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? QDir::cleanPath(value)
                                                           : QDir::homePath() + fallback;
  };
  return {folder("XDG_DATA_HOME", QStringLiteral("/.local/share")),
          folder("XDG_CONFIG_HOME", QStringLiteral("/.config"))};
}

QStringList dolphinMenuFiles(const MenuFileTargets& targets) {
  const QString folder = targets.dataHome + QStringLiteral("/kio/servicemenus/");
  return {folder + dolphinPrefix + QStringLiteral("1-archives.desktop"),
          folder + dolphinPrefix + QStringLiteral("2-any.desktop")};
}

QString nautilusScriptsFolder(const MenuFileTargets& targets) {
  return targets.dataHome + QStringLiteral("/nautilus/scripts/Tarnwell");
}

QString nemoActionsFolder(const MenuFileTargets& targets) {
  return targets.dataHome + QStringLiteral("/nemo/actions");
}

QString thunarActionsFile(const MenuFileTargets& targets) {
  return targets.configHome + QStringLiteral("/Thunar/uca.xml");
}

QString thunarIdPrefix() {
  return QStringLiteral("com.orbelinworks.tarnwell.finder.");
}

std::optional<QString> mergeThunarActions(const QString& existing, const QString& ourActions) {
  if (existing.trimmed().isEmpty())
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n") + ourActions +
           QStringLiteral("</actions>\n");

  // Thunar writes its XML declaration with the encoding first, which a strict
  // reader refuses; it is blanked out for reading, keeping every offset.
  QString forReading = existing;
  if (forReading.startsWith(QLatin1String("<?xml"))) {
    const qsizetype end = forReading.indexOf(QLatin1String("?>"));
    if (end < 0) return std::nullopt;
    forReading.replace(0, end + 2, QString(end + 2, ' '));
  }

  struct Span {
    qsizetype from, to;
  };
  // The reader's offset after a tag is where the tag ends; the tag began at
  // the last "<" before that.
  auto tagStart = [&](qsizetype end) { return forReading.lastIndexOf('<', end - 1); };
  QList<Span> ours;
  qsizetype actionsStart = -1, actionsClose = -1, actionStart = -1;
  bool selfClosing = false;
  int depth = 0;
  QString uniqueId;
  bool inUniqueId = false;
  QXmlStreamReader reader(forReading);
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        ++depth;
        if (depth == 1) {
          if (reader.name() != QLatin1String("actions")) return std::nullopt;
          actionsStart = tagStart(reader.characterOffset());
        } else if (depth == 2 && reader.name() == QLatin1String("action")) {
          actionStart = tagStart(reader.characterOffset());
          uniqueId.clear();
        } else if (depth == 3 && reader.name() == QLatin1String("unique-id")) {
          inUniqueId = true;
        }
        break;
      case QXmlStreamReader::Characters:
        if (inUniqueId) uniqueId += reader.text();
        break;
      case QXmlStreamReader::EndElement:
        if (depth == 3) inUniqueId = false;
        if (depth == 2 && actionStart >= 0) {
          if (uniqueId.trimmed().startsWith(thunarIdPrefix()))
            ours << Span{actionStart, reader.characterOffset()};
          actionStart = -1;
        }
        if (depth == 1) {
          actionsClose = tagStart(reader.characterOffset());
          selfClosing = forReading.mid(actionsClose, 2) != QLatin1String("</");
        }
        --depth;
        break;
      default:
        break;
    }
  }
  if (reader.hasError() || actionsStart < 0 || actionsClose < 0) return std::nullopt;

  QString text = existing;
  // `<actions/>` has no closing tag to put ours before.
  if (selfClosing) {
    const qsizetype end = text.indexOf('>', actionsStart) + 1;
    return text.left(actionsStart) + QStringLiteral("<actions>\n") + ourActions +
           QStringLiteral("</actions>") + text.mid(end);
  }
  // Take ours out from the back, each with its line's indentation and its
  // line break, so that the rest stays exactly as it was.
  for (auto it = ours.rbegin(); it != ours.rend(); ++it) {
    qsizetype from = it->from, to = it->to;
    while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == '\t')) --from;
    if (to < text.size() && text[to] == '\n') ++to;
    text.remove(from, to - from);
    actionsClose -= to - from;
  }
  // Ours go on lines of their own before </actions>.
  QString insertion = ourActions;
  if (!insertion.isEmpty() && actionsClose > 0 && text[actionsClose - 1] != '\n') insertion.prepend('\n');
  text.insert(actionsClose, insertion);
  return text;
}

QStringList writeMenuFiles(const QString& finderProgram, const MenuFileTargets& targets) {
  if (const QString problem = programProblem(finderProgram); !problem.isEmpty()) return {problem};
  QStringList problems = removeMenuFiles(targets);
  const QList<StaticMenuEntry> entries = staticMenuEntries();
  writeDolphin(finderProgram, entries, targets, problems);
  writeNautilus(finderProgram, entries, targets, problems);
  writeNemo(finderProgram, entries, targets, problems);
  mergeThunar(thunarActions(finderProgram, entries), targets, problems);
  return problems;
}

QStringList removeMenuFiles(const MenuFileTargets& targets) {
  QStringList problems;
  removeDolphin(targets, problems);
  removeNautilus(targets, problems);
  removeNemo(targets, problems);
  mergeThunar(QString(), targets, problems);
  return problems;
}

}  // namespace tarnwell
