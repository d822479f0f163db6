/*
 * Puts file names into forms that command-line tools can take: a folder to run in with relative
 * names, a list file, or text with its wildcards escaped. prepareInputs decides whether the inputs
 * can be named from the folder they lie in, and otherwise has stageInputs build a folder of
 * symbolic links to them. For changes to an archive, entriesNamed picks entries out of a listing
 * and toolNames gives the names to pass on. The work folders made here are not removed here; the
 * returned paths tell the caller where they are.
 */
#include "engines/commandline/CommandLineTools.h"

#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <cerrno>
#include <filesystem>

#include "model/FileSystemError.h"
#include "model/WorkFolders.h"

namespace tarnwell::CommandLineTools {

namespace {

QString lastComponent(const QString& path) {
  // Trailing slashes go first, so that "/u/docs/" gives "docs" and not an empty name.
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf('/');
  return slash < 0 ? p : p.mid(slash + 1);
}

// An absolute path with "." and ".." resolved lexically; symbolic links are
// not followed (the input itself is what the user chose).
QString standardized(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void makeFolders(const QString& path) {
  std::error_code ec;
  // A folder that already exists is no error here, which stageInputs needs: with an empty
  // folderPath it passes the stage itself.
  std::filesystem::create_directories(std::filesystem::path(path.toStdString()), ec);
  if (ec) throw FileSystemError(path, ec.value(), QStringLiteral("make the folder"));
}

}  // namespace

QStringList uniqued(const QStringList& list) {
  QStringList result;
  QSet<QString> seen;
  for (const QString& item : list) {
    if (seen.contains(item)) continue;
    seen.insert(item);
    result.append(item);
  }
  return result;
}

Stage stageInputs(const QStringList& inputs, const QString& folderPath) {
  Stage stage;
  stage.folder = makeWorkFolder(QStringLiteral("stage"));
  const QString target = folderPath.isEmpty() ? stage.folder : stage.folder + '/' + folderPath;
  makeFolders(target);
  for (const QString& input : inputs) {
    const QString name = lastComponent(input);
    const QString link = target + '/' + name;
    // The link's target has to be absolute: a relative one would be looked up from the link's own
    // folder in the stage, not from the current folder.
    const QByteArray to = standardized(input).toUtf8();
    if (::symlink(to.constData(), link.toUtf8().constData()) != 0)
      throw FileSystemError::fromErrno(link, QStringLiteral("stage"));
    stage.names.append(folderPath.isEmpty() ? name : folderPath + '/' + name);
  }
  return stage;
}

QString stageEmptyFolder(const QString& folderPath) {
  const QString stage = makeWorkFolder(QStringLiteral("stage"));
  makeFolders(stage + '/' + folderPath);
  return stage;
}

ToolInputs prepareInputs(const QStringList& inputs, const QString& folderPath) {
  ToolInputs result;
  if (inputs.isEmpty()) return result;
  QString parent;
  bool shared = folderPath.isEmpty();
  QSet<QString> names;
  for (const QString& input : inputs) {
    const QString full = standardized(input);
    const QString dir = QFileInfo(full).path();
    const QString name = lastComponent(full);
    if (parent.isEmpty()) parent = dir;
    // A second parent, or a name seen before, needs a stage. The same file listed twice therefore
    // ends in stageInputs, where the second link fails because its name is taken.
    if (dir != parent || names.contains(name) || name == QLatin1String("/")) shared = false;
    names.insert(name);
  }
  if (shared) {
    result.workingDir = parent;
    for (const QString& input : inputs)
      result.names.append(QStringLiteral("./") + lastComponent(standardized(input)));
    return result;
  }
  Stage stage = stageInputs(inputs, folderPath);
  result.workingDir = stage.folder;
  result.stage = stage.folder;
  for (const QString& name : stage.names) result.names.append(QStringLiteral("./") + name);
  return result;
}

QString writeNameList(const QStringList& names, bool nulSeparated) {
  const QString folder = makeWorkFolder(QStringLiteral("list"));
  const QString path = folder + QStringLiteral("/names.txt");
  QByteArray text;
  for (const QString& name : names) {
    text += name.toUtf8();
    text += nulSeparated ? '\0' : '\n';
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw FileSystemError(path, EACCES, QStringLiteral("write"));
  // QSaveFile puts the file at its path only on commit, so a short write or a failed commit leaves
  // no partial list there.
  if (file.write(text) != text.size() || !file.commit())
    throw FileSystemError(path, EIO, QStringLiteral("write"));
  return path;
}

const QStringList& junkPatterns() {
  static const QStringList patterns = {QStringLiteral(".DS_Store"), QStringLiteral("._*"),
                                       QStringLiteral("__MACOSX")};
  return patterns;
}

void workingCopy(const QString& source, const QString& target) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // The result of the removal can be ignored: copy_file without options refuses a target that
  // exists, so a file left over shows as its error.
  fs::remove_all(fs::path(target.toStdString()), ignored);
  std::error_code ec;
  fs::copy_file(fs::path(source.toStdString()), fs::path(target.toStdString()), ec);
  if (ec) throw FileSystemError(target, ec.value(), QStringLiteral("copy the archive to"));
}

QString escapeWildcards(const QString& name) {
  QString result;
  result.reserve(name.size() + 8);
  for (const QChar c : name) {
    // "]" needs no escaping, since it is special only after an opening "[": "a[1]*" becomes
    // "a[[]1][*]".
    if (c == '*' || c == '?' || c == '[') {
      result += '[';
      result += c;
      result += ']';
    } else {
      result += c;
    }
  }
  return result;
}

QStringList toolNames(const std::vector<ArchiveEntry>& entries) {
  QStringList names;
  for (const ArchiveEntry& e : entries) {
    if (e.synthesized) continue;
    names.append(e.raw.value_or(e.path));
  }
  return names;
}

std::vector<ArchiveEntry> entriesNamed(const std::vector<ArchiveEntry>& listing, const QStringList& paths) {
  std::vector<ArchiveEntry> named;
  if (paths.isEmpty()) return named;
  const QSet<QString> wanted(paths.cbegin(), paths.cend());
  const bool everything = wanted.contains(QString());
  const auto under = [&](const QString& path) {
    if (wanted.contains(path)) return true;
    // Tries the parents from the inside out: "a/b/c.txt" asks for "a/b", then "a". The loop must
    // end at slash 0, because lastIndexOf takes a start of -1 as the last character and would
    // begin again.
    for (qsizetype slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1))
      if (wanted.contains(path.left(slash))) return true;
    return false;
  };
  for (const ArchiveEntry& e : listing) {
    if (e.synthesized) continue;
    if (everything || under(e.path) || (e.raw && under(*e.raw))) named.push_back(e);
  }
  return named;
}

}  // namespace tarnwell::CommandLineTools
