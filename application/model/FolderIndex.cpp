#include "model/FolderIndex.h"

#include <QHashFunctions>
#include <algorithm>
#include <bit>
#include <cstring>

#include "model/ListingLimits.h"
#include "model/WorkFolders.h"

namespace tarnwell {

// Building reads the listing once in order and writes each structure in
// order, so that it grows with the listing and not with the cache misses of
// a large hash table: the paths are hashed first, so that the lookup table's
// slot for an entry a few places ahead can be fetched while the current one
// is stored; parents are looked up once per run of entries in the same
// folder; children are grouped by counting.

namespace {

// The hash of a path, computed eight characters at a time in two lanes, so
// that one pass over a path also gives the hash of every folder above it
// (prefixHashes): a deep name costs its length once, not once per folder.
// Seeded per process, as qHash is.
constexpr quint64 kMulA = 0x9E3779B97F4A7C15ull;
constexpr quint64 kMulB = 0xC2B2AE3D27D4EB4Full;

struct HashLanes {
  quint64 a;
  quint64 b;
};

HashLanes seeded() {
  static const quint64 seed = quint64(QHashSeed::globalSeed()) * kMulA + 0x2545F4914F6CDD1Dull;
  return {seed, seed ^ kMulB};
}

void mixBlock(HashLanes& h, quint64 first, quint64 second) {
  h.a = std::rotl((h.a ^ first) * kMulA, 29);
  h.b = std::rotl((h.b ^ second) * kMulB, 31);
}

// The hash of the characters mixed into `h`, then the tail (the first
// length % 8 characters of the next block, as two words), `length` in all.
size_t finish(const HashLanes& h, quint64 tailFirst, quint64 tailSecond, qsizetype length) {
  quint64 x = ((h.a ^ tailFirst) * kMulB) ^ std::rotl((h.b ^ tailSecond) * kMulA, 32) ^ quint64(length);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return size_t(x);
}

// Characters [at, at + 4) of `path` as one word, zeros past its end.
quint64 blockAt(QStringView path, qsizetype at) {
  quint64 block = 0;
  const qsizetype n = std::min<qsizetype>(4, path.size() - at);
  if (n > 0) std::memcpy(&block, path.utf16() + at, size_t(n) * sizeof(char16_t));
  return block;
}

quint64 firstChars(quint64 block, qsizetype n) {
  return n <= 0 ? 0 : n >= 4 ? block : block & (~quint64(0) >> (64 - 16 * n));
}

size_t hashOf(QStringView path) {
  HashLanes h = seeded();
  const qsizetype full = path.size() / 8 * 8;
  const char16_t* chars = path.utf16();
  for (qsizetype at = 0; at < full; at += 8) {
    quint64 words[2];
    std::memcpy(words, chars + at, sizeof words);
    mixBlock(h, words[0], words[1]);
  }
  const qsizetype tail = path.size() - full;
  return finish(h, firstChars(blockAt(path, full), tail), firstChars(blockAt(path, full + 4), tail - 4),
                path.size());
}

bool isHiddenName(QStringView name) {
  return name.startsWith('.') || name == QLatin1String("__MACOSX");
}

bool isHiddenView(QStringView path) {
  for (qsizetype start = 0; start <= path.size();) {
    qsizetype end = path.indexOf('/', start);
    if (end < 0) end = path.size();
    if (end > start && isHiddenName(path.mid(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// A folder above an entry: its path is the entry's first `end` characters.
struct Prefix {
  qsizetype end;
  size_t hash;
  // A component of it is hidden.
  bool hidden;
};

// Every folder above the entry at `path` whose parent folder ends at
// `slash`, from the top down to that parent, in one pass over the path.
void prefixHashes(QStringView path, qsizetype slash, std::vector<Prefix>& out) {
  out.clear();
  HashLanes h = seeded();
  qsizetype start = 0;
  bool hidden = false;
  for (qsizetype at = 0; at <= slash; at += 8) {
    const quint64 first = blockAt(path, at);
    const quint64 second = blockAt(path, at + 4);
    for (qsizetype r = 0; r < 8 && at + r <= slash; ++r) {
      const qsizetype end = at + r;
      if (path[end] != QLatin1Char('/')) continue;
      if (end > start && isHiddenName(path.mid(start, end - start))) hidden = true;
      start = end + 1;
      if (end > 0) out.push_back({end, finish(h, firstChars(first, r), firstChars(second, r - 4), end), hidden});
    }
    mixBlock(h, first, second);
  }
}

// The first `end` characters of `path` as a string that shares its
// characters (and their reference count) instead of copying them.
QString sharedPrefix(const QString& path, qsizetype end) {
  QString::DataPointer data = path.data_ptr();
  if (!data.isMutable()) return path.left(end);
  data.size = end;
  return QString(std::move(data));
}

}  // namespace

FolderIndex::FolderIndex(const QList<ArchiveEntry>& entries, bool showHidden)
    : FolderIndex(TakeOver{}, std::vector<ArchiveEntry>(entries.begin(), entries.end()), showHidden) {}

FolderIndex::FolderIndex(TakeOver, std::vector<ArchiveEntry>&& entries, bool showHidden)
    : showHidden_(showHidden) {
  const size_t count = entries.size();
  std::vector<size_t> hashes(count);
  for (size_t i = 0; i < count; ++i) hashes[i] = hashOf(entries[i].path);
  const auto freshSlots = [&] {
    size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, 0);
    slotShift_ = 64 - std::countr_zero(size);
    slotsUsed_ = 0;
  };
  freshSlots();

  // Most listings hold every path once: the entries are taken as they are.
  constexpr size_t ahead = 16;
  entries_ = std::move(entries);
  // Room for the folders deeper paths imply.
  if (entries_.capacity() < count + count / 8 + 1) entries_.reserve(count + count / 8 + 1);
  bool repeated = false;
  for (size_t i = 0; i < count && !repeated; ++i) {
    if (i + ahead < count) __builtin_prefetch(&slots_[size_t(quint64(hashes[i + ahead]) >> slotShift_)]);
    if (find(entries_[i].path, hashes[i]) >= 0)
      repeated = true;
    else
      insertSlot(hashes[i], int(i));
  }
  if (repeated) {
    // Merge duplicates: the later entry wins, but a folder stays a folder
    // and a missing size is taken from the earlier one.
    std::vector<ArchiveEntry> listing = std::move(entries_);
    entries_ = {};
    entries_.reserve(count + count / 8 + 1);
    freshSlots();
    for (size_t i = 0; i < count; ++i) {
      if (i + ahead < count) __builtin_prefetch(&slots_[size_t(quint64(hashes[i + ahead]) >> slotShift_)]);
      ArchiveEntry& e = listing[i];
      const int found = find(e.path, hashes[i]);
      if (found < 0) {
        insertSlot(hashes[i], int(entries_.size()));
        entries_.push_back(std::move(e));
        continue;
      }
      ArchiveEntry& earlier = entries_[size_t(found)];
      ArchiveEntry merged = std::move(e);
      merged.isDirectory = merged.isDirectory || earlier.isDirectory;
      if (!merged.size) merged.size = earlier.size;
      earlier = std::move(merged);
    }
  }
  hashes = {};

  // Add the folders deeper paths imply; a climb stops at the first folder
  // that exists, so each is made once. Entries of one folder usually come
  // together, so the parent found for one entry (and whether it is hidden)
  // serves the next ones. The totals are counted on the way.
  const size_t listed = entries_.size();
  std::vector<int> parentOf(listed, -1);
  hidden_.assign(listed, 0);
  QStringView lastParent;
  int lastParentIndex = -1;
  bool lastParentHidden = false;
  bool haveLast = false;
  std::vector<Prefix> prefixes;
  const ListingLimits limits = ListingLimits::current();
  for (size_t i = 0; i < listed; ++i) {
    {
      const ArchiveEntry& e = entries_[i];
      if (!e.isDirectory) {
        ++fileCount_;
        totalSize_ = addSizes(totalSize_, e.size.value_or(0));
        if (e.packed) {
          totalPacked_ = addSizes(totalPacked_, *e.packed);
          hasPackedSizes_ = true;
        }
        if (e.encrypted) anyEncrypted_ = true;
      }
    }
    // The view stays valid while entries_ grows: moving a QString keeps its
    // characters where they are.
    const QStringView path = entries_[i].path;
    const qsizetype slash = path.lastIndexOf('/');
    const bool nameHidden = isHiddenName(path.mid(slash + 1));
    if (slash <= 0) {  // top level
      hidden_[i] = nameHidden;
      continue;
    }
    const QStringView parent = path.left(slash);
    if (!haveLast || parent != lastParent) {
      // Climb from the parent up to the first folder that exists, making
      // the ones missing on the way.
      prefixHashes(path, slash, prefixes);
      int found = -1;
      int madeLast = -1;
      for (size_t k = prefixes.size(); k-- > 0;) {
        const Prefix& p = prefixes[k];
        int at = find(path.left(p.end), p.hash);
        const bool existed = at >= 0;
        if (!existed) {
          if (qint64(entries_.size()) >= limits.maxEntries) limits.tooManyImplied();
          ArchiveEntry folder(sharedPrefix(entries_[i].path, p.end));
          folder.isDirectory = true;
          folder.synthesized = true;
          folder.codePage437 = entries_[i].codePage437;
          at = int(entries_.size());
          entries_.push_back(std::move(folder));
          parentOf.push_back(-1);
          hidden_.push_back(p.hidden);
          insertSlot(p.hash, at);
        }
        if (madeLast >= 0)
          parentOf[size_t(madeLast)] = at;
        else
          found = at;
        if (existed) break;
        madeLast = at;
      }
      lastParent = parent;
      lastParentIndex = found;
      lastParentHidden = prefixes.back().hidden;
      haveLast = true;
    }
    parentOf[i] = lastParentIndex;
    hidden_[i] = nameHidden || lastParentHidden;
  }

  // Group: count the children of each folder, then place them.
  const size_t total = entries_.size();
  childStart_.assign(total + 2, 0);
  for (size_t i = 0; i < total; ++i) ++childStart_[size_t(parentOf[i] < 0 ? int(total) : parentOf[i]) + 1];
  for (size_t i = 1; i < childStart_.size(); ++i) childStart_[i] += childStart_[i - 1];
  childList_.resize(total);
  std::vector<int> next(childStart_.begin(), childStart_.end() - 1);
  for (size_t i = 0; i < total; ++i)
    childList_[size_t(next[size_t(parentOf[i] < 0 ? int(total) : parentOf[i])]++)] = int(i);
}

FolderIndex::FolderIndex(const FolderIndex& other)
    : entries_(other.entries_),
      hidden_(other.hidden_),
      slots_(other.slots_),
      slotShift_(other.slotShift_),
      slotsUsed_(other.slotsUsed_),
      childStart_(other.childStart_),
      childList_(other.childList_),
      totalSize_(other.totalSize_),
      totalPacked_(other.totalPacked_),
      fileCount_(other.fileCount_),
      hasPackedSizes_(other.hasPackedSizes_),
      anyEncrypted_(other.anyEncrypted_),
      showHidden_(other.showHidden()) {}

FolderIndex& FolderIndex::operator=(const FolderIndex& other) {
  if (this == &other) return *this;
  entries_ = other.entries_;
  hidden_ = other.hidden_;
  slots_ = other.slots_;
  slotShift_ = other.slotShift_;
  slotsUsed_ = other.slotsUsed_;
  childStart_ = other.childStart_;
  childList_ = other.childList_;
  totalSize_ = other.totalSize_;
  totalPacked_ = other.totalPacked_;
  fileCount_ = other.fileCount_;
  hasPackedSizes_ = other.hasPackedSizes_;
  anyEncrypted_ = other.anyEncrypted_;
  showHidden_.store(other.showHidden());
  return *this;
}

int FolderIndex::find(QStringView path) const {
  return find(path, hashOf(path));
}

int FolderIndex::find(QStringView path, size_t hash) const {
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  const quint32 tag = quint32(quint64(hash) >> 32);
  for (size_t pos = size_t(quint64(hash) >> slotShift_);; pos = (pos + 1) & mask) {
    const quint64 slot = slots_[pos];
    if (slot == 0) return -1;
    if (quint32(slot >> 32) != tag) continue;
    const int index = int(quint32(slot) - 1);
    if (entries_[size_t(index)].path == path) return index;
  }
}

void FolderIndex::insertSlot(size_t hash, int index) {
  // Kept at most three quarters full so that every probe ends.
  if (size_t(slotsUsed_ + 1) * 4 > slots_.size() * 3) growSlots();
  const size_t mask = slots_.size() - 1;
  size_t pos = size_t(quint64(hash) >> slotShift_);
  while (slots_[pos] != 0) pos = (pos + 1) & mask;
  slots_[pos] = (quint64(hash) & 0xFFFFFFFF00000000ull) | quint64(quint32(index) + 1);
  ++slotsUsed_;
}

void FolderIndex::growSlots() {
  std::vector<quint64> old;
  old.swap(slots_);
  slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
  slotShift_ = 64 - std::countr_zero(slots_.size());
  slotsUsed_ = 0;
  for (quint64 slot : old) {
    if (slot == 0) continue;
    // The slot's tag is the top of the hash, which is all a larger table
    // places by: nothing is hashed again.
    insertSlot(size_t(slot & 0xFFFFFFFF00000000ull), int(quint32(slot) - 1));
  }
}

int FolderIndex::folderSlot(const QString& folder) const {
  if (childStart_.empty()) return -1;
  if (folder.isEmpty()) return root();
  return find(folder);
}

const ArchiveEntry* FolderIndex::entry(const QString& path) const {
  const int index = find(path);
  return index < 0 ? nullptr : &entries_[size_t(index)];
}

QList<ArchiveEntry> FolderIndex::children(const QString& folder) const {
  QList<ArchiveEntry> result;
  const int parent = folderSlot(folder);
  if (parent < 0) return result;
  const bool all = showHidden();
  result.reserve(childrenEnd(parent) - childrenBegin(parent));
  for (const int* i = childrenBegin(parent); i != childrenEnd(parent); ++i)
    if (all || !hidden_[size_t(*i)]) result.append(entries_[size_t(*i)]);
  return result;
}

std::vector<int> FolderIndex::childIndexes(const QString& folder) const {
  std::vector<int> result;
  const int parent = folderSlot(folder);
  if (parent < 0) return result;
  const bool all = showHidden();
  if (all) return std::vector<int>(childrenBegin(parent), childrenEnd(parent));
  result.reserve(size_t(childrenEnd(parent) - childrenBegin(parent)));
  for (const int* i = childrenBegin(parent); i != childrenEnd(parent); ++i)
    if (!hidden_[size_t(*i)]) result.push_back(*i);
  return result;
}

int FolderIndex::hiddenCount(const QString& folder) const {
  if (showHidden()) return 0;
  const int parent = folderSlot(folder);
  if (parent < 0) return 0;
  int n = 0;
  for (const int* i = childrenBegin(parent); i != childrenEnd(parent); ++i)
    if (hidden_[size_t(*i)]) ++n;
  return n;
}

QList<ArchiveEntry> FolderIndex::descendants(const QString& folder) const {
  QList<ArchiveEntry> result;
  const int start = folderSlot(folder);
  if (start < 0) return result;
  std::vector<int> stack{start};
  while (!stack.empty()) {
    const int parent = stack.back();
    stack.pop_back();
    for (const int* i = childrenBegin(parent); i != childrenEnd(parent); ++i) {
      const ArchiveEntry& child = entries_[size_t(*i)];
      result.append(child);
      if (child.isDirectory) stack.push_back(*i);
    }
  }
  return result;
}

bool FolderIndex::isHiddenPath(const QString& path) {
  return isHiddenView(path);
}

}  // namespace tarnwell
