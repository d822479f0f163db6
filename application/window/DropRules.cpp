#include "window/DropRules.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwell {

namespace {

QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString& path) {
  QString trimmed = path;
  while (trimmed.endsWith('/')) trimmed.chop(1);
  return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

}  // namespace

QString DropRules::targetFolder(const ArchiveEntry* row, const QString& shownFolder) {
  if (row && row->isDirectory) return row->path;
  return shownFolder;
}

bool DropRules::takesSomewhere(bool readOnly, bool busy, Kind kind) {
  return !readOnly && !busy && kind != Kind::nothing;
}

DropRules::Operation DropRules::operation(bool readOnly, bool busy, Kind kind, const QStringList& ownPaths,
                                          const QString& target) {
  if (readOnly || busy) return Operation::none;
  switch (kind) {
    case Kind::nothing:
      return Operation::none;
    case Kind::otherRows:
    case Kind::files:
      return Operation::copy;
    case Kind::ownRows:
      break;
  }
  if (ownPaths.isEmpty()) return Operation::none;
  for (const QString& path : ownPaths)
    if (path.isEmpty() || path == target || target.startsWith(path + '/')) return Operation::none;
  for (const QString& path : ownPaths)
    if (parentOf(path) != target) return Operation::move;
  return Operation::none;
}

std::optional<std::vector<EditOp>> DropRules::moveInto(const QStringList& paths, const QString& target,
                                                       const std::function<bool(const QString&)>& taken) {
  std::vector<EditOp> ops;
  for (const QString& path : paths) {
    const QString name = nameOf(path);
    const QString to = target.isEmpty() ? name : target + '/' + name;
    if (taken(to)) return std::nullopt;
    ops.push_back(EditOp::rename(path, to));
  }
  return ops;
}

QByteArray DropRules::encodeRows(int windowID, const QStringList& paths) {
  QJsonArray items;
  for (const QString& path : paths) items.append(QString::number(windowID) + '\n' + path);
  return QJsonDocument(items).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> DropRules::decodeRows(const QByteArray& content, int windowID) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(content, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QStringList paths;
  for (const QJsonValue& item : document.array()) {
    if (!item.isString()) return std::nullopt;
    const QString text = item.toString();
    const qsizetype cut = text.indexOf('\n');
    if (cut <= 0 || cut == text.size() - 1) return std::nullopt;
    bool ok = false;
    const int id = text.left(cut).toInt(&ok);
    if (!ok || id != windowID) return std::nullopt;
    paths << text.mid(cut + 1);
  }
  if (paths.isEmpty()) return std::nullopt;
  return paths;
}

QStringList DropRules::localFiles(const QList<QUrl>& urls) {
  QStringList files;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;
    files << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  }
  return files;
}

bool DropRules::unfitForDragOut(const ArchiveEntry& entry) {
  const QString name = entry.name();
  return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
}

}  // namespace tarnwell
