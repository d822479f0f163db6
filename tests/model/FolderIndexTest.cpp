/*
 * Builds folder trees from flat archive listings and checks what the index answers. file() and
 * folder() make the entries, the constructor takes them with the show-hidden flag, and paths()
 * turns answers into sets where order is not the point. Small listings pin down single rules, such
 * as implied folders, repeated paths, totals, hidden names and descendants. One test reads on a
 * second thread while the flag changes. The last test works out the same answers from generated
 * listings with plain maps and compares the two.
 */
#include <gtest/gtest.h>
#include <QSet>
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "model/EntryPaths.h"
#include "model/FolderIndex.h"

using namespace tarnwell;

namespace {

// Size and packed size stay unset unless given, because an unknown size and a size of zero are
// different things to the index.
ArchiveEntry file(const QString& path, std::optional<qint64> size = std::nullopt,
                  std::optional<qint64> packed = std::nullopt) {
  ArchiveEntry e(path);
  e.size = size;
  e.packed = packed;
  return e;
}

ArchiveEntry folder(const QString& path) {
  ArchiveEntry e(path);
  e.isDirectory = true;
  return e;
}

// A set forgets order and repeats, so a test that cares about either has to check the list itself
// or its size as well.
QSet<QString> paths(const QList<ArchiveEntry>& entries) {
  QSet<QString> result;
  for (const ArchiveEntry& e : entries) result.insert(e.path);
  return result;
}

}  // namespace

TEST(FolderIndex, DeeperPathsImplySynthesizedFolders) {
  // One listed file gives three items: the file and the folders a and a/b above it.
  const FolderIndex index({file("a/b/c.txt", 3)}, false);
  ASSERT_TRUE(index.contains("a"));
  ASSERT_TRUE(index.contains("a/b"));
  for (const char* p : {"a", "a/b"}) {
    SCOPED_TRACE(p);
    const ArchiveEntry* e = index.entry(p);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->isDirectory);
    EXPECT_TRUE(e->synthesized);
    EXPECT_FALSE(e->isSymlink);
    // Testing an optional asks whether it holds a value, so an implied folder with a size of 0
    // would fail too: what the archive did not say stays unset.
    EXPECT_FALSE(e->size || e->packed || e->modified || e->index || e->raw);
    EXPECT_FALSE(e->encrypted);
  }
  EXPECT_FALSE(index.entry("a/b/c.txt")->synthesized);
  EXPECT_EQ(paths(index.children("")), QSet<QString>{"a"});
  EXPECT_EQ(paths(index.children("a")), QSet<QString>{"a/b"});
  EXPECT_EQ(paths(index.children("a/b")), QSet<QString>{"a/b/c.txt"});
  EXPECT_EQ(index.fileCount(), 1);
  EXPECT_EQ(index.totalSize(), 3);
  EXPECT_EQ(index.all().size(), 3u);
}

TEST(FolderIndex, ListedFolderIsNotSynthesizedAgain) {
  ArchiveEntry listed = folder("a");
  listed.modified = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
  // The folder a is listed after a file that already implies it. It must still be the listed
  // entry, with its date, which makes four items with a/x as the one implied folder.
  const FolderIndex index({file("a/x/y"), listed, file("a/z")}, false);
  EXPECT_FALSE(index.entry("a")->synthesized);
  EXPECT_EQ(index.entry("a")->modified, listed.modified);
  EXPECT_TRUE(index.entry("a/x")->synthesized);
  EXPECT_EQ(index.all().size(), 4u);
  EXPECT_EQ(paths(index.children("a")), (QSet<QString>{"a/x", "a/z"}));
}

TEST(FolderIndex, DuplicatePathsMergeIntoOneEntry) {
  // A file with a size, then the same path as a folder without one.
  {
    // When a path comes twice, the later entry replaces the earlier, with two exceptions: once a
    // folder it stays a folder, and a missing size is filled from before. Here that gives a folder
    // with the size 5 and the later raw name.
    ArchiveEntry asFolder = folder("docs");
    asFolder.raw = "docs/";
    const FolderIndex index({file("docs", 5), asFolder}, false);
    ASSERT_EQ(index.all().size(), 1u);
    const ArchiveEntry* docs = index.entry("docs");
    EXPECT_TRUE(docs->isDirectory);
    EXPECT_EQ(docs->size, 5);
    EXPECT_EQ(docs->raw, "docs/");
    // The size is kept on the entry but not counted, since the merged entry is a folder.
    EXPECT_EQ(index.fileCount(), 0);
    EXPECT_EQ(index.totalSize(), 0);
  }
  // The other way round: a folder stays a folder, the later fields win.
  {
    ArchiveEntry later = file("docs", 7, 4);
    later.encrypted = true;
    const FolderIndex index({folder("docs"), later}, false);
    const ArchiveEntry* docs = index.entry("docs");
    EXPECT_TRUE(docs->isDirectory);
    EXPECT_EQ(docs->size, 7);
    EXPECT_EQ(docs->packed, 4);
    EXPECT_TRUE(docs->encrypted);
    // The totals and flags are about files after merging. The later entry was an encrypted file
    // with a packed size, but it ended up as a folder and must not set either flag.
    EXPECT_FALSE(index.anyEncrypted());
    EXPECT_FALSE(index.hasPackedSizes());
  }
  // Two files: the later size wins when it has one, else the earlier stays.
  {
    const FolderIndex index({file("f", 1, 1), file("f", 2), file("g", 3), file("g")}, false);
    EXPECT_EQ(index.entry("f")->size, 2);
    // The fallback is for the size alone: the packed size 1 of the first f goes, because the
    // second f has none.
    EXPECT_EQ(index.entry("f")->packed, std::nullopt);
    EXPECT_EQ(index.entry("g")->size, 3);
    EXPECT_EQ(index.fileCount(), 2);
    // Merged sizes count once: 2 for f and 3 for g.
    EXPECT_EQ(index.totalSize(), 5);
    EXPECT_EQ(index.children("").size(), 2);
  }
}

TEST(FolderIndex, FileWithDeeperPathsStaysAFile) {
  // A path below a listed file does not turn it into a folder. Its children can still be asked
  // for, and both files count.
  const FolderIndex index({file("a", 1), file("a/b", 2)}, false);
  EXPECT_FALSE(index.entry("a")->isDirectory);
  EXPECT_FALSE(index.entry("a")->synthesized);
  EXPECT_EQ(paths(index.children("a")), QSet<QString>{"a/b"});
  EXPECT_EQ(index.fileCount(), 2);
  EXPECT_EQ(index.totalSize(), 3);
}

TEST(FolderIndex, TotalsCountFilesAndLinksOnly) {
  ArchiveEntry link = file("l");
  link.isSymlink = true;
  ArchiveEntry secret = file("s", 10, 8);
  secret.encrypted = true;
  ArchiveEntry packedFolder = folder("d");
  // Folder entries can carry sizes and an encrypted mark of their own; the large values would
  // stand out in the totals if they were counted.
  packedFolder.packed = 100;
  packedFolder.size = 100;
  packedFolder.encrypted = true;
  {
    const FolderIndex index({link, file("d/x", 5), packedFolder}, false);
    // The link and d/x; the link has no size and adds nothing to the total of 5.
    EXPECT_EQ(index.fileCount(), 2);
    EXPECT_EQ(index.totalSize(), 5);
    EXPECT_EQ(index.totalPacked(), 0);
    EXPECT_FALSE(index.hasPackedSizes());
    EXPECT_FALSE(index.anyEncrypted());
  }
  {
    const FolderIndex index({link, file("d/x", 5, 0), secret, packedFolder}, false);
    // Now the sizes are 5 and 10 and the packed sizes 0 and 8, while the folder's 100 stays out of
    // both sums.
    EXPECT_EQ(index.fileCount(), 3);
    EXPECT_EQ(index.totalSize(), 15);
    EXPECT_EQ(index.totalPacked(), 8);
    EXPECT_TRUE(index.hasPackedSizes());
    EXPECT_TRUE(index.anyEncrypted());
  }
  const FolderIndex empty({}, false);
  EXPECT_EQ(empty.fileCount(), 0);
  EXPECT_TRUE(empty.children("").isEmpty());
}

TEST(FolderIndex, HiddenEntriesAreLeftOutUnlessShown) {
  const QList<ArchiveEntry> listing = {file(".git/config"), file("__MACOSX/._readme"),
                                       file(".DS_Store"),   file("readme"),
                                       file("x/._y"),       file("a.b/c"),
                                       file("x/y.z")};
  FolderIndex index(listing, false);
  EXPECT_EQ(paths(index.children("")), (QSet<QString>{"readme", "x", "a.b"}));
  // Counts .git, __MACOSX and .DS_Store. The first two are implied folders and count like listed
  // entries.
  EXPECT_EQ(index.hiddenCount(""), 3);
  // Asking for a hidden folder directly does not reveal its contents: .git/config has a hidden
  // component, so it is left out and counted instead.
  EXPECT_TRUE(index.children(".git").isEmpty());
  EXPECT_EQ(index.hiddenCount(".git"), 1);
  EXPECT_EQ(paths(index.children("x")), QSet<QString>{"x/y.z"});
  EXPECT_EQ(index.hiddenCount("x"), 1);
  EXPECT_EQ(paths(index.children("a.b")), QSet<QString>{"a.b/c"});

  // Changed in place, as the menu command does on open archives.
  index.setShowHidden(true);
  EXPECT_TRUE(index.showHidden());
  EXPECT_EQ(paths(index.children("")),
            (QSet<QString>{".git", "__MACOSX", ".DS_Store", "readme", "x", "a.b"}));
  // The number is of entries left out under the present flag, so it drops to zero once they are
  // shown.
  EXPECT_EQ(index.hiddenCount(""), 0);
  EXPECT_EQ(paths(index.children(".git")), QSet<QString>{".git/config"});

  EXPECT_EQ(FolderIndex(listing, true).hiddenCount(""), 0);
}

TEST(FolderIndex, HiddenRuleLooksAtEveryComponent) {
  // A component is hidden when it starts with a dot or is exactly __MACOSX, in capitals. One such
  // component hides the whole path, as in a/.b/c, while a dot inside a name, as in a.b, does not.
  const std::pair<const char*, bool> cases[] = {
      {"a.b/c", false},    {"x/y.z", false},   {"x/._y", true},        {".git", true},
      {"a/.b/c", true},    {"__MACOSX", true}, {"a/__MACOSX/b", true}, {"My__MACOSX", false},
      {"__macosx", false}, {"..", true},       {"a", false},           {"", false},
  };
  for (const auto& [path, hidden] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FolderIndex::isHiddenPath(path), hidden);
  }
}

TEST(FolderIndex, DescendantsHoldEverythingBelowHiddenIncluded) {
  const FolderIndex index({file("top"), file("a/1"), file("a/.hidden/h"), file("a/d1/f"), file("a/d2/g"),
                           file("a/d2/deeper/k"), file("b/other")},
                          false);
  // The flag is off here, yet a/.hidden and the file in it are included: descendants does not
  // filter.
  const QList<ArchiveEntry> below = index.descendants("a");
  EXPECT_EQ(paths(below), (QSet<QString>{"a/1", "a/.hidden", "a/.hidden/h", "a/d1", "a/d1/f", "a/d2",
                                         "a/d2/g", "a/d2/deeper", "a/d2/deeper/k"}));
  EXPECT_EQ(below.size(), 9);  // each once

  // Each folder's children come together, in the order children() lists them.
  const auto position = [&](const QString& p) {
    // The place of a path in the list, or -1 when it is missing.
    for (qsizetype i = 0; i < below.size(); ++i)
      if (below[i].path == p) return i;
    return qsizetype(-1);
  };
  // children() has to list the hidden entries as well, or its positions would have gaps against
  // the unfiltered list.
  index.setShowHidden(true);
  for (const QString& f : {QString("a"), QString("a/d2"), QString("a/d1")}) {
    const QList<ArchiveEntry> kids = index.children(f);
    // The children must follow one another without a break. Going down into a/d1 before listing
    // a/d2 would put a/d1/f between them and fail here.
    const qsizetype first = position(kids.first().path);
    for (qsizetype i = 0; i < kids.size(); ++i)
      EXPECT_EQ(position(kids[i].path), first + i) << f.toStdString();
  }

  // The empty path means the top level, so everything in the index lies below it.
  EXPECT_EQ(index.descendants("").size(), qsizetype(index.all().size()));
  EXPECT_TRUE(index.descendants("top").isEmpty());
  EXPECT_TRUE(index.descendants("nowhere").isEmpty());
}

TEST(FolderIndex, UnknownFoldersAreEmptyAndContainsIsExact) {
  const FolderIndex index({file("a/b")}, false);
  EXPECT_TRUE(index.children("nowhere").isEmpty());
  EXPECT_EQ(index.hiddenCount("nowhere"), 0);
  EXPECT_TRUE(index.contains("a"));
  EXPECT_TRUE(index.contains("a/b"));
  // Lookups compare the exact text, so a path with a trailing slash is not found. The empty path
  // is no entry either, although children("") works.
  EXPECT_FALSE(index.contains("a/"));
  EXPECT_FALSE(index.contains("b"));
  EXPECT_FALSE(index.contains(""));
  EXPECT_EQ(index.entry("missing"), nullptr);
}

TEST(FolderIndex, CopiesCarryTheFlagAndChangeItOnTheirOwn) {
  const FolderIndex original({file(".x"), file("y")}, false);
  FolderIndex copy = original;
  EXPECT_FALSE(copy.showHidden());
  // The flag belongs to the copy alone: it now lists both entries, while the original still leaves
  // out .x.
  copy.setShowHidden(true);
  EXPECT_FALSE(original.showHidden());
  EXPECT_EQ(copy.children("").size(), 2);
  EXPECT_EQ(original.children("").size(), 1);
  // An index made without a listing can be assigned to, and takes over the entries together with
  // the flag.
  FolderIndex assigned;
  assigned = copy;
  EXPECT_TRUE(assigned.showHidden());
  EXPECT_EQ(assigned.all().size(), 2u);
}

TEST(FolderIndex, FlagMayBeFlippedWhileOtherThreadsRead) {
  QList<ArchiveEntry> listing;
  // Odd numbers get a dot, so the folder has 100 plain and 100 hidden files.
  for (int i = 0; i < 200; ++i) listing << file(QString("d/%1%2").arg(i % 2 ? "." : "").arg(i));
  // The index is const and the flag can still be set: the setter changes how the entries are
  // listed, not the entries.
  const FolderIndex index(listing, false);
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread reader([&] {
    while (!done) {
      const qsizetype n = index.children("d").size();
      // A listing may see the old flag or the new one, but the same one throughout. A count
      // between 100 and 200 would mean that the flag was read again partway.
      if (n != 100 && n != 200) ++odd;
    }
  });
  for (int i = 0; i < 2000; ++i) index.setShowHidden(i % 2 == 0);
  // Stops the reader, and the join makes sure its last count is in before the result is read.
  done = true;
  reader.join();
  EXPECT_EQ(odd.load(), 0);
}

// The index against a plain model of the rules, on generated listings with
// duplicates, odd names, hidden parts and deep paths.
TEST(FolderIndex, AgreesWithAPlainModelOnGeneratedListings) {
  // The fixed seed gives the same listings on each run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  // The empty part makes names with doubled, leading or trailing slashes, which the index has to
  // take as they are.
  const QStringList parts = {"a", "b", "c.d", ".h", "__MACOSX", "..", "x y", "ü", ""};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    QList<ArchiveEntry> listing;
    // Some rounds go deep, so that most folders are implied ones.
    const bool deep = round % 7 == 6;
    // The first five rounds have 1 to 5 entries and are easy to follow when they fail. Rounds 6,
    // 13, 20 and 27 are the deep ones with 100 entries; the others have up to 1999.
    const int count = round < 5 ? 1 + round : deep ? 100 : int(random() % 2000);
    const int maxDepth = deep ? 60 : 6;
    for (int i = 0; i < count; ++i) {
      QStringList path;
      const int depth = 1 + int(random() % unsigned(maxDepth));
      // Half of the components get a digit from 0 to 2. The small choice of names makes entries
      // share folders and sometimes whole paths.
      for (int d = 0; d < depth; ++d)
        path << parts[int(random() % unsigned(parts.size()))] +
                    (random() % 2 ? QString::number(random() % 3) : QString());
      ArchiveEntry e(path.join('/'));
      if (e.path.isEmpty()) e.path = "e";  // entry paths are never empty
      if (random() % 9 == 0) e.path.prepend('/');
      e.isDirectory = random() % 4 == 0;
      if (random() % 3) e.size = qint64(random() % 1000);
      if (random() % 2) e.packed = qint64(random() % 500);
      e.encrypted = random() % 10 == 0;
      e.isSymlink = random() % 15 == 0;
      listing << e;
      // The repeat differs in kind and size and has a raw text of its own, so the comparison shows
      // which fields came from which entry.
      if (random() % 8 == 0 && !listing.isEmpty()) {  // repeat an earlier path
        ArchiveEntry again = listing[int(random() % unsigned(listing.size()))];
        again.isDirectory = random() % 2;
        again.size = random() % 2 ? std::optional<qint64>(7) : std::nullopt;
        again.raw = "again";
        listing << again;
      }
    }

    // The model: merge in order, then climb from every entry, then group.
    std::map<QString, ArchiveEntry> all;
    // The map sorts by path, so the order in which paths first appeared is kept apart for the
    // check of all().
    QStringList firstOrder;
    for (const ArchiveEntry& e : listing) {
      auto found = all.find(e.path);
      if (found == all.end()) {
        all.emplace(e.path, e);
        firstOrder << e.path;
        continue;
      }
      // Same rule as in the duplicate test: the later entry wins, but a folder stays a folder and
      // a missing size is taken from before.
      ArchiveEntry merged = e;
      merged.isDirectory = e.isDirectory || found->second.isDirectory;
      if (!merged.size) merged.size = found->second.size;
      found->second = merged;
    }
    // The paths are copied first because the climb adds to the map; looping over the map itself
    // would also visit the folders just added.
    QStringList listedPaths;
    for (const auto& [p, e] : all) listedPaths << p;
    for (const QString& p : listedPaths) {
      // Stops at the first known parent. If that one was listed it makes its own climb, and if it
      // was added here the folders above it are there already.
      for (QString parent = entryParentPath(p); !parent.isEmpty() && !all.count(parent);
           parent = entryParentPath(parent)) {
        ArchiveEntry folder(parent);
        folder.isDirectory = true;
        folder.synthesized = true;
        all.emplace(parent, folder);
      }
    }
    std::map<QString, QSet<QString>> children;
    qint64 totalSize = 0, totalPacked = 0;
    int fileCount = 0;
    for (const auto& [p, e] : all) {
      // Top-level entries have an empty parent, so they gather under the empty path.
      children[entryParentPath(p)].insert(p);
      if (e.isDirectory) continue;
      ++fileCount;
      totalSize += e.size.value_or(0);
      totalPacked += e.packed.value_or(0);
    }

    FolderIndex index(listing, false);
    ASSERT_EQ(index.all().size(), all.size());
    // Listed entries come first in all(), in order of first appearance; implied folders may follow
    // in an order that is not checked.
    for (size_t i = 0; i < size_t(firstOrder.size()); ++i)
      ASSERT_EQ(index.all()[i].path, firstOrder[qsizetype(i)]);
    // The sizes agree already, so this pass looks for entries the model does not have or has with
    // other fields.
    for (const ArchiveEntry& e : index.all()) {
      ASSERT_TRUE(all.count(e.path)) << e.path.toStdString();
      ASSERT_EQ(e, all.at(e.path)) << e.path.toStdString();
      ASSERT_TRUE(index.contains(e.path));
      ASSERT_EQ(*index.entry(e.path), e);
    }
    EXPECT_EQ(index.fileCount(), fileCount);
    EXPECT_EQ(index.totalSize(), totalSize);
    EXPECT_EQ(index.totalPacked(), totalPacked);
    int checked = 0;
    for (const auto& [folderPath, kids] : children) {
      // The walk below each folder is costly with thousands of folders, so a round stops after
      // 300.
      if (++checked > 300) break;
      SCOPED_TRACE(folderPath.toStdString());
      int hidden = 0;
      // Counts direct children; the flag is still off at this point, so these are the ones
      // children() must leave out.
      for (const QString& k : kids) hidden += FolderIndex::isHiddenPath(k);
      EXPECT_EQ(index.hiddenCount(folderPath), hidden);
      EXPECT_EQ(index.children(folderPath).size(), kids.size() - hidden);
      for (const bool shown : {false, true}) {
        // The indexes name the same children, in the same order.
        index.setShowHidden(shown);
        const QList<ArchiveEntry> copies = index.children(folderPath);
        const std::vector<int> indexes = index.childIndexes(folderPath);
        ASSERT_EQ(qsizetype(indexes.size()), copies.size());
        for (size_t i = 0; i < indexes.size(); ++i) ASSERT_EQ(index.all()[size_t(indexes[i])], copies[qsizetype(i)]);
      }
      // The loop above ended with hidden entries shown, so here the full set is expected.
      EXPECT_EQ(paths(index.children(folderPath)), kids);
      // Off again for descendants, which must not depend on it, and for the counts of the next
      // folder.
      index.setShowHidden(false);
      QSet<QString> below;
      // A stack in place of recursion. The folder asked for is entered whatever its kind.
      std::vector<QString> stack{folderPath};
      while (!stack.empty()) {
        const QString p = stack.back();
        stack.pop_back();
        if (!children.count(p)) continue;
        for (const QString& k : children.at(p)) {
          below.insert(k);
          // Below that, the walk goes down into folders alone: a file that has deeper paths is
          // included, but what lies under it is not.
          if (all.at(k).isDirectory) stack.push_back(k);
        }
      }
      const QList<ArchiveEntry> d = index.descendants(folderPath);
      EXPECT_EQ(paths(d), below);
      // A repeated entry would vanish in the set, so the length of the list is compared too.
      EXPECT_EQ(d.size(), below.size());
    }
  }
}
