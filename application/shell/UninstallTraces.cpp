/*
 * Finds what an uninstall takes from the user's folders, removes it piece by piece, and names
 * other installed copies without touching them. UninstallPlaces::fromEnvironment settles the paths
 * once, and the other functions take them as arguments and share no state. find only reads and
 * returns the existing traces in removal order, and the caller passes them to remove one at a time
 * in that order. Shared mimeapps.list files are edited instead of deleted: removeDesktopIdFrom
 * reads one, withoutDesktopId computes the new text, and the file is replaced only if that text
 * differs. otherCopies combines execProgram and applicationBesideFinder.
 */
#include "shell/UninstallTraces.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/WorkFolders.h"
#include "platform/DesktopEntrySetup.h"
#include "platform/RequestChannel.h"
#include "platform/UserDefaults.h"

namespace tarnwell {

namespace {

// An unset, empty or relative value falls back to the home folder plus `fallback`, which must
// start with a slash because it is appended as is.
QString xdgFolder(const char* variable, const QString& fallback) {
  const QString value = qEnvironmentVariable(variable);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  return QDir::homePath() + fallback;
}

// Something (a file, folder or link) is at the path, links not followed.
bool present(const QString& path) {
  struct stat st;
  // A dangling link counts as present, so it can still be found and removed. Any lstat failure
  // reads as absent.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isEmptyFolder(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink() || !info.isDir()) return false;
  // Hidden and System make dot files, sockets and broken links count as content; without them a
  // folder holding only such entries would look empty.
  return QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A folder that is the user's own: a real folder (not a link), owned by
// this user, that no other user may write to.
bool isOwnFolder(const QString& path) {
  struct stat st;
  // Mode 0700 or 0755 passes, 0775 does not because of the group's write bit.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

UninstallPlaces UninstallPlaces::fromEnvironment() {
  UninstallPlaces places;
  places.configFolder = UserDefaults::folder();
  places.settingsDomain = UserDefaults::standardDomainName();
  const QString config = xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
  const QString data = xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
  places.cacheFolder = xdgFolder("XDG_CACHE_HOME", QStringLiteral("/.cache")) + QStringLiteral("/tarnwell");
  places.dataFolder = data + QStringLiteral("/tarnwell");
  places.tempRoots = {tempRoot()};
  if (!places.tempRoots.contains(systemTempRoot())) places.tempRoots << systemTempRoot();
  places.requestFolder = requestFolderPath();
  places.applicationsFolder = DesktopEntrySetup::applicationsFolder();
  places.mimeFolder = data + QStringLiteral("/mime");
  // The order matters: Uninstaller::run undoes takeovers and removes recorded lines in the first
  // list only.
  places.mimeappsLists = {config + QStringLiteral("/mimeapps.list"),
                          places.applicationsFolder + QStringLiteral("/mimeapps.list")};
  places.desktopEntryFolders = {places.applicationsFolder};
  QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dirs.split(':', Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(dir)) {
      const QString folder = QDir::cleanPath(dir) + QStringLiteral("/applications");
      // Cleaning comes before the comparison, so "/usr/share/" and "/usr/share" give one folder,
      // "/usr/share/applications".
      if (!places.desktopEntryFolders.contains(folder)) places.desktopEntryFolders << folder;
    }
  return places;
}

namespace UninstallTraces {

QString desktopId() {
  return DesktopEntrySetup::entryId();
}

QString mimePackageName() {
  return QStringLiteral("com.orbelinworks.tarnwell.xml");
}

QStringList requestFolderNames() {
  const QString socket = requestSocketName();
  return {socket, socket + QStringLiteral(".lock"), QStringLiteral("launch.lock")};
}

QList<Trace> find(const UninstallPlaces& places) {
  QList<Trace> traces;
  const auto add = [&traces](const QString& path, Trace::Kind kind) {
    if (path.isEmpty() || !present(path)) return;
    // The path is stored cleaned because Uninstaller::run compares it with its own cleaned paths
    // to learn whether the desktop entry and the MIME package went.
    const Trace trace{QDir::cleanPath(path), kind};
    if (!traces.contains(trace)) traces << trace;
  };
  add(places.cacheFolder, Trace::Kind::item);
  add(places.dataFolder, Trace::Kind::item);
  for (const QString& root : places.tempRoots)
    if (isMarkedTempRoot(root)) add(root, Trace::Kind::item);
  // The request folder's names are ours only in a folder of our own: with
  // no runtime folder it lies in the shared temporary folder, where another
  // user may have made it first.
  if (!places.requestFolder.isEmpty() && isOwnFolder(places.requestFolder)) {
    for (const QString& name : requestFolderNames())
      add(places.requestFolder + '/' + name, Trace::Kind::item);
    // Must follow the names above: traces are removed in list order, and this one goes only once
    // the folder is empty.
    add(places.requestFolder, Trace::Kind::folderIfEmpty);
  }
  add(places.applicationsFolder + '/' + desktopId(), Trace::Kind::item);
  add(places.mimeFolder + QStringLiteral("/packages/") + mimePackageName(), Trace::Kind::item);
  return traces;
}

// `problem` may be null and is written only when a removal fails with an error; a folder that
// still holds something returns false and leaves it unset.
bool remove(const Trace& trace, QString* problem) {
  if (trace.kind == Trace::Kind::folderIfEmpty) {
    if (!present(trace.path)) return true;
    if (!isEmptyFolder(trace.path)) return false;
    // rmdir refuses a folder that is not empty, so a file created since the check above makes this
    // fail and is not lost.
    if (::rmdir(QFile::encodeName(trace.path).constData()) == 0) return true;
    if (problem) *problem = QString::fromLocal8Bit(::strerror(errno));
    return false;
  }
  try {
    // Never follows a link; a read-only folder of ours inside is opened up.
    removeOwnItem(trace.path);
  } catch (const FileSystemError& error) {
    if (problem) *problem = QString::fromUtf8(error.what());
    return false;
  }
  // Success is judged by what is on disk, not by the absence of an exception.
  return !present(trace.path);
}

// With the id b.desktop, "application/zip=a.desktop;b.desktop;" becomes
// "application/zip=a.desktop;". Section names are not looked at, so the id leaves the lists of
// every section.
std::optional<QByteArray> withoutDesktopId(const QByteArray& text, const QString& desktopId) {
  const QByteArray id = desktopId.toUtf8();
  QByteArray out;
  bool changed = false;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf('\n', start);
    // A last line without a newline ends at the text's size and gets an empty `ending`, so no
    // newline is added to the file.
    const qsizetype next = end < 0 ? text.size() : end + 1;
    if (end < 0) end = text.size();
    const QByteArray line = text.mid(start, end - start);
    const QByteArray ending = text.mid(end, next - end);
    // Advanced before the branches below, since each `continue` relies on it to reach the next
    // line.
    start = next;
    const QByteArray content = line.endsWith('\r') ? line.chopped(1) : line;
    const qsizetype equals = content.indexOf('=');
    const QByteArray trimmed = content.trimmed();
    if (equals <= 0 || trimmed.startsWith('#') || trimmed.startsWith('[')) {
      out += line + ending;
      continue;
    }
    const QByteArray value = content.mid(equals + 1);
    QList<QByteArray> items = value.split(';');
    // Splitting turns a final semicolon into an empty item, which `kept` drops, so it is
    // remembered here and put back when the line is rebuilt.
    const bool trailing = value.trimmed().endsWith(';');
    QList<QByteArray> kept;
    bool ours = false;
    for (const QByteArray& item : items) {
      if (item.trimmed() == id) {
        ours = true;
        continue;
      }
      if (!item.trimmed().isEmpty()) kept << item.trimmed();
    }
    if (!ours) {
      // A line without the id is copied from the original bytes, so the trimming of `kept` never
      // alters it.
      out += line + ending;
      continue;
    }
    changed = true;
    if (kept.isEmpty()) continue;  // nothing left: the line goes
    QByteArray rebuilt = content.left(equals + 1) + kept.join(';');
    if (trailing) rebuilt += ';';
    if (line.endsWith('\r')) rebuilt += '\r';
    out += rebuilt + ending;
  }
  if (!changed) return std::nullopt;
  return out;
}

bool removeDesktopIdFrom(const QString& mimeappsPath, const QString& desktopId, QString* problem) {
  QString target = mimeappsPath;
  const QFileInfo info(mimeappsPath);
  // exists() follows links and is false for a dangling one, hence the second test; that case is
  // settled below by its empty canonical path.
  if (!info.exists() && !info.isSymLink()) return true;
  if (info.isSymLink()) {
    // The list kept elsewhere by the user stays a link; its file is edited.
    target = info.canonicalFilePath();
    if (target.isEmpty()) return true;  // a dangling link names nothing
  }
  QFile in(target);
  if (!in.open(QIODevice::ReadOnly)) {
    if (problem) *problem = in.errorString();
    return false;
  }
  const std::optional<QByteArray> edited = withoutDesktopId(in.readAll(), desktopId);
  in.close();
  // Nothing is written when the id is not named, so the user's file is not replaced needlessly.
  if (!edited) return true;
  QSaveFile out(target);
  // commit is reached only after the full text was written. Until then the target keeps its old
  // content, so a failed write leaves the list whole.
  if (!out.open(QIODevice::WriteOnly) || out.write(*edited) != edited->size() || !out.commit()) {
    if (problem) *problem = out.errorString();
    return false;
  }
  QFile::setPermissions(target, in.permissions());
  return true;
}

// Matches the start of a line in any section, so even an empty "MimeType=" counts.
// Uninstaller::run may delete mimeinfo.cache when this is false, and runs the database tool when
// it is true.
bool anyEntryClaimsTypes(const QString& applicationsFolder) {
  for (const QFileInfo& entry :
       QDir(applicationsFolder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden)) {
    QFile file(entry.filePath());
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : file.read(1 << 20).split('\n'))
      if (line.trimmed().startsWith("MimeType")) return true;
  }
  return false;
}

std::optional<QString> execProgram(const QByteArray& desktopEntry) {
  bool inEntry = false;
  for (const QByteArray& raw : desktopEntry.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith('[')) {
      // Other groups, such as desktop actions, can have an Exec of their own; only the main
      // group's counts.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry || !line.startsWith("Exec")) continue;
    const qsizetype equals = line.indexOf('=');
    // The prefix test also lets through keys such as "ExecFoo"; comparing the whole key drops
    // them, while "Exec = x" is still accepted.
    if (equals < 0 || line.left(equals).trimmed() != "Exec") continue;
    // First the escapes of every text value (\s, \n, \t, \r, \\); any other
    // backslash stays for the Exec quoting: inside "…", a backslash before
    // a character stands for that character.
    const QString value = QString::fromUtf8(line.mid(equals + 1)).trimmed();
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
      const QChar c = value.at(i);
      // A backslash at the very end has nothing to escape and is kept.
      if (c != '\\' || i + 1 == value.size()) {
        unescaped += c;
        continue;
      }
      const QChar next = value.at(++i);
      if (next == 's')
        unescaped += ' ';
      else if (next == 'n')
        unescaped += '\n';
      else if (next == 't')
        unescaped += '\t';
      else if (next == 'r')
        unescaped += '\r';
      else if (next == '\\')
        unescaped += '\\';
      else
        unescaped += QString(c) + next;
    }
    // The quoting is undone second, on the unescaped text. In the file, "/opt/a\\$b/x" is first
    // reduced to "/opt/a\$b/x" and here to /opt/a$b/x. A missing closing quote takes everything up
    // to the end.
    QString program;
    if (unescaped.startsWith('"')) {
      for (qsizetype i = 1; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (c == '\\' && i + 1 < unescaped.size()) {
          program += unescaped.at(++i);
        } else if (c == '"') {
          break;
        } else {
          program += c;
        }
      }
    } else {
      program = unescaped.section(' ', 0, 0);
    }
    if (program.isEmpty()) return std::nullopt;
    return program;
  }
  return std::nullopt;
}

// The first match in list order wins. For /usr/lib/tarnwell/TarnwellFinder, the third candidate
// resolves to /usr/bin/tarnwell.
std::optional<QString> applicationBesideFinder(const QString& finderPath) {
  const QDir here = QFileInfo(finderPath).absoluteDir();
  for (const char* candidate : {"tarnwell", "Tarnwell", "../../bin/tarnwell", "../../bin/Tarnwell",
                                "../application/shell/tarnwell"}) {
    const QFileInfo info(QDir::cleanPath(here.absoluteFilePath(QString::fromLatin1(candidate))));
    if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
  }
  return std::nullopt;
}

QStringList otherCopies(const UninstallPlaces& places, const QStringList& menuPrograms,
                        const QString& thisProgram) {
  const auto canonical = [](const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the cleaned path then stands in,
    // so the comparison still has a usable key.
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
  };
  const QString self = canonical(thisProgram);
  QStringList copies;
  // Seeded with this program, so an entry or menu that leads back to it, even through a link, is
  // not reported.
  QStringList seen{self};
  const auto consider = [&](const QString& program) {
    // A bare name such as "tarnwell" is skipped; it is not looked up in PATH.
    if (program.isEmpty() || !QDir::isAbsolutePath(program)) return;
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) return;
    const QString key = canonical(program);
    if (seen.contains(key)) return;
    seen << key;
    // The resolved path serves only for comparing. The list shows the path as the entry or menu
    // gave it, so two links to one program appear once, under the first one's name.
    copies << QDir::cleanPath(program);
  };
  for (const QString& folder : places.desktopEntryFolders) {
    QFile entry(folder + '/' + desktopId());
    if (!entry.open(QIODevice::ReadOnly)) continue;
    if (const std::optional<QString> program = execProgram(entry.read(1 << 20))) consider(*program);
  }
  for (const QString& finder : menuPrograms)
    if (const std::optional<QString> app = applicationBesideFinder(finder)) consider(*app);
  return copies;
}

}  // namespace UninstallTraces

}  // namespace tarnwell
