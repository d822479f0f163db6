// The order of the rows: folders first in both directions, then the column's
// values, ties by name ascending; names as a file manager orders them.
#include <QLocale>

#include "WindowTestSupport.h"
#include "window/KindTexts.h"
#include "window/NameCollator.h"
#include "window/RowOrder.h"

namespace tarnwell::test {
namespace {

// A size left out stays absent, which the sort treats differently from 0; the cases below rely on
// that difference.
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

ArchiveEntry dated(const QString& path, std::optional<QDateTime> when) {
  ArchiveEntry e(path);
  e.size = 1;
  e.modified = when;
  return e;
}

// Runs the two steps in the order they need: makeRows() turns entries into rows, then sort()
// orders those rows in place. The locale is fixed by default so that the result does not hang on
// the machine's settings.
QStringList ordered(const std::vector<ArchiveEntry>& entries, SortKey key, bool ascending,
                    const QLocale& locale = QLocale(QLocale::English, QLocale::UnitedStates)) {
  const NameCollator collator(locale);
  KindTexts kinds;
  std::vector<int> shown;
  // Holds indices into entries, here all of them in the given order, as if no filter or folder had
  // narrowed the list.
  for (size_t i = 0; i < entries.size(); ++i) shown.push_back(int(i));
  std::vector<ShownRow> rows = RowOrder::makeRows(entries, shown, collator, kinds);
  RowOrder::sort(rows, entries, key, ascending, collator, kinds);
  QStringList names;
  for (const ShownRow& row : rows) names << row.name;
  return names;
}

struct Case {
  const char* what;
  std::vector<ArchiveEntry> entries;
  SortKey key;
  bool ascending;
  QStringList expected;
};

TEST(RowOrder, FollowsTheColumnWithFoldersFirstAndNameTies) {
  const QDateTime early(QDate(2001, 1, 1), QTime(0, 0));
  const QDateTime late(QDate(2020, 1, 1), QTime(0, 0));
  ArchiveEntry packedFolder = folder("pf");
  // A folder with a packed size of its own. Sorted downwards it comes before the folder without
  // one (50 against -1), and both stay ahead of the file with 9.
  packedFolder.packed = 50;
  ArchiveEntry link = file("link.txt", 3);
  // The name ends in .txt, but the link's kind has to win: "Link" sorts before "Plain text
  // document", which puts it ahead of a.txt.
  link.isSymlink = true;
  // The ratio case fits the share saved: 100 packed to 75 saves a quarter, 100 to 50 a half, and
  // 10 grown to 20 counts as 0. The two entries at -1 tie and go by name. In "size descending", b
  // and d tie at 10 and keep b first, because the direction turns the values round but not the
  // names.
  const std::vector<Case> cases{
      {"size ascending: folders first by name, then small to large",
       {file("b", 10), folder("z"), file("a", 5), folder("c")},
       SortKey::size,
       true,
       {"c", "z", "a", "b"}},
      {"size descending: folders still first and by name ascending",
       {file("b", 10), folder("z"), file("a", 5), folder("c"), file("d", 10)},
       SortKey::size,
       false,
       {"c", "z", "b", "d", "a"}},
      {"equal sizes go by name ascending in both directions",
       {file("y", 7), file("x", 7), file("w", 7)},
       SortKey::size,
       false,
       {"w", "x", "y"}},
      {"an absent size counts as -1",
       {file("known", 0), file("unknown")},
       SortKey::size,
       true,
       {"unknown", "known"}},
      {"packed: folders compare too, absent -1",
       {packedFolder, folder("plain"), file("f", 1, 9)},
       SortKey::packed,
       false,
       {"pf", "plain", "f"}},
      {"ratio: size 0 and unknown packed are -1, larger packed is 0",
       {file("half", 100, 50), file("empty", 0, 0), file("grown", 10, 20), file("noPacked", 10),
        file("quarter", 100, 75)},
       SortKey::ratio,
       true,
       {"empty", "noPacked", "grown", "quarter", "half"}},
      {"modified: an absent date is the distant past",
       {dated("late", late), dated("none", std::nullopt), dated("early", early)},
       SortKey::modified,
       true,
       {"none", "early", "late"}},
      {"modified descending",
       {dated("late", late), dated("none", std::nullopt), dated("early", early)},
       SortKey::modified,
       false,
       {"late", "early", "none"}},
      {"kind: by the kind text, links by theirs",
       {file("b.png", 1), file("a.txt", 1), link, folder("d")},
       SortKey::kind,
       true,
       {"d", "link.txt", "a.txt", "b.png"}},  // "Link", "Plain text document", "PNG image"
      {"name descending keeps folders first",
       {file("a"), folder("m"), file("z"), folder("b")},
       SortKey::name,
       false,
       {"m", "b", "z", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ordered(c.entries, c.key, c.ascending), c.expected);
  }
}

// Plain character order would put "item 10" before "item 9" and "Banana" before "apple". The same
// list has to come out under both locales.
TEST(RowOrder, NamesGoByNumberValueAndIgnoreCaseEvenUnderC) {
  const std::vector<ArchiveEntry> entries{file("item 10"), file("Banana"), file("item 9"), file("apple"),
                                          file("a10"),     file("a2"),     file("Item 1")};
  const QStringList expected{"a2", "a10", "apple", "Banana", "Item 1", "item 9", "item 10"};
  for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
    SCOPED_TRACE(locale.name().toStdString());
    EXPECT_EQ(ordered(entries, SortKey::name, true, locale), expected);
  }
  // The C locale would compare by character code, so English rules take its place; a real language
  // such as German keeps its own.
  EXPECT_EQ(NameCollator::collationLocale(QLocale::c()).language(), QLocale::English);
  EXPECT_EQ(NameCollator::collationLocale(QLocale(QLocale::German)).language(), QLocale::German);
}

TEST(RowOrder, RanksAgreeWithTheCollatorOnManyNames) {
  // Enough names for the ranking to make its keys on several threads.
  std::vector<QString> names;
  // 7919 shares no factor with 6000, so i * 7919 % 6000 gives each number from 0 to 5999 once, in
  // scattered order: 0, 1919, 3838 and so on. The largest product, about 47.5 million, fits an
  // int.
  for (int i = 0; i < 6000; ++i)
    names.push_back((i % 3 ? QStringLiteral("File ") : QStringLiteral("file ")) +
                    QString::number(i * 7919 % 6000));
  const NameCollator collator(QLocale::c());
  const std::vector<int> ranks = collator.ranks(names);
  // Takes neighbours in the input at every 37th place, about 160 pairs, instead of comparing all
  // names with one another.
  for (size_t i = 1; i < names.size(); i += 37) {
    const int byCollator = collator.compare(names[i - 1], names[i]);
    const int byRank = ranks[i - 1] - ranks[i];
    // Signs are compared, not amounts: the collator's result need not say how far apart two names
    // are. Less and equal together settle greater as well.
    ASSERT_EQ(byCollator < 0, byRank < 0) << names[i - 1].toStdString() << " / " << names[i].toStdString();
    ASSERT_EQ(byCollator == 0, byRank == 0);
  }
}

TEST(KindTexts, OneTextPerExtensionWhateverItsCase) {
  KindTexts kinds;
  const int lower = kinds.extensionId(u"photo.png");
  EXPECT_EQ(kinds.extensionId(u"SHOT.PNG"), lower);
  EXPECT_EQ(kinds.extensionId(u"shot.Png"), lower);
  // Compares addresses, not texts: both spellings have to lead to one stored text, and fileKind()
  // has to hand out a reference to it.
  EXPECT_EQ(&kinds.fileKind(lower), &kinds.fileKind(kinds.extensionId(u"x.PNG")));
  EXPECT_EQ(kinds.fileKind(lower), "PNG image");
  // An extension without a known kind is shown in capitals with "file" after it.
  EXPECT_EQ(kinds.fileKind(kinds.extensionId(u"data.qqzz")), "QQZZ file");
  EXPECT_EQ(kinds.fileKind(kinds.extensionId(u"README")), "Document");
  // A dot at the very start or the very end makes no extension, and 0 is the id for having none.
  EXPECT_EQ(kinds.extensionId(u".bashrc"), 0);
  EXPECT_EQ(kinds.extensionId(u"trailing."), 0);
  // The folder and link flags go before the extension, so neither of these is called a PNG image.
  ArchiveEntry dir = folder("x.png");
  EXPECT_EQ(kinds.kindOf(dir), "Folder");
  ArchiveEntry link = file("x.png");
  link.isSymlink = true;
  EXPECT_EQ(kinds.kindOf(link), "Link");
}

}  // namespace
}  // namespace tarnwell::test
