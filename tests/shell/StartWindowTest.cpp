// The start window: one for the run, coming back where it was, its buttons,
// its drop zone, and when a launch shows it; and the application quitting
// when its last window closes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "ShellFixture.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenu.h"
#include "shell/StartWindow.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell {
namespace {

using test::waitFor;

// Exercises the start window through the application object: that it is one window which is hidden
// and comes back in place, what its buttons and drop zone start, and which launches show it. The
// fixture records file panels, new-archive questions and quits in panels, newArchives and quits,
// and the tests read those lists. Opening, showing and quitting may come a loop turn later, so the
// tests wait for them with waitFor. Drags are played by sending the Qt events straight to the
// zone.
class Start : public test::ShellTest {
protected:
  // Drags `data` onto the drop zone; whether it was accepted and dropped.
  bool drop(DropZone* zone, QMimeData* data, bool release = true) {
    const QPoint at = zone->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    // A refused enter ends the drag, as it does in Qt, so no drop is sent after it.
    if (!enter.isAccepted()) return false;
    // Without the release the drag is left hovering, which lets a test look at the highlight.
    if (!release) return true;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &dropped);
    return dropped.isAccepted();
  }
  static QMimeData* files(const QStringList& paths) {
    // The caller owns the result: the events only point to the data, so it must live until the
    // drag is over.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
  }
};

TEST_F(Start, IsOneWindowThatComesBackWhereItWas) {
  StartWindow* first = app->showStartWindow();
  StartWindow* second = app->showStartWindow();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Tarnwell"));
  EXPECT_EQ(first->width(), StartWindow::contentWidth);
  EXPECT_EQ(first->minimumSize(), first->maximumSize()) << "not resizable";

  // An archive window that opens closes it; Start Window brings the same
  // one back in place.
  const QString zip = makeZip("a.zip", {{"x", "x"}});
  first->move(130, 140);
  // The position is read back instead of assumed to be 130, 140, since the platform may adjust a
  // move.
  const QPoint place = first->pos();
  ArchiveWindowController::open(zip);
  EXPECT_FALSE(first->isVisible());
  // The window is only hidden. The same object is still known to the controller, which is why it
  // can come back where it was.
  EXPECT_EQ(ArchiveWindowController::startWindow(), first);
  app->actions().action("showStart")->trigger();
  EXPECT_EQ(app->startWindow(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->pos(), place);
  // Hiding the start window for an archive window must not count as closing the last window.
  EXPECT_TRUE(quits.isEmpty());
}

TEST_F(Start, ButtonsStartTheirCommands) {
  StartWindow* start = app->showStartWindow();
  start->button("openArchive")->click();
  ASSERT_EQ(panels.shown.size(), 1);
  EXPECT_EQ(panels.shown[0].message, QStringLiteral("Choose archives to open."));
  EXPECT_EQ(panels.shown[0].prompt, QStringLiteral("Open"));
  EXPECT_TRUE(panels.shown[0].multiple);
  EXPECT_EQ(panels.shown[0].kind, PanelSpec::Kind::openFiles);

  start->button("newArchive")->click();
  ASSERT_EQ(newArchives.asked.size(), 1);
  EXPECT_EQ(newArchives.asked[0].title, QStringLiteral("New Archive"));
  EXPECT_EQ(newArchives.asked[0].prompt, QStringLiteral("Create"));
  // No sources are named, which sets New Archive apart from compressing files already chosen.
  EXPECT_TRUE(newArchives.asked[0].sources.isEmpty());

  // Each within reach of Alt and a letter of its own, beside the menu
  // bar's; Alt+C clicks Compress Files….
  const QStringList keys = test::expectAccessKeysEverywhere(start, QStringLiteral("tfevwh"));
  // One key per button: open, new, compress, help and settings.
  EXPECT_EQ(keys.size(), 5) << keys.join(" | ").toStdString();
  start->activateWindow();
  // Qt delivers shortcuts to the active window, so the key press would be lost if it came earlier.
  ASSERT_TRUE(QTest::qWaitForWindowActive(start, 30000));
  QTest::keyClick(start, Qt::Key_C, Qt::AltModifier);
  ASSERT_TRUE(test::waitFor([&] { return panels.shown.size() == 2; }));
  // Drops the panel that Alt+C opened, so that the one from the click below is at index 1 again.
  panels.shown.removeLast();

  start->button("compressFiles")->click();
  ASSERT_EQ(panels.shown.size(), 2);
  EXPECT_EQ(panels.shown[1].message, QStringLiteral("Choose files and folders to pack into a new archive."));
  EXPECT_EQ(panels.shown[1].prompt, QStringLiteral("Choose"));
  EXPECT_EQ(panels.shown[1].kind, PanelSpec::Kind::openItems);

  EXPECT_FALSE(start->button("help")->isEnabled()) << "no help window in this build's hooks";
  start->button("settings")->click();
  SettingsWindow* settings = settingsWindow();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->currentTab(), SettingsTab::general);
  start->button("settings")->click();
  EXPECT_NE(settingsWindow(), settings) << "a fresh Settings window each time";
  settingsWindow()->close();
}

TEST_F(Start, MakesAnEmptyArchiveWindowFromNewArchive) {
  StartWindow* start = app->showStartWindow();
  // The answer has to be in place before the click, because the question is asked and answered
  // while the click is handled.
  answerNewArchive(dir.file("fresh.zip"));
  start->button("newArchive")->click();
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 1);
  EXPECT_FALSE(start->isVisible());
  EXPECT_TRUE(ArchiveWindowController::openWindows()[0]->levels()[0].session->isNew());
}

TEST_F(Start, TakesDroppedArchivesAndFilesButNothingElse) {
  StartWindow* start = app->showStartWindow();
  DropZone* zone = start->dropZone();
  const QString zip = makeZip("dropped.zip", {{"in.txt", "i"}});
  QDir().mkpath(dir.file("Folder"));

  // Text and web links are refused and never highlight the zone.
  auto* text = new QMimeData;
  text->setText(QStringLiteral("some words"));
  EXPECT_FALSE(drop(zone, text));
  auto* web = new QMimeData;
  // The address ends in .zip, so the refusal cannot rest on the name; the URL is simply not a
  // local file.
  web->setUrls({QUrl(QStringLiteral("https://tarnwell.example/a.zip"))});
  EXPECT_FALSE(drop(zone, web));
  EXPECT_FALSE(zone->targeted());
  delete text;
  delete web;

  // Files hovering highlight it; leaving takes the highlight away.
  std::unique_ptr<QMimeData> hover(files({zip}));
  EXPECT_TRUE(drop(zone, hover.get(), false));
  EXPECT_TRUE(zone->targeted());
  test::shoot(start, "start-window-drop-target");
  // The hovering drag was not released, so this leave event is what ends it.
  QDragLeaveEvent leave;
  QApplication::sendEvent(zone, &leave);
  EXPECT_FALSE(zone->targeted());

  // An archive and a folder: the window, then the compress question for the
  // folder, a loop turn after the drop.
  std::unique_ptr<QMimeData> both(files({zip, dir.file("Folder")}));
  EXPECT_TRUE(drop(zone, both.get()));
  // Nothing may have opened yet. Work done inside the drop event itself would already show up in
  // this list.
  EXPECT_TRUE(ArchiveWindowController::openWindows().isEmpty());
  ASSERT_TRUE(waitFor([] { return !ArchiveWindowController::openWindows().isEmpty(); }));
  ASSERT_TRUE(waitFor([&] { return !newArchives.asked.isEmpty(); }));
  EXPECT_EQ(newArchives.asked[0].title, QStringLiteral("Compress “Folder”"));
  EXPECT_EQ(QFileInfo(ArchiveWindowController::openWindows()[0]->levels()[0].session->fileURL()).fileName(),
            QStringLiteral("dropped.zip"));
}

TEST_F(Start, ShowsAtLaunchOnlyWhenNothingElseIs) {
  app->finishLaunching({});
  // The event loop has not turned since the call, so a window made directly in finishLaunching
  // would fail here.
  EXPECT_EQ(app->startWindow(), nullptr) << "a loop turn later";
  ASSERT_TRUE(waitFor([&] { return app->startWindow() && app->startWindow()->isVisible(); }));
}

TEST_F(Start, StaysAwayWhenTheLaunchOpensAnArchive) {
  const QString zip = makeZip("launched.zip", {{"x", "x"}});
  app->finishLaunching({zip});
  // The event loop runs for 50 ms, so that a start window scheduled by mistake has time to appear
  // before the check.
  QTest::qWait(50);
  EXPECT_EQ(app->startWindow(), nullptr);
  EXPECT_EQ(ArchiveWindowController::openWindows().size(), 1);
}

TEST_F(Start, StaysAwayWhenTheFileManagerLaunched) {
  // The argument is a marker and not a path: it tells the application that a file manager's
  // request started it.
  app->finishLaunching({QStringLiteral("tarnwell-finder:launch")});
  QTest::qWait(50);
  EXPECT_TRUE(app->launchedForFinderRequest());
  EXPECT_EQ(app->startWindow(), nullptr);
}

TEST_F(Start, ReopensOnABareLaunchOrBringsTheLastWindowForward) {
  // Unlike finishLaunching, launch shows the window before it returns, so there is nothing to wait
  // for.
  app->launch({});
  ASSERT_NE(app->startWindow(), nullptr);
  EXPECT_TRUE(app->startWindow()->isVisible());

  const QString zip = makeZip("front.zip", {{"x", "x"}});
  ArchiveWindowController::open(zip);
  ASSERT_FALSE(app->startWindow()->isVisible());
  app->launch({});
  EXPECT_FALSE(app->startWindow()->isVisible()) << "a window is on screen: it comes forward instead";

  // With the archive window minimized, nothing is on screen: the start
  // window comes back where it was.
  app->startWindow()->move(150, 160);
  // Moved while hidden; the new place must still hold when the window is shown again.
  const QPoint place = app->startWindow()->pos();
  // Qt still calls a minimized window visible, so visibility alone would not tell that nothing is
  // on screen.
  ArchiveWindowController::openWindows()[0]->window()->showMinimized();
  app->launch({});
  EXPECT_TRUE(app->startWindow()->isVisible());
  EXPECT_EQ(app->startWindow()->pos(), place);
}

TEST_F(Start, ClosingTheLastWindowQuits) {
  StartWindow* start = app->showStartWindow();
  const QString zip = makeZip("stay.zip", {{"x", "x"}});
  ArchiveWindowController::open(zip);
  ArchiveWindowController* c = ArchiveWindowController::openWindows()[0];
  // The window is idle before it is closed below, so no running work has a say in the outcome.
  ASSERT_TRUE(waitFor([c] { return c->isIdle(); }));
  // Opening the archive hid the start window. It is shown again so that there are two windows, of
  // which one closes.
  app->showStartWindow();
  start->close();
  // Gives a quit that was posted by mistake the time to arrive.
  QTest::qWait(30);
  EXPECT_TRUE(quits.isEmpty()) << "an archive window is still open";

  c->window()->close();
  ASSERT_TRUE(waitFor([&] { return !quits.isEmpty(); }));
  // Exactly one quit, with exit status 0.
  EXPECT_EQ(quits, QList<int>{0});
}

TEST_F(Start, ClosingTheStartWindowAloneQuits) {
  StartWindow* start = app->showStartWindow();
  start->close();
  ASSERT_TRUE(waitFor([&] { return !quits.isEmpty(); }));
}

}  // namespace
}  // namespace tarnwell
