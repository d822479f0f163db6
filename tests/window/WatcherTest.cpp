// The change watcher with real archives and scripted answers: one copy per
// tick, "Not Now" and "Don’t Ask", silence under a modal alert, copies put
// back, and closing with changed copies on two levels.
#include <utime.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "WindowTestSupport.h"
#include "model/Prefs.h"
#include "window/Alert.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell::test {
namespace {

// Sets up what a check needs: an active window, a copy changed as another application would change
// it, and a look at the archive from outside the program.
class Watcher : public WindowTest {
protected:
  // Returns null when the window did not open, so callers have to check. The wait is an EXPECT
  // because the ASSERT macros return nothing and cannot stand in a function with a result.
  ArchiveWindowController* openActive(const QString& zip) {
    ArchiveWindowController* c = openAndWait(zip);
    if (!c) return nullptr;
    c->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(c->window(), 30000));
    return c;
  }
  // A copy of the entry for another application, then "saved" there.
  QString openAndEdit(ArchiveSession& session, const QString& path, const QByteArray& text,
                      qint64 when = 1800000000) {
    Job job;
    // The entry is used without a check, so path has to be one that the session has listed.
    const QString copy = session.openEntry(*session.index()->entry(path), job);
    edit(copy, text, when);
    return copy;
  }
  // The stamp has to come after the write, which sets the time itself. A later edit of the same
  // copy gets a later time, so it counts as a new change.
  static void edit(const QString& copy, const QByteArray& text, qint64 when) {
    writeFile(copy, text);
    utimbuf stamp{when, when};
    ::utime(QFile::encodeName(copy).constData(), &stamp);
  }
  // Reads through unzip and not through the session, so the result is what the file on disk holds.
  QByteArray entryOnDisk(const QString& zip, const QString& path) {
    // A new folder for each look, since unzip would stop and ask before writing over an earlier
    // copy.
    const QString out = dir.file("out-" + QString::number(++checks));
    QDir().mkpath(out);
    runTool("/usr/bin/unzip", {"-q", zip, path, "-d", out}, out);
    return readFile(out + '/' + path);
  }
  // Also used by tests that open several archives, to give each of those a name of its own.
  int checks = 0;
};

TEST_F(Watcher, OneCopyPerTickAndNotNowStillCountsAtClose) {
  const QString zip = makeZip("two.zip", {{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  ArchiveWindowController* c = openActive(zip);
  ASSERT_NE(c, nullptr);
  ArchiveSession& s = *c->sessions()[0];
  // Both copies are changed before the first check, so that check has two to choose from and has
  // to stop after one.
  openAndEdit(s, "a.txt", "alpha edited");
  openAndEdit(s, "b.txt", "bravo edited");

  alerts.answer(1);  // Not Now
  c->checkForChangedFiles();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "“a.txt” was changed.");
  EXPECT_EQ(
      alerts.shown[0].informative,
      "It was opened from “two.zip” and saved in another app. Put the changed file back into the archive?");
  alerts.answer(2);  // Don't Ask for This File
  c->checkForChangedFiles();
  ASSERT_EQ(alerts.shown.size(), 2);
  EXPECT_EQ(alerts.shown[1].message, "“b.txt” was changed.");
  // No answer is scripted here: a.txt was put off and b.txt declined, so this check has to stay
  // silent.
  c->checkForChangedFiles();
  EXPECT_EQ(alerts.shown.size(), 2);  // both answered

  // Closing still asks about a.txt (its edit is not in the archive), not
  // about the declined b.txt.
  alerts.answer(2);  // Cancel
  // The closing alert has its own buttons. Index 2 was "Don't Ask" in the question above and is
  // Cancel here.
  c->window()->close();
  ASSERT_EQ(alerts.shown.size(), 3);
  EXPECT_EQ(alerts.shown[2].message, "1 opened file was changed but not put back.");
  // The empty line straight after the first name shows that the list ends there, without b.txt.
  EXPECT_TRUE(alerts.shown[2].informative.startsWith("• a.txt\n\n"));
  EXPECT_EQ(ArchiveWindowController::openWindows().size(), 1);
  alerts.answer(1);  // Close Without Updating
  c->window()->close();
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  // Closing without updating has to leave the entry as it was made.
  EXPECT_EQ(entryOnDisk(zip, "a.txt"), "alpha");
}

TEST_F(Watcher, AFileOpenedTwiceKeepsTheEditOfEitherCopy) {
  const QString zip = makeZip("one.zip", {{"a.txt", "alpha"}});
  ArchiveWindowController* c = openActive(zip);
  ASSERT_NE(c, nullptr);
  // No tick of the watcher may fall between the steps, since each scripted answer is meant for one
  // particular check.
  c->setWatching(false);
  ArchiveSession& s = *c->sessions()[0];
  Job job;

  // Opened twice (two copies, two editors), then saved in the first one:
  // the first copy is offered and put back.
  const QString first = s.openEntry(*s.index()->entry("a.txt"), job);
  // The first copy is still unchanged here, and a second opening makes a separate file. After an
  // unsaved edit it goes differently, as the last part shows.
  const QString second = s.openEntry(*s.index()->entry("a.txt"), job);
  ASSERT_NE(first, second);
  edit(first, "alpha, first editor", 1800000000);
  alerts.answer(0);  // Update Archive
  c->checkForChangedFiles();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "“a.txt” was changed.");
  ASSERT_TRUE(waitIdle(c));
  // The edit went into the first copy, so the untouched second one must not be what is put back.
  EXPECT_EQ(entryOnDisk(zip, "a.txt"), "alpha, first editor");

  // Saved, "Not Now", and opened again: the same copy comes up, with its
  // edit, and closing still asks about it.
  edit(first, "alpha, edited again", 1800000100);
  alerts.answer(1);  // Not Now
  c->checkForChangedFiles();
  ASSERT_EQ(alerts.shown.size(), 2);
  // A fresh copy here would show the archive's older text and leave the edit behind in a file the
  // user no longer sees.
  EXPECT_EQ(s.openEntry(*s.index()->entry("a.txt"), job), first);
  EXPECT_EQ(readFile(first), "alpha, edited again");
  // At closing, index 0 puts the copy back and then closes, so the earlier "Not Now" does not lose
  // the edit.
  alerts.answer(0);  // Update Archive and Close
  c->window()->close();
  ASSERT_EQ(alerts.shown.size(), 3);
  EXPECT_EQ(alerts.shown[2].message, "1 opened file was changed but not put back.");
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  EXPECT_EQ(entryOnDisk(zip, "a.txt"), "alpha, edited again");
}

TEST_F(Watcher, TheQuestionWaitsWhileTheUserTypesInTheWindowAndComesWhenTheFieldIsDone) {
  const QString zip = makeZip("one.zip", {{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  ArchiveWindowController* c = openActive(zip);
  ASSERT_NE(c, nullptr);
  c->setWatching(false);
  openAndEdit(*c->sessions()[0], "a.txt", "alpha edited");
  // Finds the field that is open in the list. Hidden editors are passed over, and null means that
  // no name is being edited.
  auto visibleEditor = [c]() -> QLineEdit* {
    for (QLineEdit* editor : c->table()->viewport()->findChildren<QLineEdit*>())
      if (editor->isVisible()) return editor;
    return nullptr;
  };

  // A rename being typed (F2 on b.txt): ticks ask nothing, and what was
  // typed stays in the field.
  c->selectRow("b.txt");
  c->table()->setFocus();
  QTest::keyClick(c->table(), Qt::Key_F2);
  QLineEdit* editor = visibleEditor();
  ASSERT_NE(editor, nullptr);
  // The typed text replaces "b" and leaves the extension, so the field reads memo.txt and not
  // memo.
  QTest::keyClicks(editor, "memo");
  // Two checks, so that neither the first nor a repeated one breaks into the typing.
  c->checkForChangedFiles();
  c->checkForChangedFiles();
  EXPECT_TRUE(alerts.shown.isEmpty());
  EXPECT_EQ(c->renaming(), QString("b.txt"));
  EXPECT_EQ(editor->text(), "memo.txt");

  // Done (Return): the rename happens, then the question comes.
  QTest::keyClick(editor, Qt::Key_Return);
  // The field closes first and the renaming runs after it, so both have to be over before the
  // index is looked at.
  ASSERT_TRUE(waitFor([c] { return !c->renaming() && c->isIdle(); }));
  ASSERT_TRUE(waitIdle(c));
  EXPECT_TRUE(c->sessions()[0]->index()->entry("memo.txt"));
  alerts.answer(1);  // Not Now
  c->checkForChangedFiles();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "“a.txt” was changed.");

  // The filter field being typed in waits the same; the list's focus again
  // lets the question come.
  openAndEdit(*c->sessions()[0], "a.txt", "alpha edited again", 1800000100);
  c->focusFilter();
  ASSERT_NE(c->filterField(), nullptr);
  // It is the focus that holds the question back, so the test makes sure of it before it relies on
  // the silence.
  ASSERT_TRUE(c->filterField()->hasFocus());
  QTest::keyClicks(c->filterField(), "a");
  c->checkForChangedFiles();
  EXPECT_EQ(alerts.shown.size(), 1);
  // Leaving the field is enough. The filter's text may stay, since it is the typing that delays
  // the question.
  c->table()->setFocus();
  // The earlier "Not Now" covered the first edit. The second one has a time 100 seconds later, so
  // it is a change that has not been asked about.
  alerts.answer(1);
  c->checkForChangedFiles();
  EXPECT_EQ(alerts.shown.size(), 2);
}

TEST_F(Watcher, SilentWhileAModalAlertRunsAndWhileBusy) {
  ArchiveWindowController* c = openActive(makeZip("one.zip", {{"a.txt", "alpha"}}));
  ASSERT_NE(c, nullptr);
  openAndEdit(*c->sessions()[0], "a.txt", "edited");
  // Stays at -1 if the scripted answer is never called, so the check below cannot pass by
  // accident.
  int inner = -1;
  // Runs while the outer alert is being answered. A second question would raise the count to 2,
  // and the expected 1 is the outer alert alone.
  alerts.answerWith([&](const AlertSpec&) {
    c->checkForChangedFiles();  // the timer fires inside the alert's loop
    inner = int(alerts.shown.size());
    return 0;
  });
  Alert::run(AlertSpec{});
  EXPECT_EQ(inner, 1);
  // Begin and end have to be paired. In between, the check asks nothing, and the count stays at
  // the one alert from before.
  c->beginBusy();
  c->checkForChangedFiles();
  EXPECT_EQ(alerts.shown.size(), 1);
  c->endBusy();
  alerts.answer(1);
  // The copy was passed over twice but not forgotten: once nothing holds the question back, it
  // comes.
  c->checkForChangedFiles();
  EXPECT_EQ(alerts.shown.size(), 2);
}

TEST_F(Watcher, UpdateArchivePutsTheCopyBackAndTheQuestionOffPutsItBackAtOnce) {
  const QString zip = makeZip("one.zip", {{"docs/a.txt", "alpha"}, {"b.txt", "bravo"}});
  ArchiveWindowController* c = openActive(zip);
  ASSERT_NE(c, nullptr);
  ArchiveSession& s = *c->sessions()[0];
  // The path is kept because the last part edits the same copy after it was put back.
  const QString copyA = openAndEdit(s, "docs/a.txt", "alpha, put back");
  alerts.answer(0);  // Update Archive
  c->checkForChangedFiles();
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(entryOnDisk(zip, "docs/a.txt"), "alpha, put back");
  EXPECT_TRUE(c->allChangedFiles().empty());  // closing would not ask
  // The copy now agrees with what was put back, so another check finds no change and adds no
  // alert.
  c->checkForChangedFiles();
  EXPECT_EQ(alerts.shown.size(), 1);

  // With the question off, a changed copy goes straight into the archive. No answer is scripted,
  // and the count of alerts has to stay at 1.
  Prefs::shared().setAskBeforeUpdate(false);
  openAndEdit(s, "b.txt", "bravo, at once");
  c->checkForChangedFiles();
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(entryOnDisk(zip, "b.txt"), "bravo, at once");

  // Edited again after the put-back: the watcher offers it again.
  edit(copyA, "alpha, third time", 1800000500);
  // The put-back did not end the watch on this copy. The question is still off, so the new edit
  // goes in without an alert.
  c->checkForChangedFiles();
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(entryOnDisk(zip, "docs/a.txt"), "alpha, third time");
}

TEST_F(Watcher, AnOpenedFileFollowsItsRenamedOrMovedEntry) {
  // The copy goes back into the entry under its new name and place; no
  // entry comes back under the old one.
  const struct {
    const char* name;
    const char* opened;
    EditOp change;
    const char* asked;
    const char* putBackAt;
    QStringList entries;
  } cases[] = {
      {"renamed",
       "note.txt",
       EditOp::rename("note.txt", "memo.txt"),
       "“memo.txt” was changed.",
       "memo.txt",
       {"docs/", "docs/x.txt", "memo.txt"}},
      {"moved into a folder",
       "note.txt",
       EditOp::rename("note.txt", "docs/note.txt"),
       "“note.txt” was changed.",
       "docs/note.txt",
       {"docs/", "docs/note.txt", "docs/x.txt"}},
      {"its folder renamed",
       "docs/x.txt",
       EditOp::rename("docs", "papers"),
       "“x.txt” was changed.",
       "papers/x.txt",
       {"note.txt", "papers/", "papers/x.txt"}},
  };
  // In the third case the edit names just the folder: renaming docs to papers takes docs/x.txt to
  // papers/x.txt, and the opened copy has to follow although its own path was never mentioned.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Takes a new number each round, so no round meets the archive of the one before.
    const QString zip = makeZip(QStringLiteral("follow-%1.zip").arg(++checks),
                                {{"note.txt", "original"}, {"docs/", ""}, {"docs/x.txt", "original"}});
    ArchiveWindowController* c = openActive(zip);
    ASSERT_NE(c, nullptr);
    c->setWatching(false);
    ArchiveSession& s = *c->sessions()[0];
    // Opened and edited under the old name, before the entry is renamed or moved.
    openAndEdit(s, k.opened, "edited elsewhere");
    c->runEdit("Renaming", {k.change});
    ASSERT_TRUE(waitIdle(c));
    alerts.answer(0);  // Update Archive
    c->checkForChangedFiles();
    ASSERT_EQ(alerts.shown.size(), 1);
    // The question names the last part of the new path, so a move into docs still asks about
    // note.txt.
    EXPECT_EQ(alerts.shown[0].message, QString::fromUtf8(k.asked));
    ASSERT_TRUE(waitIdle(c));
    // The whole list is compared, so an entry brought back under its old name would show up as one
    // too many.
    EXPECT_EQ(listArchive(zip), k.entries);
    EXPECT_EQ(entryOnDisk(zip, k.putBackAt), "edited elsewhere");
    EXPECT_TRUE(c->allChangedFiles().empty());
    alerts.shown.clear();
    // The next round starts without a window or recorded alerts from this one, which its count of
    // 1 depends on.
    c->window()->close();
    ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  }
}

TEST_F(Watcher, ACopyWhoseEntryWasDeletedIsOfferedToBeAddedBackUnderItsName) {
  // Runs with the question on and off. Both rounds expect the same alerts, because a deleted entry
  // is never put back without asking.
  for (bool askFirst : {true, false}) {
    SCOPED_TRACE(askFirst ? "asking before putting back" : "putting back at once");
    Prefs::shared().setAskBeforeUpdate(askFirst);
    const QString zip = makeZip(QStringLiteral("deleted-%1.zip").arg(++checks),
                                {{"docs/note.txt", "original"}, {"other.txt", "o"}});
    ArchiveWindowController* c = openActive(zip);
    ASSERT_NE(c, nullptr);
    c->setWatching(false);
    ArchiveSession& s = *c->sessions()[0];
    openAndEdit(s, "docs/note.txt", "edited elsewhere");
    // Removes the folder and not the file itself, so the copy has to notice that its entry went
    // along with it.
    c->runEdit("Deleting", {EditOp::remove({"docs"})});
    ASSERT_TRUE(waitIdle(c));
    ASSERT_EQ(listArchive(zip), QStringList{"other.txt"});
    // Asked even with the question turned off: the user deleted it.
    alerts.answer(1);  // Not Now
    c->checkForChangedFiles();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, "“note.txt” was changed.");
    EXPECT_EQ(alerts.shown[0].informative,
              "It was opened from “" + QFileInfo(zip).fileName() +
                  "” and saved in another app, but it has been deleted from the archive since. Add it back "
                  "as “docs/note.txt”?");
    // The first button adds the entry back where the usual question would update it; the other two
    // keep their places, so answer 1 is still Not Now.
    EXPECT_EQ(alerts.shown[0].buttons, (QStringList{"Add Back", "Not Now", "Don’t Ask for This File"}));
    EXPECT_EQ(listArchive(zip), QStringList{"other.txt"});
    // A newer time than the edit answered with "Not Now", so the next check treats it as a fresh
    // change and asks again.
    edit(s.opened().front().url, "edited again", 1800000900);
    alerts.answer(0);  // Add Back
    c->checkForChangedFiles();
    ASSERT_EQ(alerts.shown.size(), 2);
    ASSERT_TRUE(waitIdle(c));
    // The entry returns at its full path inside docs, although the folder had been deleted with
    // it.
    EXPECT_EQ(listArchive(zip), (QStringList{"docs/note.txt", "other.txt"}));
    EXPECT_EQ(entryOnDisk(zip, "docs/note.txt"), "edited again");
    alerts.shown.clear();
    c->window()->close();
    ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  }
}

TEST_F(Watcher, ClosingPutsBackBothLevelsInOrderThenCloses) {
  const QString inner = makeZip("inner.zip", {{"in.txt", "inside"}});
  // The bytes of the finished inner archive become an entry of the outer one, which gives two real
  // levels to open.
  const QString zip = makeZip("outer.zip", {{"inner.zip", readFile(inner)}, {"out.txt", "outside"}});
  ArchiveWindowController* c = openActive(zip);
  ASSERT_NE(c, nullptr);
  openAndEdit(*c->sessions()[0], "out.txt", "outside, edited");
  c->selectRow("inner.zip");
  // Opening a row that is itself an archive adds a level to the same window, and sessions()[1]
  // then belongs to the inner archive.
  c->runCommand(WindowCommand::openSelected);
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(c->levels().size(), 2u);
  openAndEdit(*c->sessions()[1], "in.txt", "inside, edited");

  alerts.answer(0);  // Update Archive and Close
  c->window()->close();
  // One question covers both levels and lists the outer archive's file first.
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "2 opened files were changed but not put back.");
  EXPECT_EQ(alerts.shown[0].informative,
            "• out.txt\n• in.txt\n\nClosing removes Tarnwell’s temporary copies.");
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  EXPECT_EQ(entryOnDisk(zip, "out.txt"), "outside, edited");
  // The inner archive is taken out of the outer one and then read itself. The edit is found there
  // only if in.txt went into inner.zip before inner.zip went back into outer.zip.
  const QString innerOut = dir.file("inner-check");
  QDir().mkpath(innerOut);
  runTool("/usr/bin/unzip", {"-q", zip, "inner.zip", "-d", innerOut}, innerOut);
  EXPECT_EQ(entryOnDisk(innerOut + "/inner.zip", "in.txt"), "inside, edited");
  EXPECT_EQ(alerts.unexpected, 0);
}

TEST_F(Watcher, CopiesFromAReadOnlyArchiveAreNeverOffered) {
  if (!QFile::exists("/usr/bin/gcab")) GTEST_SKIP() << "gcab is not installed (scripts/install-deps)";
  QDir().mkpath(dir.file("cab"));
  writeFile(dir.file("cab/a.txt"), "alpha");
  // Run from inside the folder, so that the entry is called a.txt without a folder before it.
  runTool("/usr/bin/gcab", {"-c", dir.file("ro.cab"), "a.txt"}, dir.file("cab"));
  ArchiveWindowController* c = openActive(dir.file("ro.cab"));
  ASSERT_NE(c, nullptr);
  // The rest of the test rests on this: without a reason for being read-only, silence would prove
  // nothing.
  ASSERT_TRUE(c->sessions()[0]->readOnlyReason());
  openAndEdit(*c->sessions()[0], "a.txt", "edited");
  c->checkForChangedFiles();
  c->checkForChangedFiles();
  EXPECT_EQ(alerts.shown.size(), 0);
  // The copy is left out of the list that closing asks about too, since there is no way to put it
  // back.
  EXPECT_TRUE(c->allChangedFiles().empty());
}

}  // namespace
}  // namespace tarnwell::test
