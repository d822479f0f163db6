// The recent documents: newest first, each file once by its canonical path,
// at most fifteen, kept in the user defaults.
#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "TestSupport.h"
#include "platform/RecentDocuments.h"
#include "platform/UserDefaults.h"

namespace tarnwell::test {
namespace {

TEST(RecentDocuments, KeepsFifteenNewestFirstOncePerFile) {
  TempDir dir;
  auto defaults = std::make_shared<UserDefaults>(dir.file("defaults.json"));
  RecentDocuments recent(defaults);
  int changes = 0;
  recent.addObserver([&] { ++changes; });
  for (int i = 0; i < 17; ++i) {
    writeFile(dir.file(QString("a%1.zip").arg(i)), "x");
    recent.note(dir.file(QString("a%1.zip").arg(i)));
  }
  QStringList list = recent.paths();
  ASSERT_EQ(list.size(), 15);
  EXPECT_EQ(list.first(), RecentDocuments::keyOf(dir.file("a16.zip")));
  EXPECT_EQ(list.last(), RecentDocuments::keyOf(dir.file("a2.zip")));
  EXPECT_EQ(changes, 17);

  // A link to a file, or a path through "..", is that file: it moves up.
  ASSERT_TRUE(QFile::link(dir.file("a5.zip"), dir.file("link.zip")));
  recent.note(dir.file("link.zip"));
  recent.note(dir.file("sub/../a5.zip"));
  list = recent.paths();
  EXPECT_EQ(list.size(), 15);
  EXPECT_EQ(list.first(), RecentDocuments::keyOf(dir.file("a5.zip")));
  EXPECT_EQ(list.count(RecentDocuments::keyOf(dir.file("a5.zip"))), 1);

  recent.note(dir.file("missing.zip"));
  EXPECT_EQ(recent.paths().first(), RecentDocuments::keyOf(dir.file("a5.zip")));

  // Stored: a second object over the same file sees the list.
  RecentDocuments again(std::make_shared<UserDefaults>(dir.file("defaults.json")));
  EXPECT_EQ(again.paths(), recent.paths());
  recent.forget(dir.file("link.zip"));
  EXPECT_FALSE(recent.paths().contains(RecentDocuments::keyOf(dir.file("a5.zip"))));
  recent.clear();
  EXPECT_TRUE(recent.paths().isEmpty());
}

}  // namespace
}  // namespace tarnwell::test
