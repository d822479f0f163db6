#include "session/KeptEntries.h"

#include <sys/stat.h>
#include <QHash>
#include <QSet>
#include <algorithm>

#include "model/NativeNames.h"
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

bool below(const QString& path, const QString& folder) {
  return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == '/';
}

// What is known of an added item from the disk: a file's size (not of one
// with other names, which a writer may store as a link to one of them) and
// where its data is; a folder as a folder; anything else by its being there.
KeptEntries::Expected addedItem(const QString& url) {
  KeptEntries::Expected x;
  struct stat st {};
  if (::lstat(NativeNames::encode(url).constData(), &st) != 0) return x;
  if (S_ISDIR(st.st_mode)) {
    x.kind = KeptEntries::Kind::folder;
  } else if (S_ISREG(st.st_mode)) {
    x.kind = KeptEntries::Kind::file;
    if (st.st_nlink == 1) {
      x.size = qint64(st.st_size);
      x.source = url;
    }
  }
  return x;
}

// Where the changes take a path of the archive.
class Paths {
public:
  explicit Paths(const std::vector<EditOp>& changes) : changes_(changes), removals_(changes.size()) {
    for (size_t i = 0; i < changes.size(); ++i)
      if (changes[i].kind == EditOp::Kind::remove)
        removals_[i] = QSet<QString>(changes[i].items.cbegin(), changes[i].items.cend());
  }
  // The path after the changes from `first` on; none when one removes it.
  std::optional<QString> follow(QString path, size_t first) const {
    for (size_t i = first; i < changes_.size(); ++i) {
      const EditOp& op = changes_[i];
      if (op.kind == EditOp::Kind::remove && removedBy(removals_[i], path)) return std::nullopt;
      if (op.kind == EditOp::Kind::rename) path = renamed(path, op);
    }
    return path;
  }

private:
  const std::vector<EditOp>& changes_;
  std::vector<QSet<QString>> removals_;
};

// A listed item that holds data a password protects (an empty file holds
// none: 7-Zip stores it without encryption).
bool holdsData(const ArchiveEntry& e) {
  return !e.isDirectory && !e.isSymlink && !e.synthesized && e.size.value_or(1) > 0;
}

}  // namespace

// The changed listing by path, with every folder it holds or implies.
class KeptEntries::Listed {
public:
  explicit Listed(const std::vector<ArchiveEntry>& after) {
    byPath.reserve(qsizetype(after.size()));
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
  }
  bool holds(const QString& path) const { return folders.contains(path) || byPath.contains(path); }

  QMultiHash<QString, const ArchiveEntry*> byPath;
  QSet<QString> folders;
};

KeptEntries::KeptEntries(const std::vector<ArchiveEntry>& before, const std::vector<EditOp>& changes) {
  const Paths paths(changes);
  const auto follow = [&](const QString& path, size_t first) { return paths.follow(path, first); };

  expected_.reserve(before.size());
  for (const ArchiveEntry& e : before) {
    if (e.synthesized) continue;
    std::optional<QString> path = follow(e.path, 0);
    if (!path || *path != e.path) gone_.push_back({e.path, path});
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
    if (op.kind == EditOp::Kind::add) {
      for (const QString& url : op.items) {
        const QString name = SessionFiles::lastComponent(url);
        std::optional<QString> path = follow(op.path.isEmpty() ? name : op.path + '/' + name, i + 1);
        if (!path) continue;
        Expected x = addedItem(url);
        x.path = std::move(*path);
        x.added = true;
        addedAt_.push_back(x.path);
        expected_.push_back(std::move(x));
      }
    } else if (op.kind == EditOp::Kind::newFolder) {
      if (std::optional<QString> path = follow(op.path, i + 1))
        expected_.push_back({*path, Kind::folder, {}, {}, {}});
    }
  }
}

std::optional<QString> KeptEntries::missingFrom(const std::vector<ArchiveEntry>& after) const {
  return missingFrom(Listed(after));
}

std::optional<QString> KeptEntries::notDoneIn(const std::vector<ArchiveEntry>& after) const {
  return notDoneIn(Listed(after));
}

std::optional<QString> KeptEntries::refusalOf(const std::vector<ArchiveEntry>& after) const {
  const Listed listed(after);
  // What of the change did not happen is told first: a rename that did
  // nothing leaves its new name missing too, and is told as the rename.
  if (std::optional<QString> notDone = notDoneIn(listed)) return notDone;
  if (std::optional<QString> missing = missingFrom(listed)) return refusal(*missing);
  return std::nullopt;
}

std::optional<QString> KeptEntries::missingFrom(const Listed& after) const {
  const auto& byPath = after.byPath;
  const auto& folders = after.folders;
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
    std::optional<quint32> sourceCrc;
    for (auto it = byPath.constFind(x.path); it != byPath.constEnd() && it.key() == x.path; ++it) {
      const ArchiveEntry& e = **it;
      if (e.isDirectory) continue;
      present = true;
      if (x.kind == Kind::link) {
        same = true;
        break;
      }
      const bool sizeDiffers = x.size && e.size && !e.isSymlink && *x.size != *e.size;
      bool crcDiffers = x.crc && e.crc && *x.crc != *e.crc;
      // An added file's CRC-32 is read when the listing gives one (not for
      // an encrypted entry: WinZip's AES may store none).
      if (!sizeDiffers && !crcDiffers && !x.source.isEmpty() && e.crc && !e.encrypted && !e.isSymlink) {
        if (!sourceCrc) sourceCrc = SessionFiles::checksumOf(x.source);
        crcDiffers = sourceCrc && *sourceCrc != *e.crc;
      }
      if (!sizeDiffers && !crcDiffers) {
        same = true;
        break;
      }
    }
    if (!present) return quoted(x.path) + QStringLiteral(" is missing.");
    if (!same)
      return quoted(x.path) + (x.added ? QStringLiteral(" does not hold what was added.")
                                       : QStringLiteral(" does not hold what it held before."));
  }
  return std::nullopt;
}

bool KeptEntries::wanted(const QString& path) const {
  for (const QString& added : addedAt_)
    if (below(path, added)) return true;
  for (const Expected& x : expected_)
    if (x.path == path || below(x.path, path)) return true;
  return false;
}

std::optional<QString> KeptEntries::notDoneIn(const Listed& after) const {
  for (const Gone& g : gone_) {
    // Looked up first: the entries the change took away are seldom there.
    if (!after.holds(g.path) || wanted(g.path)) continue;
    if (g.renamedTo)
      return quoted(g.path) +
             QStringLiteral(
                 " was still in the changed archive under its old name, though it was "
                 "renamed ") +
             quoted(*g.renamedTo) + QStringLiteral(", so the original was kept as it was.");
    return quoted(g.path) +
           QStringLiteral(
               " was still in the changed archive, though it was deleted, so the original was kept as it "
               "was.");
  }
  return std::nullopt;
}

std::optional<QString> KeptEntries::protectionChanged(const std::vector<ArchiveEntry>& before,
                                                      const std::vector<ArchiveEntry>& after,
                                                      const std::vector<EditOp>& changes,
                                                      bool protectedArchive) {
  const auto anyEncrypted = [](const std::vector<ArchiveEntry>& listing) {
    return std::any_of(listing.begin(), listing.end(), [](const ArchiveEntry& e) { return e.encrypted; });
  };
  // The usual archive without a password costs one look at each entry.
  if (!protectedArchive && !anyEncrypted(after)) return std::nullopt;

  // What each kept path held: 1 encrypted, 0 not, -1 both (a path held
  // twice), by its path after the changes.
  const Paths paths(changes);
  QStringList addedAt;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].kind != EditOp::Kind::add) continue;
    for (const QString& url : changes[i].items) {
      const QString name = SessionFiles::lastComponent(url);
      if (std::optional<QString> path =
              paths.follow(changes[i].path.isEmpty() ? name : changes[i].path + '/' + name, i + 1))
        addedAt.append(*path);
    }
  }
  QHash<QString, int> protection;
  for (const ArchiveEntry& e : before) {
    if (!holdsData(e)) continue;
    const std::optional<QString> path = paths.follow(e.path, 0);
    if (!path) continue;
    const int mark = e.encrypted ? 1 : 0;
    const auto it = protection.constFind(*path);
    protection.insert(*path, it == protection.constEnd() || it.value() == mark ? mark : -1);
  }
  const auto added = [&](const QString& path) {
    return std::any_of(addedAt.begin(), addedAt.end(),
                       [&](const QString& at) { return path == at || below(path, at); });
  };
  for (const ArchiveEntry& e : after) {
    if (!holdsData(e)) continue;
    bool should = protectedArchive;
    if (!added(e.path)) {
      const auto it = protection.constFind(e.path);
      if (it != protection.constEnd()) {
        if (it.value() < 0) continue;
        should = it.value() == 1;
      }
    }
    if (e.encrypted == should) continue;
    if (should)
      return QStringLiteral("The change would have stored ") + quoted(e.path) +
             QStringLiteral(" without the archive’s password, so the original was kept as it was.");
    return QStringLiteral("The change would have put a password on ") + quoted(e.path) +
           QStringLiteral(", which had none, so the original was kept as it was.");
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
