#include "finder-extension/MenuFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <algorithm>

#include "finder-extension/FinderMenu.h"
#include "finder-extension/MenuModuleTexts.h"

namespace tarnwell {

namespace {

using Kind = FinderMenuItem::Kind;

// The line every file of ours carries (as a comment of its format), by which
// it is found again.
const QString markerLine = QStringLiteral(
    "# Tarnwell menu: written by TarnwellFinder --write-menus, taken away by TarnwellFinder "
    "--remove-menus.");
// The line of the Nautilus scripts of earlier versions.
const QString earlierScriptMarker = QStringLiteral("# A Tarnwell menu item, written by TarnwellFinder.");

const QString moduleName = QStringLiteral("tarnwell_menu");

// No menu file of ours is this long; a longer file is not read.
constexpr qint64 longestOwnFile = 256 * 1024;

// The archive types by MIME type, for file managers that match types rather
// than names.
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

// The names of the first parts of split sets, for file managers that match
// names by fixed endings only: a fixed pattern cannot tell "set.zip" with a
// "set.z01" beside it from a plain ZIP, nor test digits.
const QStringList& splitPartEndings() {
  static const QStringList endings{QStringLiteral("001"),        QStringLiteral("z01"),
                                   QStringLiteral("r00"),        QStringLiteral("part1.rar"),
                                   QStringLiteral("part01.rar"), QStringLiteral("part001.rar")};
  return endings;
}

QStringList endingsFor(ShownFor shownFor) {
  return shownFor == ShownFor::splitParts ? splitPartEndings() : archiveExtensions();
}

// Quoting and reading it back ------------------------------------------------

QString shellQuoted(const QString& text) {
  QString inner = text;
  inner.replace('\'', QStringLiteral("'\\''"));
  return '\'' + inner + '\'';
}

// The first word of a command line as a POSIX shell splits it, or none when
// its quotes do not close.
std::optional<QString> firstShellWord(const QString& line) {
  QString word;
  qsizetype i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool any = false;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') {
    const QChar c = line[i];
    any = true;
    if (c == '\'') {
      const qsizetype end = line.indexOf('\'', i + 1);
      if (end < 0) return std::nullopt;
      word += line.mid(i + 1, end - i - 1);
      i = end + 1;
    } else if (c == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size() && QStringLiteral("\"\\$`\n").contains(line[i + 1])) ++i;
        word += line[i++];
      }
      if (i >= line.size()) return std::nullopt;
      ++i;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (!any) return std::nullopt;
  return word;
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

// The first argument of an Exec value, read back by the same rules.
std::optional<QString> firstDesktopExecArgument(const QString& exec) {
  if (!exec.startsWith('"')) {
    const qsizetype space = exec.indexOf(' ');
    return space < 0 ? exec : exec.left(space);
  }
  QString word;
  for (qsizetype i = 1; i < exec.size(); ++i) {
    if (exec[i] == '"') return word;
    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
    word += exec[i];
  }
  return std::nullopt;
}

// A string value of a desktop entry or a key file, and read back.
QString keyFileValue(const QString& text) {
  QString value = text;
  value.replace('\\', QStringLiteral("\\\\"));
  return value;
}

QString keyFileText(const QString& value) {
  QString text;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const QChar next = value[++i];
    text += next == 's'   ? QChar(' ')
            : next == 'n' ? QChar('\n')
            : next == 't' ? QChar('\t')
            : next == 'r' ? QChar('\r')
                          : next;
  }
  return text;
}

// A Python string literal of a text without line breaks, and read back.
QString pythonLiteral(const QString& text) {
  QString inner = text;
  inner.replace('\\', QStringLiteral("\\\\"));
  inner.replace('\'', QStringLiteral("\\'"));
  return '\'' + inner + '\'';
}

std::optional<QString> pythonLiteralText(const QString& literal) {
  if (literal.size() < 2 || !literal.startsWith('\'') || !literal.endsWith('\'')) return std::nullopt;
  QString text;
  for (qsizetype i = 1; i + 1 < literal.size(); ++i) {
    if (literal[i] == '\\' && i + 2 < literal.size()) ++i;
    text += literal[i];
  }
  return text;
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
  // A field code or a line break in the path would change what the menu
  // runs; a name that is not UTF-8 cannot be written into the files at all.
  const bool unsafe = std::any_of(program.begin(), program.end(), [](QChar c) {
    return c < ' ' || c == QChar(0x7f) || c == '%' || c == QChar::ReplacementCharacter;
  });
  if (unsafe)
    return QStringLiteral("The program path “%1” holds a character no menu file can carry.").arg(program);
  return {};
}

// Files -----------------------------------------------------------------------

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

// The text of a file that may be ours; none (with the problem noted) when it
// cannot be read, an empty text when it is too long to be ours.
std::optional<QString> readCandidate(const QString& path, QStringList& problems) {
  QFile file(path);
  if (file.size() > longestOwnFile) return QString();
  if (!file.open(QIODevice::ReadOnly)) {
    problems << QStringLiteral("“%1” could not be read: %2.").arg(path, file.errorString());
    return std::nullopt;
  }
  return QString::fromUtf8(file.readAll());
}

bool hasLine(const QString& text, const QString& line) {
  for (QStringView candidate : QStringView(text).split('\n'))
    if (candidate.trimmed() == line) return true;
  return false;
}

// Whether a file at one of our names may be written over: nothing is there,
// or a file of ours (by its marker line, never by its name).
bool isFreeOrOurs(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return true;
  if (info.isSymLink() || !info.isFile() || info.size() > longestOwnFile) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QString text = QString::fromUtf8(file.readAll());
  return hasLine(text, markerLine) || hasLine(text, earlierScriptMarker);
}

// `path`, or, when a file of the user's own has that name, the first of
// "name 2.ext", "name 3.ext", … (for Python modules "name_2.py", as a module
// name has no spaces) that is free or ours.
QString ownPlace(const QString& path) {
  if (isFreeOrOurs(path)) return path;
  const QFileInfo info(path);
  const QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf('.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  const QString gap = ext == QLatin1String(".py") ? QStringLiteral("_") : QStringLiteral(" ");
  for (int n = 2;; ++n) {
    const QString candidate = info.path() + '/' + stem + gap + QString::number(n) + ext;
    if (isFreeOrOurs(candidate)) return candidate;
  }
}

// The files of a folder with one of these endings; none (with the problem
// noted) when the folder exists but cannot be listed.
std::optional<QStringList> folderFiles(const QString& folder, const QStringList& patterns,
                                       QStringList& problems) {
  const QFileInfo info(folder);
  if (!info.exists()) return QStringList();
  if (!info.isDir()) return QStringList();
  if (!info.isReadable() || !info.isExecutable()) {
    problems << QStringLiteral("The folder “%1” could not be read.").arg(folder);
    return std::nullopt;
  }
  QStringList paths;
  for (const QString& name : QDir(folder).entryList(patterns, QDir::Files | QDir::Hidden, QDir::Name))
    paths << folder + '/' + name;
  return paths;
}

// Which files are ours, and what they run ------------------------------------

enum class FileKind { dolphinMenu, nautilusScript, nemoAction, pythonModule };

struct OwnFile {
  QString path;
  FileKind kind;
  QString program;  // empty when it cannot be read back
};

// The programs the Exec values of a key file run, read by `first`.
QStringList execPrograms(const QString& text, std::optional<QString> (*first)(const QString&)) {
  QStringList programs;
  for (QStringView line : QStringView(text).split('\n')) {
    if (!line.startsWith(QLatin1String("Exec="))) continue;
    if (const std::optional<QString> program = first(keyFileText(line.mid(5).toString())))
      programs << *program;
  }
  return programs;
}

std::optional<QString> firstShellWordOf(const QString& line) {
  return firstShellWord(line);
}

// The program a file of ours runs; none when the file is not ours.
std::optional<QString> ownProgram(FileKind kind, const QString& text) {
  const bool marked = hasLine(text, markerLine);
  switch (kind) {
    case FileKind::pythonModule: {
      if (!marked) return std::nullopt;
      for (QStringView line : QStringView(text).split('\n'))
        if (line.startsWith(QLatin1String("FINDER = ")))
          return pythonLiteralText(line.mid(9).trimmed().toString()).value_or(QString());
      return QString();
    }
    case FileKind::nautilusScript: {
      if (!marked && !hasLine(text, earlierScriptMarker)) return std::nullopt;
      for (QStringView line : QStringView(text).split('\n'))
        if (line.startsWith(QLatin1String("exec ")))
          return firstShellWord(line.mid(5).toString()).value_or(QString());
      return QString();
    }
    case FileKind::dolphinMenu:
    case FileKind::nemoAction: {
      const bool dolphin = kind == FileKind::dolphinMenu;
      const QStringList programs =
          execPrograms(text, dolphin ? &firstDesktopExecArgument : &firstShellWordOf);
      // The menu files of earlier versions carried no marker line; they are
      // told by their comment and by every item running a TarnwellFinder.
      if (!marked) {
        const QString comment = dolphin ? QStringLiteral("Comment=The Tarnwell menu of the file manager")
                                        : QStringLiteral("Comment=Tarnwell");
        const bool earlier = hasLine(text, comment) && !programs.isEmpty() &&
                             std::all_of(programs.begin(), programs.end(), [](const QString& program) {
                               return QFileInfo(program).fileName() == QLatin1String("TarnwellFinder");
                             });
        if (!earlier) return std::nullopt;
      }
      return programs.isEmpty() ? QString() : programs.first();
    }
  }
  return std::nullopt;
}

// Every file of ours in the folders the file managers read, in the order
// Dolphin, Nautilus, Nemo.
QList<OwnFile> findOwnFiles(const MenuFileTargets& targets, QStringList& problems) {
  QList<OwnFile> found;
  auto look = [&](const QString& folder, const QStringList& patterns, FileKind kind) {
    const std::optional<QStringList> paths = folderFiles(folder, patterns, problems);
    if (!paths) return;
    for (const QString& path : *paths) {
      const std::optional<QString> text = readCandidate(path, problems);
      if (!text) continue;
      if (const std::optional<QString> program = ownProgram(kind, *text))
        found << OwnFile{path, kind, *program};
    }
  };
  look(dolphinMenuFolder(targets), {QStringLiteral("*.desktop")}, FileKind::dolphinMenu);
  look(QFileInfo(nautilusModuleFile(targets)).path(), {QStringLiteral("*.py")}, FileKind::pythonModule);
  look(nautilusScriptsFolder(targets), {}, FileKind::nautilusScript);
  look(QFileInfo(nemoModuleFile(targets)).path(), {QStringLiteral("*.py")}, FileKind::pythonModule);
  look(nemoActionsFolder(targets), {QStringLiteral("*.nemo_action")}, FileKind::nemoAction);
  look(QFileInfo(thunarModuleFile(targets)).path(), {QStringLiteral("*.py")}, FileKind::pythonModule);
  return found;
}

// Thunar's uca.xml ------------------------------------------------------------

struct ThunarFile {
  struct Span {
    qsizetype from, to;
  };
  QList<Span> ours;
  QStringList ourCommands;
  qsizetype actionsStart = -1;
  qsizetype actionsClose = -1;
  bool selfClosing = false;
};

// Where our actions and the <actions> element lie in a uca.xml text; none
// when it is not a well-formed actions file.
std::optional<ThunarFile> readThunarFile(const QString& existing) {
  // Thunar writes its XML declaration with the encoding first, which a strict
  // reader refuses; it is blanked out for reading, keeping every offset.
  QString forReading = existing;
  if (forReading.startsWith(QLatin1String("<?xml"))) {
    const qsizetype end = forReading.indexOf(QLatin1String("?>"));
    if (end < 0) return std::nullopt;
    forReading.replace(0, end + 2, QString(end + 2, ' '));
  }

  // The reader's offset after a tag is where the tag ends; the tag began at
  // the last "<" before that.
  auto tagStart = [&](qsizetype end) { return forReading.lastIndexOf('<', end - 1); };
  ThunarFile file;
  qsizetype actionStart = -1;
  int depth = 0;
  QString uniqueId, command;
  QString* field = nullptr;
  QXmlStreamReader reader(forReading);
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        ++depth;
        if (depth == 1) {
          if (reader.name() != QLatin1String("actions")) return std::nullopt;
          file.actionsStart = tagStart(reader.characterOffset());
        } else if (depth == 2 && reader.name() == QLatin1String("action")) {
          actionStart = tagStart(reader.characterOffset());
          uniqueId.clear();
          command.clear();
        } else if (depth == 3 && reader.name() == QLatin1String("unique-id")) {
          field = &uniqueId;
        } else if (depth == 3 && reader.name() == QLatin1String("command")) {
          field = &command;
        }
        break;
      case QXmlStreamReader::Characters:
        if (field) *field += reader.text();
        break;
      case QXmlStreamReader::EndElement:
        if (depth == 3) field = nullptr;
        if (depth == 2 && actionStart >= 0) {
          if (uniqueId.trimmed().startsWith(thunarIdPrefix())) {
            file.ours << ThunarFile::Span{actionStart, reader.characterOffset()};
            file.ourCommands << command;
          }
          actionStart = -1;
        }
        if (depth == 1) {
          file.actionsClose = tagStart(reader.characterOffset());
          file.selfClosing = forReading.mid(file.actionsClose, 2) != QLatin1String("</");
        }
        --depth;
        break;
      default:
        break;
    }
  }
  if (reader.hasError() || file.actionsStart < 0 || file.actionsClose < 0) return std::nullopt;
  return file;
}

// The system's uca.xml, which Thunar reads while the user has none of their
// own; empty when there is none.
QString systemThunarActions(const MenuFileTargets& targets) {
  for (const QString& folder : targets.configDirs) {
    QFile file(folder + QStringLiteral("/Thunar/uca.xml"));
    if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll());
  }
  return {};
}

const QString newThunarFile =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n");

// The user's uca.xml as it is; none (with the problem noted) when it cannot
// be read. A missing file reads as empty.
std::optional<QString> readThunarActions(const QString& path, QStringList& problems) {
  if (!QFileInfo::exists(path)) return QString();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    problems << QStringLiteral("“%1” could not be read: %2.").arg(path, file.errorString());
    return std::nullopt;
  }
  return QString::fromUtf8(file.readAll());
}

void mergeThunar(const QString& ourActions, const MenuFileTargets& targets, QStringList& problems) {
  const QString path = thunarActionsFile(targets);
  const bool exists = QFileInfo::exists(path);
  const std::optional<QString> existing = readThunarActions(path, problems);
  if (!existing) return;
  if (!exists && ourActions.isEmpty()) return;
  // A new file starts from the system's, whose actions it would hide else.
  const QString systemActions = systemThunarActions(targets);
  const QString base = exists ? *existing : systemActions;
  std::optional<QString> merged = mergeThunarActions(base, ourActions);
  if (!merged && !exists) merged = mergeThunarActions(QString(), ourActions);
  if (!merged) {
    problems << QStringLiteral("“%1” is not a list of Thunar actions, so it was left as it is.").arg(path);
    return;
  }
  if (exists && *merged == *existing) return;
  // Without ours the file may be just what Thunar reads without it: it goes.
  if (exists && ourActions.isEmpty() &&
      (*merged == systemActions || (systemActions.isEmpty() && *merged == newThunarFile))) {
    removeFile(path, problems);
    return;
  }
  const QFile::Permissions permissions =
      exists ? QFileInfo(path).permissions() : QFile::ReadOwner | QFile::WriteOwner;
  writeText(path, *merged, permissions, problems);
}

// Writing each file manager's files ---------------------------------------

QString dolphinFile(const QString& program, const QList<StaticMenuEntry>& entries, int firstNumber,
                    const QStringList& mimeTypes) {
  // Dolphin sorts a submenu's actions by their keys: the numbers keep the
  // menu's order.
  QStringList keys;
  for (const StaticMenuEntry& entry : entries)
    keys << QStringLiteral("item%1-").arg(firstNumber + keys.size(), 2, 10, QChar('0')) + entry.id;
  auto exec = [&](const StaticMenuEntry& entry) {
    return keyFileValue(desktopExecArgument(program) + ' ' + arguments(entry) +
                        (entry.kind == Kind::link ? QString() : QStringLiteral(" -- %F")));
  };
  QString text = markerLine + '\n';
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Name=Tarnwell\n");
  text += QStringLiteral("Comment=The Tarnwell menu of the file manager\n");
  text += QStringLiteral("Icon=") + menuIconName(QStringLiteral("MenuIcon")) + '\n';
  text += QStringLiteral("Exec=") + exec(entries.first()) + '\n';
  text += QStringLiteral("NoDisplay=true\n");
  text += QStringLiteral("MimeType=") + mimeTypes.join(';') + QStringLiteral(";\n");
  text += QStringLiteral("Actions=") + keys.join(';') + QStringLiteral(";\n");
  text += QStringLiteral("X-KDE-Submenu=Tarnwell\n");
  text += QStringLiteral("X-KDE-Priority=TopLevel\n");
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const StaticMenuEntry& entry = entries[i];
    text += QStringLiteral("\n[Desktop Action ") + keys[i] + QStringLiteral("]\n");
    text += QStringLiteral("Name=") + keyFileValue(entry.title) + '\n';
    text += QStringLiteral("Icon=") + menuIconName(entry.symbol) + '\n';
    text += QStringLiteral("Exec=") + exec(entry) + '\n';
  }
  return text;
}

void writeDolphin(const QString& program, const QList<StaticMenuEntry>& entries,
                  const MenuFileTargets& targets, QStringList& problems) {
  // Dolphin chooses service menus by the types of all selected items, and
  // split parts have no type of their own: the join item is left out.
  QList<StaticMenuEntry> forArchives, forAny;
  for (const StaticMenuEntry& entry : entries) {
    if (entry.shownFor == ShownFor::archives) forArchives << entry;
    if (entry.shownFor == ShownFor::anySelection) forAny << entry;
  }
  const QStringList files = dolphinMenuFiles(targets);
  writeText(ownPlace(files[0]), dolphinFile(program, forArchives, 1, archiveMimeTypes()), runnable, problems);
  writeText(ownPlace(files[1]),
            dolphinFile(program, forAny, int(forArchives.size()) + 1,
                        {QStringLiteral("application/octet-stream"), QStringLiteral("text/plain"),
                         QStringLiteral("inode/directory")}),
            runnable, problems);
}

// Nautilus names each item after its script.
QString nautilusScriptName(const StaticMenuEntry& entry) {
  QString name = entry.title;
  name.replace('/', QChar(0x2215));
  return name;
}

// The number keeps the menu's order where Nemo sorts by file name.
QString nemoActionName(int number, const StaticMenuEntry& entry) {
  return QStringLiteral("tarnwell-%1-").arg(number, 2, 10, QChar('0')) + entry.id +
         QStringLiteral(".nemo_action");
}

void writeNautilusScripts(const QString& program, const QList<StaticMenuEntry>& entries,
                          const MenuFileTargets& targets, QStringList& problems) {
  const QString folder = nautilusScriptsFolder(targets);
  for (const StaticMenuEntry& entry : entries) {
    // Nautilus names each item after its script; "$@" hands the selection
    // on unchanged.
    const QString script = QStringLiteral("#!/bin/sh\n") + markerLine + '\n' + QStringLiteral("exec ") +
                           shellQuoted(program) + ' ' + arguments(entry) +
                           (entry.kind == Kind::link ? QStringLiteral("\n") : QStringLiteral(" -- \"$@\"\n"));
    writeText(ownPlace(folder + '/' + nautilusScriptName(entry)), script, runnable, problems);
  }
}

// Nemo's actions cannot be gathered in a submenu: only the items of the
// menu's first level go there (no other formats, credits or licence links),
// so that its own menu is not flooded.
bool firstLevelCommand(const StaticMenuEntry& entry) {
  return entry.kind == Kind::command && entry.tag != 7 && (entry.tag < 102 || entry.tag > 106);
}

void writeNemoActions(const QString& program, const QList<StaticMenuEntry>& entries,
                      const MenuFileTargets& targets, QStringList& problems) {
  const QString folder = nemoActionsFolder(targets);
  int number = 0;
  for (const StaticMenuEntry& entry : entries) {
    if (!firstLevelCommand(entry)) continue;
    ++number;
    QString text = markerLine + '\n';
    text += QStringLiteral("[Nemo Action]\n");
    text += QStringLiteral("Active=true\n");
    text += QStringLiteral("Name=") + keyFileValue(entry.title) + '\n';
    text += QStringLiteral("Comment=Tarnwell\n");
    text += QStringLiteral("Exec=") +
            keyFileValue(shellQuoted(program) + ' ' + arguments(entry) +
                         (entry.kind == Kind::link ? QString() : QStringLiteral(" -- %F"))) +
            '\n';
    text += QStringLiteral("Icon-Name=") + menuIconName(entry.symbol) + '\n';
    text += QStringLiteral("Selection=notnone\n");
    if (entry.shownFor == ShownFor::anySelection)
      text += QStringLiteral("Extensions=any;\n");
    else
      text += QStringLiteral("Extensions=") + endingsFor(entry.shownFor).join(';') + QStringLiteral(";\n");
    writeText(ownPlace(folder + '/' + nemoActionName(number, entry)), text, readable, problems);
  }
}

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
    text += QStringLiteral("\t<icon>") + xmlText(menuIconName(entry.symbol)) + QStringLiteral("</icon>\n");
    text += QStringLiteral("\t<name>") + xmlText(entry.title) + QStringLiteral("</name>\n");
    text += QStringLiteral("\t<submenu>Tarnwell</submenu>\n");
    text += QStringLiteral("\t<unique-id>") + thunarIdPrefix() + entry.id + QStringLiteral("</unique-id>\n");
    text += QStringLiteral("\t<command>") +
            xmlText(shellQuoted(program) + ' ' + arguments(entry) +
                    (entry.kind == Kind::link ? QString() : QStringLiteral(" -- %F"))) +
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

void writeModule(const QString& path, const QString& program, const QString& fileManager, const char* glue,
                 QStringList& problems) {
  QString text = markerLine + '\n';
  text += QStringLiteral("# The Tarnwell menu of %1: TarnwellFinder computes it for each selection.\n")
              .arg(fileManager);
  text += QStringLiteral("FINDER = ") + pythonLiteral(program) + QStringLiteral("\n\n");
  text += QString::fromUtf8(menuModules::menu_core);
  text += QStringLiteral("\n\n");
  text += QString::fromUtf8(glue);
  writeText(ownPlace(path), text, readable, problems);
}

// Python may keep a compiled copy of a module beside it (the loaders of
// Debian 12 do not), and the loaders' folders hold nothing but modules: what
// our module leaves empty goes too.
void removeModuleTraces(const QString& modulePath) {
  const QFileInfo module(modulePath);
  const QString cache = module.path() + QStringLiteral("/__pycache__");
  for (const QString& name :
       QDir(cache).entryList({module.completeBaseName() + QStringLiteral(".*.pyc")}, QDir::Files))
    QFile::remove(cache + '/' + name);
  QDir().rmdir(cache);
  if (QDir().rmdir(module.path())) QDir().rmdir(QFileInfo(module.path()).path());
}

// Whether one of these files lies in a library folder of this system.
bool systemHas(const QStringList& relativePaths) {
  static const QStringList libraryFolders = [] {
    QStringList folders;
    for (const QString& name :
         QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-*")}, QDir::Dirs))
      folders << QStringLiteral("/usr/lib/") + name;
    folders << QStringLiteral("/usr/lib64") << QStringLiteral("/usr/lib") << QStringLiteral("/usr/local/lib");
    return folders;
  }();
  return std::any_of(relativePaths.begin(), relativePaths.end(), [](const QString& relative) {
    return std::any_of(libraryFolders.begin(), libraryFolders.end(),
                       [&](const QString& folder) { return QFileInfo::exists(folder + '/' + relative); });
  });
}

// A Python loader works only with its type library and with PyGObject.
bool pythonLoaderInstalled(const QString& loader, const QString& typelib) {
  static const bool pyGObject = [] {
    if (QFileInfo::exists(QStringLiteral("/usr/lib/python3/dist-packages/gi/__init__.py"))) return true;
    for (const QString& lib : {QStringLiteral("/usr/lib"), QStringLiteral("/usr/lib64")})
      for (const QString& python : QDir(lib).entryList({QStringLiteral("python3*")}, QDir::Dirs))
        if (QFileInfo::exists(lib + '/' + python + QStringLiteral("/site-packages/gi/__init__.py")))
          return true;
    return false;
  }();
  return pyGObject && systemHas({loader}) && systemHas({QStringLiteral("girepository-1.0/") + typelib});
}

}  // namespace

MenuFileTargets MenuFileTargets::fromEnvironment() {
  auto folder = [](const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? QDir::cleanPath(value)
                                                           : QDir::homePath() + fallback;
  };
  MenuFileTargets targets;
  targets.dataHome = folder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
  targets.configHome = folder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
  for (const QString& dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(':', Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(dir)) targets.configDirs << QDir::cleanPath(dir);
  if (targets.configDirs.isEmpty()) targets.configDirs << QStringLiteral("/etc/xdg");
  targets.nautilusPython = pythonLoaderInstalled(
      QStringLiteral("nautilus/extensions-4/libnautilus-python.so"), QStringLiteral("Nautilus-4.0.typelib"));
  targets.nemoPython = pythonLoaderInstalled(QStringLiteral("nemo/extensions-3.0/libnemo-python.so"),
                                             QStringLiteral("Nemo-3.0.typelib"));
  targets.thunarPython = pythonLoaderInstalled(QStringLiteral("thunarx-3/thunarx-python.so"),
                                               QStringLiteral("Thunarx-3.0.typelib"));
  return targets;
}

QString dolphinMenuFolder(const MenuFileTargets& targets) {
  return targets.dataHome + QStringLiteral("/kio/servicemenus");
}

QStringList dolphinMenuFiles(const MenuFileTargets& targets) {
  const QString folder = dolphinMenuFolder(targets);
  return {folder + QStringLiteral("/tarnwell-1-archives.desktop"),
          folder + QStringLiteral("/tarnwell-2-everything.desktop")};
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

QString nautilusModuleFile(const MenuFileTargets& targets) {
  return targets.dataHome + QStringLiteral("/nautilus-python/extensions/") + moduleName +
         QStringLiteral(".py");
}

QString nemoModuleFile(const MenuFileTargets& targets) {
  return targets.dataHome + QStringLiteral("/nemo-python/extensions/") + moduleName + QStringLiteral(".py");
}

QString thunarModuleFile(const MenuFileTargets& targets) {
  return targets.dataHome + QStringLiteral("/thunarx-python/extensions/") + moduleName +
         QStringLiteral(".py");
}

QString thunarIdPrefix() {
  return QStringLiteral("com.orbelinworks.tarnwell.finder.");
}

std::optional<QString> mergeThunarActions(const QString& existing, const QString& ourActions) {
  if (existing.trimmed().isEmpty())
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n") + ourActions +
           QStringLiteral("</actions>\n");
  std::optional<ThunarFile> file = readThunarFile(existing);
  if (!file) return std::nullopt;

  QString text = existing;
  // `<actions/>` has no closing tag to put ours before.
  if (file->selfClosing) {
    const qsizetype end = text.indexOf('>', file->actionsStart) + 1;
    return text.left(file->actionsStart) + QStringLiteral("<actions>\n") + ourActions +
           QStringLiteral("</actions>") + text.mid(end);
  }
  // Take ours out from the back, each with its line's indentation and its
  // line break, so that the rest stays exactly as it was.
  qsizetype actionsClose = file->actionsClose;
  for (auto it = file->ours.rbegin(); it != file->ours.rend(); ++it) {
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
  if (targets.nautilusPython)
    writeModule(nautilusModuleFile(targets), finderProgram, QStringLiteral("Nautilus"),
                menuModules::nautilus_menu, problems);
  else
    writeNautilusScripts(finderProgram, entries, targets, problems);
  if (targets.nemoPython)
    writeModule(nemoModuleFile(targets), finderProgram, QStringLiteral("Nemo"), menuModules::nemo_menu,
                problems);
  else
    writeNemoActions(finderProgram, entries, targets, problems);
  if (targets.thunarPython)
    writeModule(thunarModuleFile(targets), finderProgram, QStringLiteral("Thunar"), menuModules::thunar_menu,
                problems);
  else
    mergeThunar(thunarActions(finderProgram, entries), targets, problems);
  return problems;
}

QStringList removeMenuFiles(const MenuFileTargets& targets) {
  QStringList problems;
  for (const OwnFile& file : findOwnFiles(targets, problems)) {
    removeFile(file.path, problems);
    if (file.kind == FileKind::pythonModule) removeModuleTraces(file.path);
  }
  // Folders of ours, and Dolphin's that holds only service menus, go when
  // nothing else is left in them.
  QDir().rmdir(nautilusScriptsFolder(targets));
  if (QDir().rmdir(dolphinMenuFolder(targets))) QDir().rmdir(QFileInfo(dolphinMenuFolder(targets)).path());
  mergeThunar(QString(), targets, problems);
  return problems;
}

MenuFileState menuFileState(const MenuFileTargets& targets) {
  MenuFileState state;
  auto add = [&](const QString& program) {
    if (!program.isEmpty() && !state.programs.contains(program)) state.programs << program;
  };
  for (const OwnFile& file : findOwnFiles(targets, state.problems)) {
    if (file.program.isEmpty())
      state.problems << QStringLiteral("What “%1” runs cannot be read.").arg(file.path);
    add(file.program);
  }
  const QString uca = thunarActionsFile(targets);
  if (const std::optional<QString> text = readThunarActions(uca, state.problems); text && !text->isEmpty()) {
    if (const std::optional<ThunarFile> file = readThunarFile(*text)) {
      for (const QString& command : file->ourCommands) {
        const QString program = firstShellWord(command).value_or(QString());
        if (program.isEmpty())
          state.problems << QStringLiteral("What an action of ours in “%1” runs cannot be read.").arg(uca);
        add(program);
      }
    } else {
      state.problems << QStringLiteral("“%1” is not a list of Thunar actions.").arg(uca);
    }
  }
  // The user's own files at the names ours would have: ours went elsewhere.
  QStringList places = dolphinMenuFiles(targets);
  places << nautilusModuleFile(targets) << nemoModuleFile(targets) << thunarModuleFile(targets);
  int number = 0;
  for (const StaticMenuEntry& entry : staticMenuEntries()) {
    places << nautilusScriptsFolder(targets) + '/' + nautilusScriptName(entry);
    if (firstLevelCommand(entry))
      places << nemoActionsFolder(targets) + '/' + nemoActionName(++number, entry);
  }
  for (const QString& place : places)
    if (!isFreeOrOurs(place)) state.leftAlone << place;
  state.known = state.problems.isEmpty();
  return state;
}

}  // namespace tarnwell
