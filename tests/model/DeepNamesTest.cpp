// Names tens of thousands of folders deep: the folder index holds each
// implied folder once, at a cost that follows the length of the names, not
// its square, and counts the folders it adds against the listing's limit.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QStringList>
#include <memory>

#include "model/ArchiveError.h"
#include "model/FolderIndex.h"
#include "model/ListingLimits.h"

using namespace tarnwell;

namespace {

// "top/a/a/…/a/leaf" with `depth` folders in all.
QString deepName(const QString& top, int depth, const QString& leaf) {
  QString name = top;
  // The reservation covers the finished name, so building it takes one allocation: top "a", depth
  // 32000 and "leaf" give 64005 characters of room for a name of 64004.
  name.reserve(top.size() + 2 * depth + leaf.size());
  // Starts at 1 because top is itself the first folder: depth 3 appends "/a" twice.
  for (int i = 1; i < depth; ++i) name += QStringLiteral("/a");
  return name + QLatin1Char('/') + leaf;
}

// The first `depth` folders of a deepName.
QString folderAt(const QString& top, int depth) {
  QString name = top;
  for (int i = 1; i < depth; ++i) name += QStringLiteral("/a");
  return name;
}

// Adds the bytes malloc has handed out from its arena and those in blocks mapped directly. Large
// blocks are of the second kind, and the first figure alone would miss them.
size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The limits are set through a static call and outlast a test, so the defaults go back in
// TearDown, which also runs after a failed assertion.
class LimitsRestored : public ::testing::Test {
protected:
  void TearDown() override { ListingLimits::set(ListingLimits{}); }
};

}  // namespace

TEST(DeepNames, EachImpliedFolderIsHeldOnceAtTheCostOfTheNames) {
  constexpr int depth = 32000;
  const struct {
    const char* what;
    QStringList tops;
    QStringList leaves;
  } cases[] = {
      {"one entry", {"a"}, {"leaf"}},
      {"four entries in four trees", {"a", "b", "c", "d"}, {"leaf"}},
      {"four entries in one folder", {"a"}, {"leaf1", "leaf2", "leaf3", "leaf4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QList<ArchiveEntry> entries;
    qsizetype nameChars = 0;
    for (const QString& top : c.tops)
      for (const QString& leaf : c.leaves) {
        entries.append(ArchiveEntry(deepName(top, depth, leaf)));
        nameChars += entries.back().path.size();
      }
    // Read after the entries are built, so that the growth is the index's own. The index lives on
    // the heap to be part of it.
    const size_t before = heapInUse();
    const auto index = std::make_unique<FolderIndex>(entries, false);
    // For one entry the bound below is 32000 * 400 + 64004 * 2, about 12.9 million bytes.
    const size_t grown = heapInUse() - before;
    // Each folder's record, far below a copy of its path (the paths of
    // all the folders of one deep name would take 2 GB).
    EXPECT_LT(grown, size_t(c.tops.size()) * depth * 400 + size_t(nameChars) * 2);

    // A tree holds its implied folders and its leaves: 32004 items for four leaves in one folder,
    // 128004 for four trees.
    EXPECT_EQ(index->all().size(), size_t(c.tops.size()) * (depth + c.leaves.size()));
    for (const QString& top : c.tops) {
      // Samples both ends and the middle; comparing the path at each depth would itself cost the
      // square of the length.
      for (int d : {1, 2, 3, depth / 2, depth - 1, depth}) {
        SCOPED_TRACE(d);
        const QString path = folderAt(top, d);
        const ArchiveEntry* e = index->entry(path);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->path, path);
        EXPECT_TRUE(e->isDirectory);
        EXPECT_TRUE(e->synthesized);
        const std::vector<int> children = index->childIndexes(path);
        // Above the deepest folder the one child is the next folder; the leaves are all in the
        // deepest.
        ASSERT_EQ(children.size(), d == depth ? size_t(c.leaves.size()) : 1u);
        if (d < depth) {
          EXPECT_EQ(index->all()[size_t(children.front())].path, folderAt(top, d + 1));
        }
      }
      EXPECT_EQ(index->children(folderAt(top, depth)).size(), c.leaves.size());
    }
    EXPECT_EQ(index->children(QString()).size(), size_t(c.tops.size()));
    EXPECT_EQ(index->fileCount(), c.tops.size() * c.leaves.size());
  }
}

TEST(DeepNames, FoldersTakenOutOfTheIndexOutliveItAndChangeOnTheirOwn) {
  QList<ArchiveEntry> entries{ArchiveEntry(deepName(QStringLiteral("a"), 100, QStringLiteral("leaf")))};
  auto index = std::make_unique<FolderIndex>(entries, false);
  const QString fiftieth = folderAt(QStringLiteral("a"), 50);
  ArchiveEntry copy = *index->entry(fiftieth);
  const QList<ArchiveEntry> below = index->descendants(fiftieth);
  // The index and the listing go before the copies are read, so a path that merely pointed into
  // either would now dangle.
  index.reset();
  entries.clear();
  EXPECT_EQ(copy.path, fiftieth);
  // Folders 51 to 100 make 50 items, and the leaf is the last one.
  ASSERT_EQ(below.size(), 51);
  // Starts as a copy of a path still in the list. Growing it and replacing its first letter must
  // leave the list's own text alone.
  QString changed = below.front().path;
  changed += QStringLiteral("/more");
  changed.replace(0, 1, QStringLiteral("z"));
  EXPECT_EQ(below.front().path, folderAt(QStringLiteral("a"), 51));
  EXPECT_EQ(changed,
            QStringLiteral("z") + folderAt(QStringLiteral("a"), 51).mid(1) + QStringLiteral("/more"));
  copy.path.append(QStringLiteral("/x"));
  EXPECT_EQ(copy.path, fiftieth + QStringLiteral("/x"));
  EXPECT_EQ(below.back().path, deepName(QStringLiteral("a"), 100, QStringLiteral("leaf")));
}

TEST(DeepNames, HiddenFoldersDeepDownHideWhatIsBelowThem) {
  const FolderIndex index({ArchiveEntry(QStringLiteral("a/b/.c/d/e/__MACOSX/f/g.txt")),
                           ArchiveEntry(QStringLiteral("a/b/x/y.txt"))},
                          false);
  // A folder under a hidden one counts as hidden even with a plain name: a/b/.c/d is left out of
  // a/b/.c because of the .c above it.
  const struct {
    const char* path;
    bool hiddenInParent;
  } cases[] = {
      {"a/b", false}, {"a/b/.c", true}, {"a/b/.c/d", true}, {"a/b/.c/d/e/__MACOSX", true}, {"a/b/x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const QString path = QString::fromLatin1(c.path);
    const QString parent = path.left(path.lastIndexOf('/'));
    ASSERT_TRUE(index.contains(path));
    bool shown = false;
    for (const ArchiveEntry& e : index.children(parent)) shown = shown || e.path == path;
    EXPECT_EQ(shown, !c.hiddenInParent);
  }
  // The count covers direct children: a/b holds .c and x, of which .c is hidden, and what lies
  // below .c adds nothing.
  EXPECT_EQ(index.hiddenCount(QStringLiteral("a/b")), 1);
  EXPECT_EQ(index.hiddenCount(QStringLiteral("a/b/.c")), 1);
  EXPECT_EQ(index.hiddenCount(QStringLiteral("a/b/.c/d/e")), 1);
}

TEST_F(LimitsRestored, ImpliedFoldersCountAgainstTheLimitOfItems) {
  ListingLimits limits;
  limits.maxEntries = 100;
  ListingLimits::set(limits);
  // 99 implied folders and the leaf make 100 items, so reaching the limit exactly is still
  // allowed.
  EXPECT_EQ(FolderIndex({ArchiveEntry(deepName(QStringLiteral("a"), 99, QStringLiteral("leaf")))}, false)
                .all()
                .size(),
            100u);
  try {
    // Two listed entries, but 61 items in each tree: 122 in all passes the limit, and the
    // constructor must throw.
    FolderIndex index({ArchiveEntry(deepName(QStringLiteral("a"), 60, QStringLiteral("leaf"))),
                       ArchiveEntry(deepName(QStringLiteral("b"), 60, QStringLiteral("leaf")))},
                      false);
    ADD_FAILURE() << "an index of " << index.all().size() << " items was made";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
    EXPECT_EQ(
        e.description(),
        QStringLiteral("The archive’s names imply more than 100 items, more than any archive really holds."));
  }
}
