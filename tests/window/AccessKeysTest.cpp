// Access keys: one letter per title, none twice in a window, word starts
// first.
#include <gtest/gtest.h>

#include "window/AccessKeys.h"

namespace tarnwell {
namespace {

// Each case gives the titles, the letters taken elsewhere and the marked titles expected, in the
// same order. Add and Ada show the fallback: the first takes a, so the second goes past its own a
// to d.
TEST(AccessKeys, EachTitleGetsALetterOfItsOwnPreferringTheStartOfAWord) {
  const struct {
    const char* name;
    QStringList titles;
    QString taken;
    QStringList marked;
  } cases[] = {
      {"distinct first letters",
       {"Update Archive", "Not Now", "Don’t Ask for This File"},
       {},
       {"&Update Archive", "&Not Now", "&Don’t Ask for This File"}},
      {"a later word's start", {"Delete", "Do Nothing"}, {}, {"&Delete", "Do &Nothing"}},
      {"any letter when no word start is free", {"Add", "Ada"}, {}, {"&Add", "A&da"}},
      {"letters taken elsewhere", {"File", "Folder"}, "F", {"F&ile", "F&older"}},
      {"case does not matter", {"open", "Other"}, {}, {"&open", "O&ther"}},
      {"an ampersand stays one", {"Credits & Licenses", "Close"}, {}, {"&Credits && Licenses", "C&lose"}},
      {"nothing left", {"a", "A"}, {}, {"&a", "A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList marked = accessKeys::assign(c.titles, c.taken);
    EXPECT_EQ(marked, c.marked);
    QString keys;
    for (qsizetype i = 0; i < marked.size(); ++i) {
      // Taking the marks off must give back the title, including an ampersand that assign doubled.
      EXPECT_EQ(accessKeys::plain(marked[i]), c.titles[i]);
      const QChar key = accessKeys::keyOf(marked[i]);
      // A title whose letters are all taken comes back without a mark, as the second of a and A
      // does.
      if (key.isNull()) continue;
      EXPECT_FALSE(keys.contains(key));
      EXPECT_FALSE(c.taken.toLower().contains(key));
      keys += key;
    }
  }
}

}  // namespace
}  // namespace tarnwell
