// Going into an archive inside the archive and out again: the level, its
// row selected on the way out, the read-only note of an archive inside one
// that cannot be changed, a corrupt inner archive, and going out through
// the path bar.
#include <utime.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QToolButton>

#include "WindowTestSupport.h"
#include "model/Prefs.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"
#include "window/PathBar.h"

namespace tarnwell::test {
namespace {

class InnerArchive : public WindowTest {
protected:
  // outer.zip: docs/inner.zip (holding a.txt and deeper/two.zip, which holds
  // b.txt), top.txt
  QString makeNested() {
    const QString two = makeZip("two.zip", {{"b.txt", "bravo"}});
    const QString inner = makeZip("inner.zip", {{"a.txt", "alpha"}, {"deeper/two.zip", readFile(two)}});
    return makeZip("outer.zip", {{"docs/inner.zip", readFile(inner)}, {"top.txt", "top"}});
  }
  void goInto(ArchiveWindowController* c, const QString& path) {
    c->selectRow(path);
    ASSERT_EQ(c->selectedEntries().size(), 1u) << path.toStdString();
    c->runCommand(WindowCommand::openSelected);
    ASSERT_TRUE(waitIdle(c));
  }
  static int filesBelow(const QString& folder) {
    int n = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();
         it.next())
      ++n;
    return n;
  }
};

TEST_F(InnerArchive, InAndOutAgainSelectsTheInnerArchivesRow) {
  ArchiveWindowController* c = openAndWait(makeNested());
  ASSERT_NE(c, nullptr);
  c->showFolder("docs", true);
  goInto(c, "docs/inner.zip");
  ASSERT_EQ(c->levels().size(), 2u);
  EXPECT_EQ(rowNames(c), (QStringList{"deeper", "a.txt"}));
  EXPECT_EQ(c->banner()->text(), "Inside “outer.zip”: changes made here are saved back into it.");
  EXPECT_EQ(c->window()->windowTitle(), "inner.zip — ZIP");
  ASSERT_EQ(c->pathBar()->count(), 3);
  EXPECT_EQ(c->pathBar()->button(2)->text(), "inner.zip");
  shoot(c->window(), "inner-archive");
  EXPECT_TRUE(c->selectedEntries().empty());
  const QString copy = c->levels()[1].session->fileURL();
  EXPECT_TRUE(QFile::exists(copy));

  c->goUp();
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(c->levels().size(), 1u);
  EXPECT_EQ(c->window()->windowTitle(), "outer.zip — ZIP");
  EXPECT_EQ(c->levels()[0].folder, "docs");
  ASSERT_EQ(c->selectedEntries().size(), 1u);
  EXPECT_EQ(c->selectedEntries()[0].path, "docs/inner.zip");
  EXPECT_FALSE(QFile::exists(copy));  // removed as the queue's last task
  EXPECT_TRUE(c->banner()->text().isEmpty());
  EXPECT_EQ(alerts.shown.size(), 0);
}

TEST_F(InnerArchive, ArchiveInsideAReadOnlyOneIsReadOnlyWithItsNote) {
  if (!QFile::exists("/usr/bin/gcab")) GTEST_SKIP() << "gcab is not installed (scripts/install-deps)";
  const QString inner = makeZip("inner.zip", {{"a.txt", "alpha"}});
  QDir().mkpath(dir.file("cab"));
  QFile::copy(inner, dir.file("cab/inner.zip"));
  runTool("/usr/bin/gcab", {"-c", dir.file("outer.cab"), "inner.zip"}, dir.file("cab"));
  ArchiveWindowController* c = openAndWait(dir.file("outer.cab"));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->levels()[0].session->readOnlyReason()) << "CAB archives have no writer here";
  goInto(c, "inner.zip");
  ASSERT_EQ(c->levels().size(), 2u);
  EXPECT_EQ(
      c->banner()->text(),
      "Read only — It is inside “outer.cab”, which cannot be changed. You can open, drag out and unpack.");
  EXPECT_FALSE(c->action(WindowCommand::addFiles)->isEnabled());
  EXPECT_TRUE(c->action(WindowCommand::extractAll)->isEnabled());
  EXPECT_EQ(c->window()->windowTitle(), "inner.zip — ZIP");
  shoot(c->window(), "read-only-inner");
}

TEST_F(InnerArchive, ACorruptInnerArchiveFailsAndTheLevelStays) {
  const QString zip =
      makeZip("outer.zip",
              {{"bad.zip", QByteArray("PK\x03\x04 broken ") + QByteArray(2000, 'q')}, {"good.txt", "fine"}});
  ArchiveWindowController* c = openAndWait(zip);
  ASSERT_NE(c, nullptr);
  const QString work = c->levels()[0].session->temp();
  alerts.answer(0);
  goInto(c, "bad.zip");
  EXPECT_EQ(c->levels().size(), 1u);
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Opening bad.zip did not finish.");
  EXPECT_EQ(filesBelow(work), 0);  // the copy is gone
  EXPECT_EQ(rowNames(c), (QStringList{"bad.zip", "good.txt"}));
  // Going into it while a job runs beeps.
  c->beginBusy();
  const int beeps = systemBeepCount();
  c->openInnerArchive(*c->levels()[0].session->index()->entry("bad.zip"));
  EXPECT_EQ(systemBeepCount(), beeps + 1);
  c->endBusy();
}

TEST_F(InnerArchive, ThePathBarGoesOutLevelByLevelAndStopsAtCancel) {
  ArchiveWindowController* c = openAndWait(makeNested());
  ASSERT_NE(c, nullptr);
  desktop->defaults["text/plain"] = {"viewer.desktop", "Viewer", {}, {}, {}};
  goInto(c, "top.txt");  // not an archive: it goes to its application
  EXPECT_EQ(c->levels().size(), 1u);
  EXPECT_EQ(desktop->opened.size(), 1);
  c->showFolder("docs", true);
  goInto(c, "docs/inner.zip");
  c->showFolder("deeper", true);
  goInto(c, "deeper/two.zip");
  ASSERT_EQ(c->levels().size(), 3u);

  // A changed copy in each inner level.
  for (int level : {1, 2}) {
    ArchiveSession& s = *c->levels()[size_t(level)].session;
    Job job;
    const QString name = level == 1 ? "a.txt" : "b.txt";
    const QString copy = s.openEntry(*s.index()->entry(name), job);
    writeFile(copy, "changed " + name.toUtf8());
    utimbuf later{1800000000, 1800000000};
    ::utime(QFile::encodeName(copy).constData(), &later);
  }
  // Going out without updating the innermost, then Cancel at the middle one:
  // the walk stops there.
  alerts.answer(1);
  alerts.answer(2);
  c->pathClicked(0);
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(alerts.shown.size(), 2);
  EXPECT_EQ(alerts.shown[0].buttons.first(), "Update Archive and Go Out");
  EXPECT_TRUE(alerts.shown[0].informative.contains("• b.txt"));
  EXPECT_TRUE(alerts.shown[1].informative.contains("• a.txt"));
  EXPECT_EQ(c->levels().size(), 2u);

  // Again, now updating: the change goes into inner.zip and with it into the
  // archive file; then the top of the archive file shows.
  alerts.answer(0);
  c->pathClicked(0);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(c->levels().size(), 1u);
  EXPECT_EQ(c->levels()[0].folder, "");
  EXPECT_EQ(alerts.unexpected, 0);

  // The archive file holds the change.
  const QString check = dir.file("check");
  QDir().mkpath(check);
  runTool("/usr/bin/unzip", {"-q", dir.file("outer.zip"), "docs/inner.zip", "-d", check}, check);
  runTool("/usr/bin/unzip", {"-q", check + "/docs/inner.zip", "a.txt", "-d", check}, check);
  EXPECT_EQ(readFile(check + "/a.txt"), "changed a.txt");
}

}  // namespace
}  // namespace tarnwell::test
