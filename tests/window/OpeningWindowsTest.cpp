// Archives coming to windows: one window per archive whatever path reaches
// it, refusals of what cannot be opened, a first listing that fails, split
// parts that make no archive, and new archives.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include "WindowTestSupport.h"
#include "model/Prefs.h"
#include "platform/RecentDocuments.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"

namespace tarnwell::test {
namespace {

using Opening = WindowTest;

// A symbolic link, a detour through ".." and the plain path all name one file. Opening by any of
// the three has to end at the first window, so the loop checks the window count after each open.
TEST_F(Opening, ALinkOrAnotherSpellingBringsTheFirstWindowForward) {
  const QString zip = makeZip("one.zip", {{"a.txt", "alpha"}});
  ASSERT_TRUE(QFile::link(zip, dir.file("link.zip")));
  ArchiveWindowController* first = openAndWait(zip);
  ASSERT_NE(first, nullptr);
  // Kept for the comparison after the loop: a window that stayed but listed its archive anew could
  // hold another session.
  const auto session = first->sessions().front();
  for (const QString& other : {dir.file("link.zip"), dir.file("stage-one.zip/../one.zip"), zip}) {
    SCOPED_TRACE(other.toStdString());
    ArchiveWindowController::open(other);
    EXPECT_EQ(ArchiveWindowController::openWindows().size(), 1);
    EXPECT_TRUE(first->isIdle());  // no second listing
  }
  EXPECT_EQ(first->sessions().front(), session);
  // The expected path goes through keyOf as well, because the list holds its paths in that form
  // and not as they were typed.
  EXPECT_EQ(RecentDocuments::shared().paths().first(), RecentDocuments::keyOf(zip));
  EXPECT_EQ(alerts.shown.size(), 0);
}

TEST_F(Opening, WhatIsNoArchiveIsRefusedWithoutAWindow) {
  writeFile(dir.file("notes.txt"), "just notes");
  // Four bytes that begin a ZIP's end record, so the name and the content both look right; with
  // mode 0 it is the reading that has to fail.
  writeFile(dir.file("locked.zip"), "PK\x05\x06");
  ::chmod(QFile::encodeName(dir.file("locked.zip")).constData(), 0);
  QDir().mkpath(dir.file("folder.zip"));
  // Opening a named pipe for reading blocks until a writer comes, so this refusal has to rest on
  // the kind of file and not on its bytes.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe.zip")).constData(), 0600), 0);
  // Part five stands alone here. The refusal has to name set.zip.001, the part that is needed and
  // not there.
  writeFile(dir.file("set.zip.005"), "part five");
  struct Case {
    QString name;
    QString informativeHas;
  };
  std::vector<Case> cases{
      {"missing.zip", "There is no file “missing.zip” any more."},
      {"folder.zip", "“folder.zip” is a folder, not an archive."},
      {"pipe.zip", "“pipe.zip” is not a file that holds an archive."},
      {"notes.txt", "“notes.txt” is not an archive Tarnwell knows."},
      {"set.zip.005", "set.zip.001"},
  };
  // Root can read a file whatever its mode, so the locked case holds for other users alone.
  if (::geteuid() != 0) cases.push_back({"locked.zip", "cannot be read"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // Emptied each round, so that the size of 1 and shown[0] below belong to this case.
    alerts.shown.clear();
    alerts.answer(0);
    ArchiveWindowController::open(dir.file(c.name));
    // Checked without waiting: the refusal is complete when open() returns.
    EXPECT_TRUE(ArchiveWindowController::openWindows().isEmpty());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, "Tarnwell cannot open “" + c.name + "”.");
    EXPECT_TRUE(alerts.shown[0].informative.contains(c.informativeHas))
        << alerts.shown[0].informative.toStdString();
    EXPECT_EQ(alerts.shown[0].style, AlertSpec::Style::warning);
  }
}

// The counterpart to the refusals above: this file passes the first look, so a window is there
// before the trouble is found.
TEST_F(Opening, AFirstListingThatFailsClosesTheWindowAfterItsAlert) {
  // The first four bytes are those of a ZIP's local header and the rest is filler, so the file is
  // taken for a ZIP and fails when it is listed.
  writeFile(dir.file("broken.zip"),
            QByteArray("PK\x03\x04 this is not a zip at all ") + QByteArray(4000, 'x'));
  alerts.answer(0);
  ArchiveWindowController::open(dir.file("broken.zip"));
  // The listing runs on after open() returns. The window is therefore still there at this point,
  // and its closing has to be waited for.
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 1);
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Opening broken.zip did not finish.");
}

// The second part is opened, yet the question is about the whole set: it names movie.mkv without a
// number and counts both parts.
TEST_F(Opening, SplitPartsThatMakeNoArchiveOfferToJoin) {
  writeFile(dir.file("movie.mkv.001"), "first half ");
  writeFile(dir.file("movie.mkv.002"), "second half");
  // An answer is an index into the alert's buttons, here Join at 0 and Cancel at 1.
  alerts.answer(1);  // Cancel
  ArchiveWindowController::open(dir.file("movie.mkv.002"));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "“movie.mkv” is split into 2 parts.");
  EXPECT_EQ(alerts.shown[0].buttons, (QStringList{"Join", "Cancel"}));
  EXPECT_TRUE(ArchiveWindowController::openWindows().isEmpty());
  EXPECT_TRUE(QFile::exists(dir.file("movie.mkv.001")));
}

TEST_F(Opening, ANewArchiveOpensEmptyAfterTheOldFileWentToTheTrash) {
  writeFile(dir.file("new.zip"), "an old file in the way");
  ArchiveWindowController::openNew(dir.file("new.zip"), ArchiveFormat::zip, CreateOptions{});
  // Nothing has to be listed for a new archive, so its window can be checked at once.
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 1);
  ArchiveWindowController* c = ArchiveWindowController::openWindows().first();
  EXPECT_EQ(desktop->trashed, QStringList{dir.file("new.zip")});
  EXPECT_EQ(c->banner()->text(), "New archive: it is made when you add the first files.");
  // A child of a hidden window reports isVisible() as false, so a window that is not on screen
  // also passes; the note's text is checked either way.
  EXPECT_TRUE(c->emptyNote()->isVisible() || !c->window()->isVisible());
  EXPECT_EQ(c->emptyNote()->text(), "Drag files and folders here to add them.");
  // No file exists until the first files are added, so there is nothing to show in a file manager
  // and no path for the window to carry.
  EXPECT_FALSE(c->action(WindowCommand::showInFinder)->isEnabled());
  EXPECT_TRUE(c->window()->windowFilePath().isEmpty());

  // From here on the trash refuses. openNew() then has to stop before it makes a window, and the
  // refusal's own text becomes the alert's second text.
  desktop->trashFailure = QStringLiteral("The trash is full.");
  writeFile(dir.file("second.zip"), "in the way");
  alerts.answer(0);
  ArchiveWindowController::openNew(dir.file("second.zip"), ArchiveFormat::zip, CreateOptions{});
  EXPECT_EQ(ArchiveWindowController::openWindows().size(), 1);
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Tarnwell cannot make “second.zip”.");
  EXPECT_EQ(alerts.shown[0].informative, "The trash is full.");
}

TEST_F(Opening, WindowsCascadeOnTheScreenAndEachHasItsOwnID) {
  ArchiveWindowController* a = openAndWait(makeZip("a.zip", {{"a", "a"}}));
  ASSERT_TRUE(a);
  const QRect screen = a->window()->screen()->availableGeometry();
  // Half the screen, but at least 560 by 320. A screen of 1920 by 1080 gives 960 by 540; one of
  // 800 by 600 gives 560 by 320.
  const QSize size(std::max(560, screen.width() / 2), std::max(320, screen.height() / 2));
  a->window()->setGeometry(QRect(screen.topLeft() + QPoint(40, 30), size));
  ArchiveWindowController* b = openAndWait(makeZip("b.zip", {{"b", "b"}}));
  ASSERT_TRUE(b);
  // Both sides use pos(), which counts the window's frame; setGeometry() above places the inside
  // of the window without it.
  EXPECT_EQ(b->window()->pos(), a->window()->pos() + QPoint(24, 24));
  EXPECT_EQ(b->window()->size(), size);
  EXPECT_EQ(b->windowID(), a->windowID() + 1);
  EXPECT_EQ(ArchiveWindowController::openWindows(), (QList<ArchiveWindowController*>{a, b}));
  // At the screen's right edge the next one starts again at the left.
  b->window()->move(screen.right() - size.width() - 10, screen.top() + 30);
  ArchiveWindowController* d = openAndWait(makeZip("d.zip", {{"d", "d"}}));
  ASSERT_TRUE(d);
  // With a screen from 0 to 1919 and a width of 960, b stands at x = 949. A step of 24 would put
  // the right edge past the screen, so x goes back to the left while y still steps from 30 to 54.
  EXPECT_EQ(d->window()->pos(), QPoint(screen.left(), screen.top() + 54));
  EXPECT_TRUE(screen.contains(d->window()->frameGeometry()));
}

}  // namespace
}  // namespace tarnwell::test
