#include "session/KeptEntries.h"

#include <QHash>
#include <QSet>

#include "session/SessionFiles.h"

namespace tarnwell {

namespace {

// A path is removed by a delete of itself or of a folder above it.
bool removedBy(const QSet<QString>& removed, const QString& path) {
  if (removed.contains(path)) return true;
  for (qsizetype slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1))
    if (removed.contains(path.left(slash))) return true;
  return false;
}

QString renamed(const QString& path, const EditOp& op) {
  if (path == op.path) return op.to;
  if (path.startsWith(op.path) && path.size() > op.path.size() && path.at(op.path.size()) == '/')
    return op.to + path.mid(op.path.size());
  return path;
}

QString quoted(const QString& path) {
  return QStringLiteral("“") + path + QStringLiteral("”");
}

}  // namespace

KeptEntries::KeptEntries(const std::vector<ArchiveEntry>& before, const std::vector<EditOp>& changes) {
  std::vector<QSet<QString>> removals(changes.size());
  for (size_t i = 0; i < changes.size(); ++i)
    if (changes[i].kind == EditOp::Kind::remove)
      removals[i] = QSet<QString>(changes[i].items.cbegin(), changes[i].items.cend());

  // The path after the changes from `first` on; none when one removes it.
  const auto follow = [&](QString path, size_t first) -> std::optional<QString> {
    for (size_t i = first; i < changes.size(); ++i) {
      const EditOp& op = changes[i];
      if (op.kind == EditOp::Kind::remove && removedBy(removals[i], path)) return std::nullopt;
      if (op.kind == EditOp::Kind::rename) path = renamed(path, op);
    }
    return path;
  };

  expected_.reserve(before.size());
  for (const ArchiveEntry& e : before) {
    if (e.synthesized) continue;
    std::optional<QString> path = follow(e.path, 0);
    if (!path) continue;
    Expected x;
    x.path = std::move(*path);
    if (e.isDirectory) {
      x.kind = Kind::folder;
    } else if (e.isSymlink) {
      x.kind = Kind::link;
    } else {
      x.kind = Kind::file;
      x.size = e.size;
      x.crc = e.crc;
    }
    expected_.push_back(std::move(x));
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    const EditOp& op = changes[i];
    QStringList targets;
    Kind kind = Kind::anything;
    if (op.kind == EditOp::Kind::add) {
      for (const QString& url : op.items) {
        const QString name = SessionFiles::lastComponent(url);
        targets.append(op.path.isEmpty() ? name : op.path + '/' + name);
      }
    } else if (op.kind == EditOp::Kind::newFolder) {
      targets.append(op.path);
      kind = Kind::folder;
    }
    for (const QString& target : targets)
      if (std::optional<QString> path = follow(target, i + 1)) expected_.push_back({*path, kind, {}, {}});
  }
}

std::optional<QString> KeptEntries::missingFrom(const std::vector<ArchiveEntry>& after) const {
  QMultiHash<QString, const ArchiveEntry*> byPath;
  byPath.reserve(qsizetype(after.size()));
  QSet<QString> folders;
  for (const ArchiveEntry& e : after) {
    byPath.insert(e.path, &e);
    if (e.isDirectory) folders.insert(e.path);
    // Every folder above an entry is there, listed or not.
    for (qsizetype slash = e.path.lastIndexOf('/'); slash > 0; slash = e.path.lastIndexOf('/', slash - 1)) {
      const QString parent = e.path.left(slash);
      if (folders.contains(parent)) break;
      folders.insert(parent);
    }
  }

  for (const Expected& x : expected_) {
    if (x.kind == Kind::folder) {
      if (!folders.contains(x.path)) return quoted(x.path) + QStringLiteral(" is missing.");
      continue;
    }
    if (x.kind == Kind::anything) {
      if (!folders.contains(x.path) && !byPath.contains(x.path))
        return quoted(x.path) + QStringLiteral(" is missing.");
      continue;
    }
    bool present = false;
    bool same = false;
    for (auto it = byPath.constFind(x.path); it != byPath.constEnd() && it.key() == x.path; ++it) {
      const ArchiveEntry& e = **it;
      if (e.isDirectory) continue;
      present = true;
      if (x.kind == Kind::link) {
        same = true;
        break;
      }
      const bool sizeDiffers = x.size && e.size && !e.isSymlink && *x.size != *e.size;
      const bool crcDiffers = x.crc && e.crc && *x.crc != *e.crc;
      if (!sizeDiffers && !crcDiffers) {
        same = true;
        break;
      }
    }
    if (!present) return quoted(x.path) + QStringLiteral(" is missing.");
    if (!same) return quoted(x.path) + QStringLiteral(" does not hold what it held before.");
  }
  return std::nullopt;
}

QString KeptEntries::refusal(const QString& finding) {
  return QStringLiteral(
             "The changed archive did not hold everything it should, so the original was kept as it "
             "was.\n") +
         finding;
}

}  // namespace tarnwell
