// The commands that change an archive: Delete, New Folder, Rename, adding
// files (Add Files, and what drops hand over), Reload, and an edit inside
// an archive that lies in another one.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "WindowTestSupport.h"
#include "model/Prefs.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"
#include "window/Choosers.h"
#include "window/CommandTexts.h"
#include "window/RenameCheck.h"

namespace tarnwell::test {
namespace {

// Commands that change an archive are run through the window controller, as the menu, the name
// editor or a drop would run them. Most tests make a small archive, give the answers to the coming
// alerts beforehand, start the command and wait until the window is idle. They then compare the
// archive file on disk with the rows shown, because either could be right without the other. The
// rename checks and the alert texts are also tested directly, without a window. The answer for the
// file chooser is shared beyond one test, so it is reset after each.
class EditCommands : public WindowTest {
protected:
  void TearDown() override {
    // The answerer set by a test refers to that test's local variables, so it must not outlive the
    // test.
    choosers::setItemsAnswerer({});
    WindowTest::TearDown();
  }
  // A failed opening is recorded but returns null, so callers assert before they go on.
  ArchiveWindowController* open(const QMap<QString, QByteArray>& files, const QString& name = "edit.zip") {
    ArchiveWindowController* c = openAndWait(makeZip(name, files));
    EXPECT_NE(c, nullptr);
    return c;
  }
};

TEST_F(EditCommands, DeleteAsksWhenTheSettingSaysSoAndOnlyTheFirstButtonDeletes) {
  struct Case {
    const char* name;
    bool confirm;
    int answer;  // -1: Escape
    bool deleted;
  };
  // The answer is the index of the button: 0 deletes, 1 cancels. In the last case nothing is asked
  // and the answer goes unused.
  const Case cases[] = {
      {"confirmed", true, 0, true},
      {"cancelled", true, 1, false},
      {"escaped", true, -1, false},
      {"without asking", false, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Prefs::shared().setConfirmDelete(k.confirm);
    // Each case gets an archive of its own, as a case that deletes would spoil the next one.
    ArchiveWindowController* c =
        open({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}, QString("delete-%1.zip").arg(k.name));
    ASSERT_NE(c, nullptr);
    const QString file = c->levels()[0].session->fileURL();
    // The list of alerts is kept across the loop, so it is emptied to let the count below speak
    // for this case only.
    alerts.shown.clear();
    // Given before the command, because the alert is answered while the command runs. It is left
    // out where no question is due, so that no answer is left over.
    if (k.confirm) alerts.answer(k.answer);
    c->selectRow("a.txt");
    c->runCommand(WindowCommand::deleteSelected);
    ASSERT_TRUE(waitIdle(c));
    if (k.confirm) {
      ASSERT_EQ(alerts.shown.size(), 1);
      EXPECT_EQ(alerts.shown[0].message, "Delete “a.txt” from the archive?");
      EXPECT_EQ(alerts.shown[0].informative,
                "It is removed from the archive file itself. This cannot be undone.");
      EXPECT_EQ(alerts.shown[0].buttons, (QStringList{"Delete", "Cancel"}));
      // This is the index into the buttons above, so "Delete" is the one marked as destructive.
      EXPECT_EQ(alerts.shown[0].destructive, 0);
    } else {
      EXPECT_TRUE(alerts.shown.isEmpty());
    }
    const QStringList expected =
        k.deleted ? QStringList{"b.txt", "c.txt"} : QStringList{"a.txt", "b.txt", "c.txt"};
    EXPECT_EQ(listArchive(file), expected);
    EXPECT_EQ(rowNames(c), expected);
    closeAllWindows();
  }
  EXPECT_EQ(alerts.unexpected, 0);
}

TEST_F(EditCommands, DeletingSeveralRowsNamesTheirNumberAndABusyOrReadOnlyWindowBeeps) {
  ArchiveWindowController* c = open({{"a.txt", "a"}, {"b.txt", "b"}, {"sub/c.txt", "c"}});
  ASSERT_NE(c, nullptr);
  // At the top there are three rows: two files and the folder "sub". The number in the question
  // counts the folder as one item, and its content goes with it.
  c->table()->selectAll();
  alerts.answer(0);
  c->runCommand(WindowCommand::deleteSelected);
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Delete 3 items from the archive?");
  EXPECT_TRUE(listArchive(c->levels()[0].session->fileURL()).isEmpty());

  ArchiveWindowController* d = open({{"a.txt", "a"}}, "locked.zip");
  ASSERT_NE(d, nullptr);
  d->topSession().setReadOnlyReason(QString("it is locked"));
  d->selectRow("a.txt");
  // The counter keeps growing between tests, so only the difference counts.
  const int beeps = systemBeepCount();
  d->runCommand(WindowCommand::deleteSelected);
  d->runCommand(WindowCommand::renameSelected);
  d->runCommand(WindowCommand::newFolder);
  // One beep for each of the three refused commands, and no alert: the count below is still the
  // one from the first deletion.
  EXPECT_EQ(systemBeepCount(), beeps + 3);
  EXPECT_EQ(alerts.shown.size(), 1);
}

TEST_F(EditCommands, NewFolderTakesTheNextFreeNameAndStartsRenamingIt) {
  // "New Folder" and "New Folder 2" are taken, so the search for a free name has to go on to 3.
  ArchiveWindowController* c = open({{"New Folder/", ""}, {"New Folder 2/", ""}, {"a.txt", "a"}});
  ASSERT_NE(c, nullptr);
  // The name editor is looked up by its visibility, and a widget is visible only when its window
  // is.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
  c->runCommand(WindowCommand::newFolder);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_TRUE(listArchive(c->levels()[0].session->fileURL()).contains("New Folder 3/"));
  ASSERT_EQ(c->selectedEntries().size(), 1u);
  EXPECT_EQ(c->selectedEntries()[0].path, "New Folder 3");
  // The path is that of the row being renamed, so the command itself opened the editor, without
  // F2.
  EXPECT_EQ(c->renaming(), std::optional<QString>("New Folder 3"));
  // The editor holds the name, all of it chosen (a folder has no extension).
  QLineEdit* editor = nullptr;
  // The list may hold other line edits that are hidden, so only a visible one is taken.
  for (QLineEdit* e : c->table()->viewport()->findChildren<QLineEdit*>())
    if (e->isVisible()) editor = e;
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "New Folder 3");
  EXPECT_EQ(editor->selectedText(), "New Folder 3");
  shoot(c->window(), "new-folder-rename");
}

TEST_F(EditCommands, TypedNamesAreTrimmedCheckedAndPlacedInTheSameFolder) {
  const QStringList taken{"docs/taken.txt", "docs/old.txt"};
  auto isTaken = [&](const QString& path) { return taken.contains(path); };
  using O = RenameCheck::Outcome;
  struct Case {
    QString typed;
    O outcome;
    QString result;  // the new path, or the alert's message
  };
  // Trimming comes before every check: " .. " is refused just as ".." is, and the old name with a
  // tab and a no-break space around it changes nothing. Only the ends are trimmed, so a line break
  // inside a name stays. "taken.txt" is refused because it is looked up as docs/taken.txt, in the
  // folder of the old name.
  const QList<Case> cases = {
      {"old.txt", O::nothing, ""},
      {"", O::nothing, ""},
      {"   ", O::nothing, ""},
      {" \t old.txt \u00a0", O::nothing, ""},
      {"a/b", O::refused, "Names cannot contain “/”."},
      {"a\\b", O::refused, "Names cannot contain “\\”."},
      {".", O::refused, "“.” cannot be used as a name."},
      {"..", O::refused, "“..” cannot be used as a name."},
      {" .. ", O::refused, "“..” cannot be used as a name."},
      {"taken.txt", O::refused, "“taken.txt” is already in this folder."},
      {"-rf", O::rename, "docs/-rf"},
      {"  new name.txt  ", O::rename, "docs/new name.txt"},
      {"two\nlines", O::rename, "docs/two\nlines"},
      {"...", O::rename, "docs/..."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed.toStdString());
    const RenameCheck check = RenameCheck::of("docs/old.txt", k.typed, isTaken);
    EXPECT_EQ(check.outcome, k.outcome);
    // The result column means a path in one case and a message in the other, so each is compared
    // only where it applies.
    if (k.outcome == O::rename) {
      EXPECT_EQ(check.newPath, k.result);
    }
    if (k.outcome == O::refused) {
      ASSERT_TRUE(check.alert);
      EXPECT_EQ(check.alert->message, k.result);
      EXPECT_TRUE(check.alert->informative.isEmpty());
    }
  }
  // An entry at the top has no folder to put in front, and the new path must not begin with a
  // slash.
  EXPECT_EQ(RenameCheck::of("top.txt", "new.txt", isTaken).newPath, "new.txt");
}

TEST_F(EditCommands, RenamingChangesTheArchiveOrShowsTheOldNameAgain) {
  ArchiveWindowController* c = open({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  ASSERT_NE(c, nullptr);
  const QString file = c->levels()[0].session->fileURL();
  // Refused: an alert, the old name in the list, the file as it was.
  c->finishRename("a.txt", "b.txt");
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "“b.txt” is already in this folder.");
  EXPECT_EQ(rowNames(c), (QStringList{"a.txt", "b.txt"}));
  // A name that reads like an option is only a name.
  c->finishRename("a.txt", "-rf");
  ASSERT_TRUE(waitIdle(c));
  // The archive holds the entry under the dashed name, and the bytes below show that it is the old
  // a.txt and not a new entry.
  EXPECT_EQ(listArchive(file), (QStringList{"-rf", "b.txt"}));
  EXPECT_EQ(entryBytes(file, "-rf"), "alpha");

  // Through the name editor: F2, type, Return.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
  c->selectRow("b.txt");
  c->table()->setFocus();
  QTest::keyClick(c->table(), Qt::Key_F2);
  QLineEdit* editor = nullptr;
  for (QLineEdit* e : c->table()->viewport()->findChildren<QLineEdit*>())
    if (e->isVisible()) editor = e;
  ASSERT_NE(editor, nullptr);
  // Only the part before the extension is chosen, so typing at once would keep ".txt".
  EXPECT_EQ(editor->selectedText(), "b");  // the extension stays
  editor->setText("charlie.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  // Return only starts the change. The editor has to be closed, the job finished and the new name
  // in the file before the content is read.
  ASSERT_TRUE(
      waitFor([&] { return !c->renaming() && c->isIdle() && listArchive(file).contains("charlie.txt"); }));
  EXPECT_EQ(entryBytes(file, "charlie.txt"), "bravo");
  // The refusal at the beginning is the only alert of the whole test, so neither of the two real
  // renames asked or complained.
  EXPECT_EQ(alerts.messages(), QStringList{"“b.txt” is already in this folder."});
}

// The name editor open in the list, or null.
QLineEdit* openNameEditor(ArchiveWindowController* c) {
  // An editor that has been closed can stay a child of the viewport for a while until Qt deletes
  // it, so hidden ones are skipped.
  for (QLineEdit* e : c->table()->viewport()->findChildren<QLineEdit*>())
    if (e->isVisible()) return e;
  return nullptr;
}

TEST_F(EditCommands, TheRenamedRowStaysSelectedInViewAndF2RenamesItAgain) {
  struct Case {
    const char* what;
    bool newFolder;
    QString typed;
    QString path;
  };
  const QList<Case> cases = {
      {"a renamed file", false, "zz 2.txt", "zz 2.txt"},
      {"a new folder once named", true, "zz folder", "zz folder"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Enough rows that the new name sorts out of sight.
    QMap<QString, QByteArray> files;
    // The numbers are padded to two digits, "file 00.txt" to "file 79.txt", so that sorting by
    // letters and by number gives the same order.
    for (int i = 0; i < 80; ++i) files.insert(QString("file %1.txt").arg(i, 2, 10, QChar('0')), "x");
    ArchiveWindowController* c = open(files, k.newFolder ? "folder.zip" : "rename.zip");
    ASSERT_NE(c, nullptr);
    // Small enough that 80 rows cannot all be in view, without which the check of the row's
    // position would prove nothing.
    c->window()->resize(700, 400);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
    c->table()->setFocus();
    if (k.newFolder) {
      // New Folder opens the editor by itself once it is done, so F2 is needed only in the other
      // branch.
      c->runCommand(WindowCommand::newFolder);
      ASSERT_TRUE(waitIdle(c));
    } else {
      c->selectRow("file 00.txt");
      QTest::keyClick(c->table(), Qt::Key_F2);
    }
    QLineEdit* editor = openNameEditor(c);
    ASSERT_NE(editor, nullptr);
    editor->setText(k.typed);
    QTest::keyClick(editor, Qt::Key_Return);
    // The row is looked for as well, as the list is filled again after the change and the
    // selection can only be judged then.
    ASSERT_TRUE(waitFor([&] { return !c->renaming() && c->isIdle() && rowNames(c).contains(k.typed); }));
    ASSERT_EQ(c->selectedEntries().size(), 1u);
    EXPECT_EQ(c->selectedEntries()[0].path, k.path);
    const QModelIndex row = c->table()->model()->index(rowNames(c).indexOf(k.typed), 0);
    // The middle of the row must lie inside the visible part of the list, so a row that is
    // selected but scrolled away fails.
    EXPECT_TRUE(c->table()->viewport()->rect().contains(c->table()->visualRect(row).center()));

    // The list is neither clicked nor selected again, so the key works only if focus and current
    // row survived the refill.
    QTest::keyClick(c->table(), Qt::Key_F2);
    EXPECT_EQ(c->renaming(), std::optional<QString>(k.path));
    editor = openNameEditor(c);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), k.typed);
    // Escape leaves the name as it is. The editor has to be gone before the window is closed for
    // the next case.
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !c->renaming() && c->isIdle(); }));
    closeAllWindows();
  }
}

TEST_F(EditCommands, TheReplaceQuestionNamesFiveAndThenDots) {
  struct Case {
    int count;
    QString message;
    int lines;
    bool dots;
  };
  // Five is the last count that is listed in full. With six there are five names and a line with
  // dots, and the message still gives the true number.
  const Case cases[] = {
      {1, "Replace 1 item in the archive?", 1, false},
      {5, "Replace 5 items in the archive?", 5, false},
      {6, "Replace 6 items in the archive?", 5, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.count);
    QStringList names;
    for (int i = 1; i <= k.count; ++i) names << QString("f%1.txt").arg(i);
    const AlertSpec alertSpec = commandText::replaceItems(names);
    EXPECT_EQ(alertSpec.message, k.message);
    const QStringList lines = alertSpec.informative.split('\n');
    EXPECT_EQ(lines.first(), "These are already there and will be replaced:");
    EXPECT_EQ(lines.count("…"), k.dots ? 1 : 0);
    // The bullet picks out the lines with names, leaving out the introduction and the dots.
    EXPECT_EQ(int(lines.filter("• ").size()), k.lines);
    EXPECT_EQ(lines[1], "• f1.txt");
    EXPECT_EQ(alertSpec.buttons, (QStringList{"Replace", "Cancel"}));
  }
}

TEST_F(EditCommands, AddingFilesThatAreThereAsksAndCancelRemovesTheReceivedCopies) {
  QMap<QString, QByteArray> files;
  // Six files, one more than the question lists, so that the dots appear in a real alert too.
  for (int i = 1; i <= 6; ++i) files.insert(QString("docs/f%1.txt").arg(i), "old");
  ArchiveWindowController* c = open(files);
  ASSERT_NE(c, nullptr);
  const QString file = c->levels()[0].session->fileURL();
  QStringList urls;
  for (int i = 1; i <= 6; ++i) {
    urls << dir.file(QString("received/f%1.txt").arg(i));
    writeFile(urls.last(), "new");
  }
  // Cancel: nothing changes, and the folder the copies came in goes.
  alerts.answer(1);
  // The third argument names the folder the copies came in, which the controller takes over and
  // removes when it is done with them, also after Cancel.
  c->addItems(urls, "docs", dir.file("received"));
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Replace 6 items in the archive?");
  EXPECT_TRUE(alerts.shown[0].informative.endsWith("\n…"));
  EXPECT_FALSE(QFileInfo::exists(dir.file("received")));
  EXPECT_EQ(entryBytes(file, "docs/f1.txt"), "old");

  // The files have to be written again, because the cancelled round removed them with their
  // folder.
  for (const QString& url : urls) writeFile(url, "new");
  alerts.answer(0);
  c->addItems(urls, "docs", dir.file("received"));
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(entryBytes(file, "docs/f6.txt"), "new");
  // After a successful adding the folder goes as well, so both outcomes end without leftovers.
  EXPECT_FALSE(QFileInfo::exists(dir.file("received")));
  EXPECT_EQ(listArchive(file).size(), 7);  // docs/ and the six
}

TEST_F(EditCommands, TheArchivesOwnFileUnderAnyNameAndItsFolderStayOut) {
  QDir().mkpath(dir.file("self"));
  ArchiveWindowController* c = open({{"a.txt", "a"}}, "self/own.zip");
  ASSERT_NE(c, nullptr);
  const QString file = c->levels()[0].session->fileURL();
  // Qt makes a symbolic link here, whose path differs but leads to the same file.
  ASSERT_TRUE(QFile::link(file, dir.file("link to own.zip")));
  // A hard link has no target path to follow, so comparing resolved paths would miss it. It is
  // recognised only by being the same file on disk.
  ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(dir.file("hard.zip")).constData()),
            0);
  writeFile(dir.file("plain.txt"), "plain");
  struct Case {
    const char* name;
    QString path;
  };
  // The folders matter because adding one would pull the archive into itself. Such a folder is
  // left out whole: dir.path() also holds plain.txt, and still nothing is added.
  const Case own[] = {
      {"the file", file},
      {"a symbolic link to it", dir.file("link to own.zip")},
      {"a hard link to it", dir.file("hard.zip")},
      {"the folder holding it", dir.file("self")},
      {"a folder above that", dir.path()},
      {"a path with ..", dir.file("self/../self/own.zip")},
  };
  for (const Case& k : own) {
    SCOPED_TRACE(k.name);
    c->addItems({k.path}, "");
    ASSERT_TRUE(waitIdle(c));
    // Left out silently: no alert, and no change to the archive that would raise the question
    // about its second name.
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(listArchive(file), QStringList{"a.txt"});
  }
  QStringList all;
  for (const Case& k : own) all << k.path;
  // The archive has a second name (the hard link): the change asks first.
  alerts.answer(0);
  // Six refused paths and one good one: the good one must still get in, so the check works item by
  // item.
  c->addItems(all + QStringList{dir.file("plain.txt")}, "");
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(alerts.messages(), QStringList{"“own.zip” has another name."});
  EXPECT_EQ(alerts.unexpected, 0);
  EXPECT_EQ(listArchive(file), (QStringList{"a.txt", "plain.txt"}));
}

TEST_F(EditCommands, AddFilesAsksForItemsAndPutsThemInTheShownFolder) {
  ArchiveWindowController* c = open({{"docs/a.txt", "a"}});
  ASSERT_NE(c, nullptr);
  writeFile(dir.file("pick/one.txt"), "1");
  writeFile(dir.file("pick/tree/two.txt"), "2");
  QStringList asked;
  // Stands in for the file chooser and records the message it was given, from which the target
  // folder can be told.
  choosers::setItemsAnswerer([&](const QString& message) -> std::optional<QStringList> {
    asked << message;
    return QStringList{dir.file("pick/one.txt"), dir.file("pick/tree")};
  });
  c->runCommand(WindowCommand::addFiles);
  ASSERT_TRUE(waitIdle(c));
  // The same command now has another target, as it always adds to the folder that is shown.
  c->showFolder("docs", true);
  c->runCommand(WindowCommand::addFiles);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(asked, (QStringList{"Choose files and folders to add to “edit.zip”.",
                                "Choose files and folders to add to “docs”."}));
  // The chosen items are there twice, at the top and below docs, and the folder "tree" brought its
  // file along both times.
  EXPECT_EQ(listArchive(c->levels()[0].session->fileURL()),
            (QStringList{"docs/", "docs/a.txt", "docs/one.txt", "docs/tree/", "docs/tree/two.txt", "one.txt",
                         "tree/", "tree/two.txt"}));
  // The window still shows docs, with its folder before the files.
  EXPECT_EQ(rowNames(c), (QStringList{"tree", "a.txt", "one.txt"}));
}

TEST_F(EditCommands, AReadOnlyArchiveRefusesFilesAndAFileGoneMeanwhileIsNamed) {
  ArchiveWindowController* c = open({{"a.txt", "a"}});
  ASSERT_NE(c, nullptr);
  writeFile(dir.file("kept/b.txt"), "b");
  c->topSession().setReadOnlyReason(QString("Nothing here can change it."));
  // No waiting follows, as the refusal comes before a job is started.
  c->addItems({dir.file("kept/b.txt")}, "", dir.file("kept"));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "This archive cannot be changed.");
  EXPECT_EQ(alerts.shown[0].informative, "Nothing here can change it.");
  // Unlike after Cancel, the handed-over folder stays: nothing was taken in, so the only copy
  // might be lost.
  EXPECT_TRUE(QFileInfo::exists(dir.file("kept/b.txt")));  // not ours to remove

  // Clearing the reason makes the same session changeable again for the second half.
  c->topSession().setReadOnlyReason(std::nullopt);
  alerts.shown.clear();
  // This file was never made, so it is missing when the job wants to read it. The alert must name
  // it by its full path.
  c->addItems({dir.file("gone.txt")}, "");
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Adding 1 item did not finish.");
  EXPECT_TRUE(alerts.shown[0].informative.contains(dir.file("gone.txt")))
      << alerts.shown[0].informative.toStdString();
  EXPECT_EQ(listArchive(c->levels()[0].session->fileURL()), QStringList{"a.txt"});
}

TEST_F(EditCommands, TheFirstAddToANewArchiveMakesItsFile) {
  writeFile(dir.file("first/a.txt"), "a");
  // Only a window is opened for the new archive, and no file is written yet, which is why the path
  // of the window is still empty below.
  ArchiveWindowController::openNew(dir.file("fresh.7z"), ArchiveFormat::sevenZip, CreateOptions{});
  // The list must not be empty before its last element is taken.
  ASSERT_FALSE(ArchiveWindowController::openWindows().isEmpty());
  ArchiveWindowController* c = ArchiveWindowController::openWindows().last();
  EXPECT_TRUE(c->window()->windowFilePath().isEmpty());
  c->addItems({dir.file("first/a.txt")}, "");
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(listArchive(dir.file("fresh.7z")), QStringList{"a.txt"});
  // The window gets its file path with the first change that writes the archive.
  EXPECT_EQ(c->window()->windowFilePath(), dir.file("fresh.7z"));
  EXPECT_EQ(rowNames(c), QStringList{"a.txt"});
  // Written once, it is read and changed as any other archive.
  const QString status = c->statusLabel()->text();
  // The status names one tool for both tasks or one for each, depending on which are in use, so
  // either wording passes.
  EXPECT_TRUE(status.contains("read with ") || status.contains("read and changed with "))
      << status.toStdString();
  EXPECT_TRUE(status.contains("changes with ") || status.contains("read and changed with "))
      << status.toStdString();
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(EditCommands, ReloadShowsWhatAnotherProgramWroteIntoTheArchive) {
  ArchiveWindowController* c = open({{"a.txt", "a"}});
  ASSERT_NE(c, nullptr);
  writeFile(dir.file("later/b.txt"), "b");
  // Run in the folder "later", so the entry is stored as plain "b.txt" without a folder in front.
  runTool("/usr/bin/zip", {"-q", c->levels()[0].session->fileURL(), "b.txt"}, dir.file("later"));
  // The window still shows its old listing, so the new row below is due to Reload.
  EXPECT_EQ(rowNames(c), QStringList{"a.txt"});
  c->runCommand(WindowCommand::reload);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(rowNames(c), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(EditCommands, AnEditInsideAZipInsideA7zReachesTheOuterFile) {
  const QString inner = makeZip("inner.zip", {{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  const QString outer = make7z("outer.7z", {{"docs/inner.zip", readFile(inner)}, {"top.txt", "top"}});
  ArchiveWindowController* c = openAndWait(outer);
  ASSERT_NE(c, nullptr);
  c->showFolder("docs", true);
  c->selectRow("docs/inner.zip");
  c->runCommand(WindowCommand::openSelected);
  ASSERT_TRUE(waitIdle(c));
  // The inner archive is opened as a second level in the same window, and the commands now apply
  // to that level.
  ASSERT_EQ(c->levels().size(), 2u);
  Prefs::shared().setConfirmDelete(false);
  c->selectRow("a.txt");
  c->runCommand(WindowCommand::deleteSelected);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(rowNames(c), QStringList{"b.txt"});
  // The outer archive keeps its three names. The changed zip replaced the old one in place, so the
  // listing alone cannot show the edit.
  EXPECT_EQ(listArchive(outer), (QStringList{"docs/", "docs/inner.zip", "top.txt"}));
  // The inner zip is taken out of the outer file on disk and listed apart, which proves that the
  // deletion was written through both levels.
  writeFile(dir.file("inner-now.zip"), entryBytes(outer, "docs/inner.zip"));
  EXPECT_EQ(listArchive(dir.file("inner-now.zip")), QStringList{"b.txt"});
  EXPECT_TRUE(alerts.shown.isEmpty());
}

}  // namespace
}  // namespace tarnwell::test
