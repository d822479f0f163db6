// Rows dragged out of a window (the private entry type at once, the copies
// only when asked), drops of rows between windows and inside one, and
// files dropped from the file manager.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QMimeData>
#include <QTest>
#include <atomic>

#include "WindowTestSupport.h"
#include "ZipBuilder.h"
#include "model/WorkFolders.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/DropRules.h"
#include "window/EntryMimeData.h"

namespace tarnwell::test {
namespace {

using Op = DropRules::Operation;
using Kind = DropRules::Kind;

// Drags are tested at two depths: the rules in DropRules as plain functions, and whole drags as Qt
// events sent by hand to the list of an open window. dragData makes the data for chosen rows,
// which carries the private row type at once and unpacks copies only when its URLs are asked for.
// The drop helper then plays enter, move and drop against a target window and returns the action
// it settled on. An accepted drop only starts the work, so tests wait for idle windows before they
// read the archive on disk.
class DragDrop : public WindowTest {
protected:
  // A failure here is recorded but does not stop the test, and the result can be null, so callers
  // assert on it before use. Waiting for exposure gives the list its real layout, on which
  // rowPoint and emptyPoint depend.
  ArchiveWindowController* open(const QMap<QString, QByteArray>& files, const QString& name) {
    ArchiveWindowController* c = openAndWait(makeZip(name, files));
    EXPECT_NE(c, nullptr);
    if (c) EXPECT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
    return c;
  }
  // The point is in viewport coordinates, as the drag events expect. The path must be a row of the
  // folder now shown, since the model is asked for its row.
  static QPoint rowPoint(ArchiveWindowController* c, const QString& path) {
    return c->table()->visualRect(c->model()->index(c->model()->rowOf(path), 0)).center();
  }
  // Ten pixels above the lower edge of the list. This is empty ground only while the rows do not
  // reach that far down, so the archives used with it are small.
  static QPoint emptyPoint(ArchiveWindowController* c) {
    return QPoint(20, c->table()->viewport()->height() - 10);
  }
  // Sends a drag over and a drop at `at`; answers the drop's action (Ignore
  // when refused).
  static Qt::DropAction drop(ArchiveWindowController* c, QMimeData* data, const QPoint& at,
                             Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction,
                             Qt::DropAction proposed = Qt::CopyAction) {
    // Item views receive drag events through their viewport, so the events go there and not to the
    // table itself.
    QWidget* viewport = c->table()->viewport();
    QDragEnterEvent enter(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    // The proposed action is set by hand, because the event would otherwise pick one from the
    // offered actions and the modifiers.
    enter.setDropAction(proposed);
    QApplication::sendEvent(viewport, &enter);
    // A widget that refuses the enter event gets no moves and no drop in a real drag, so the
    // helper stops here too.
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(proposed);
    QApplication::sendEvent(viewport, &move);
    if (!move.isAccepted()) return Qt::IgnoreAction;
    QDropEvent event(QPointF(at), offered, data, Qt::LeftButton, Qt::NoModifier);
    event.setDropAction(proposed);
    QApplication::sendEvent(viewport, &event);
    // The action is read back from the event, since the target may settle on another one than was
    // proposed: a proposed move can come back as a copy.
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
  }
  // Each path must be in the folder shown, as the entry is fetched through its row. The result
  // keeps the order of the paths, and the URLs made from it are later read in that order.
  static std::vector<ArchiveEntry> rows(ArchiveWindowController* c, const QStringList& paths) {
    std::vector<ArchiveEntry> list;
    for (const QString& path : paths) list.push_back(c->model()->entryAt(c->model()->rowOf(path)));
    return list;
  }
  // Finds leftover folders by the start of their name, so a test can show that a job cleaned up
  // after itself.
  static QStringList workFolders(const QString& prefix) {
    return QDir(tempRoot()).entryList({prefix + "-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  }
};

TEST_F(DragDrop, WhatADropDoesFollowsWhereItComesFromAndWhereItLands) {
  struct Case {
    const char* name;
    bool readOnly;
    bool busy;
    Kind kind;
    QStringList paths;
    QString target;
    Op operation;
  };
  // The paths and the target matter for a window's own rows: moving needs at least one row that is
  // not in the target yet. "doc" into "docs" guards the check for a folder dropped into itself,
  // which has to compare whole path parts, as "docs" merely begins with the same letters.
  const QList<Case> cases = {
      {"files", false, false, Kind::files, {}, "", Op::copy},
      {"rows of another window", false, false, Kind::otherRows, {}, "docs", Op::copy},
      {"nothing usable", false, false, Kind::nothing, {}, "", Op::none},
      {"files on a read-only archive", true, false, Kind::files, {}, "", Op::none},
      {"files while busy", false, true, Kind::files, {}, "", Op::none},
      {"own rows while busy", false, true, Kind::ownRows, {"a.txt"}, "docs", Op::none},
      {"a row into another folder", false, false, Kind::ownRows, {"a.txt"}, "docs", Op::move},
      {"a row to the top", false, false, Kind::ownRows, {"docs/a.txt"}, "", Op::move},
      {"a row where it is", false, false, Kind::ownRows, {"docs/a.txt"}, "docs", Op::none},
      {"a folder onto itself", false, false, Kind::ownRows, {"docs"}, "docs", Op::none},
      {"a folder into its own subfolder", false, false, Kind::ownRows, {"docs"}, "docs/sub/deep", Op::none},
      {"a folder beside one of a similar name", false, false, Kind::ownRows, {"doc"}, "docs", Op::move},
      {"one row there, one not", false, false, Kind::ownRows, {"docs/a.txt", "b.txt"}, "docs", Op::move},
      {"an empty path", false, false, Kind::ownRows, {""}, "docs", Op::none},
      {"no rows", false, false, Kind::ownRows, {}, "docs", Op::none},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The rule is a pure function of these five values, so no window is opened.
    EXPECT_EQ(DropRules::operation(k.readOnly, k.busy, k.kind, k.paths, k.target), k.operation);
  }

  ArchiveEntry folder("docs");
  folder.isDirectory = true;
  const ArchiveEntry file("docs/a.txt");
  // Only a folder entry is a target of its own. A file row, or no row at all, stands for the
  // folder that is shown.
  EXPECT_EQ(DropRules::targetFolder(&folder, "shown"), "docs");
  EXPECT_EQ(DropRules::targetFolder(&file, "shown"), "shown");
  EXPECT_EQ(DropRules::targetFolder(nullptr, "shown"), "shown");

  const QStringList taken{"docs/b.txt"};
  auto isTaken = [&](const QString& p) { return taken.contains(p); };
  // Only the last part of a path is kept, so "x/y" becomes "docs/y" and not "docs/x/y".
  const auto moved = DropRules::moveInto({"a.txt", "x/y"}, "docs", isTaken);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved,
            (std::vector<EditOp>{EditOp::rename("a.txt", "docs/a.txt"), EditOp::rename("x/y", "docs/y")}));
  // One taken name, docs/b.txt, makes the whole move fail, though a.txt alone would fit. A drop is
  // therefore never half done.
  EXPECT_FALSE(DropRules::moveInto({"a.txt", "b.txt"}, "docs", isTaken));
  // An empty target is the top of the archive, and the new path must come out as "a.txt" without a
  // leading slash.
  EXPECT_EQ(*DropRules::moveInto({"docs/a.txt"}, "", isTaken),
            std::vector<EditOp>{EditOp::rename("docs/a.txt", "a.txt")});
}

TEST_F(DragDrop, ThePrivateTypeNamesTheWindowAndOnlyItsOwnContentCounts) {
  // The content is a JSON array with one string for each row: window id, line break, path. In the
  // raw literal the \n is the two-character JSON escape, not a real line break.
  EXPECT_EQ(DropRules::encodeRows(3, {"docs/a.txt"}), R"(["3\ndocs/a.txt"])");
  struct Case {
    QByteArray content;
    std::optional<QStringList> paths;
  };
  // Only the first line break separates id and path, so "3\nline\nbreak" gives the path
  // "line\nbreak". The id is read as a number, which is why "+3" matches 3. One row with another
  // id, a missing number or an empty path rejects the whole list, and so does anything that is not
  // an array of strings.
  const QList<Case> cases = {
      {R"(["3\ndocs/a.txt"])", QStringList{"docs/a.txt"}},
      {R"(["3\na", "3\nline\nbreak"])", QStringList{"a", "line\nbreak"}},
      {R"(["+3\na"])", QStringList{"a"}},
      {R"(["4\na"])", std::nullopt},
      {R"(["3\na", "4\nb"])", std::nullopt},
      {R"(["3docs/a.txt"])", std::nullopt},
      {R"(["x\na"])", std::nullopt},
      {R"(["3\n"])", std::nullopt},
      {R"(["\na"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"3": "a"})", std::nullopt},
      {R"([3])", std::nullopt},
      {"3\ndocs/a.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.content.toStdString());
    EXPECT_EQ(DropRules::decodeRows(k.content, 3), k.paths);
  }

  // File URLs are decoded and their paths tidied: "/tmp/a b/../c.txt" becomes "/tmp/c.txt", and
  // "100%25%0Aline" becomes "100%", a line break and "line". The http and sftp URLs drop out
  // without failing the rest.
  EXPECT_EQ(DropRules::localFiles({QUrl::fromLocalFile("/tmp/a b/../c.txt"), QUrl("http://example.org/x.zip"),
                                   QUrl("sftp://host/home/x.zip"), QUrl("file:///tmp/100%25%0Aline")}),
            (QStringList{"/tmp/c.txt", "/tmp/100%\nline"}));
  // None of these ends in a name that a file of its own could be given. For "a/.." it is the last
  // part that counts.
  for (const char* path : {"", ".", "..", "a/.."})
    EXPECT_TRUE(DropRules::unfitForDragOut(ArchiveEntry(path))) << path;
  // Three dots are an ordinary file name, so the check must compare whole names and not just look
  // for leading dots.
  EXPECT_FALSE(DropRules::unfitForDragOut(ArchiveEntry("a/...")));
}

TEST_F(DragDrop, ARowsFileListGivesThatOneFileUnpackedOnce) {
  ArchiveWindowController* c =
      open({{"docs/a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}}, "out.zip");
  ASSERT_NE(c, nullptr);
  // dragData hands over ownership here, as no running drag takes the object.
  std::unique_ptr<EntryMimeData> data(c->dragData(rows(c, {"b.txt"})));
  // Both types are announced before anything is unpacked. A target sees that files are on offer,
  // and the work waits until it asks for them.
  EXPECT_EQ(data->formats(), (QStringList{EntryMimeData::entryType(), "text/uri-list"}));
  EXPECT_EQ(DropRules::decodeRows(data->data(EntryMimeData::entryType()), c->windowID()),
            QStringList{"b.txt"});
  EXPECT_FALSE(data->written());  // nothing unpacked yet

  // Asking for the URLs is what unpacks the file, and the copy is there when the call returns.
  const QList<QUrl> urls = data->urls();
  ASSERT_EQ(urls.size(), 1);
  const QString copy = urls[0].toLocalFile();
  EXPECT_EQ(QFileInfo(copy).fileName(), "b.txt");
  EXPECT_EQ(readFile(copy), "bravo");
  // The copy lies directly in a folder made for this drag, so the listing below shows that its
  // neighbours b.txt was packed with were not unpacked.
  const QString dragout = QFileInfo(copy).absolutePath();
  EXPECT_TRUE(QFileInfo(dragout).fileName().startsWith("dragout-"));
  EXPECT_EQ(treeOf(dragout), QStringList{"b.txt"});  // that one file, nothing else

  EXPECT_EQ(data->urls(), urls);  // asked again: the same copy
  // Targets may ask several times during one drag. A second folder here would mean the archive was
  // unpacked again.
  EXPECT_EQ(QDir(c->topSession().temp()).entryList({"dragout-*"}, QDir::Dirs).size(), 1);
  EXPECT_FALSE(c->busy());
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(DragDrop, AFolderRowBecomesTheFolderWithEverythingInIt) {
  ArchiveWindowController* c =
      open({{"docs/a.txt", "alpha"}, {"docs/sub/b.txt", "bravo"}, {"docs/empty/", ""}, {"c.txt", "c"}},
           "tree.zip");
  ASSERT_NE(c, nullptr);
  std::unique_ptr<EntryMimeData> data(c->dragData(rows(c, {"docs", "c.txt"})));
  const QList<QUrl> urls = data->urls();
  // One URL for each dragged row, not for each file: the folder goes out as a single item.
  ASSERT_EQ(urls.size(), 2);
  // The empty folder must be there as well, though no file in it would cause it to be made.
  EXPECT_EQ(treeOf(urls[0].toLocalFile()), (QStringList{"a.txt", "empty", "sub", "sub/b.txt"}));
  EXPECT_EQ(readFile(urls[1].toLocalFile()), "c");
}

TEST_F(DragDrop, NamesWithBreaksPercentsAndDashesTravelExactly) {
  // The name joins three hazards: a leading dash that a tool could read as an option, a percent
  // sign that could be decoded twice, and a line break, which separates the items of a URI list.
  const QString odd = "-rf 100% sure\nnext line.txt";
  // ZipBuilder takes the name as raw bytes, so the entry holds exactly this name.
  writeFile(dir.file("odd.zip"), ZipBuilder().file(odd.toUtf8(), "odd").file("plain.txt", "p").bytes());
  ArchiveWindowController* c = openAndWait(dir.file("odd.zip"));
  ASSERT_NE(c, nullptr);
  std::unique_ptr<EntryMimeData> data(c->dragData(rows(c, {odd})));
  const QByteArray list = data->data("text/uri-list");
  EXPECT_TRUE(list.contains("100%25%20sure%0Anext%20line.txt")) << list.toStdString();
  EXPECT_EQ(list.trimmed().count('\n'), 0);  // one line: the break inside is encoded
  const QList<QUrl> urls = data->urls();
  ASSERT_EQ(urls.size(), 1);
  // Decoding the URL must give back the very same name, which proves that the percent sign was
  // encoded once and decoded once.
  EXPECT_EQ(QFileInfo(urls[0].toLocalFile()).fileName(), odd);
  EXPECT_EQ(readFile(urls[0].toLocalFile()), "odd");
}

TEST_F(DragDrop, ADragStartedFromTheListLeavesTheRowsInPlace) {
  ArchiveWindowController* c = open({{"a.txt", "a"}, {"b.txt", "b"}}, "start.zip");
  ASSERT_NE(c, nullptr);
  c->table()->selectAll();
  // Offscreen, the drag ends at once without a target.
  c->startDragOut(Qt::CopyAction | Qt::MoveAction);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(rowNames(c), (QStringList{"a.txt", "b.txt"}));
  // Offering a move must not cost the archive its rows, so the file is read again besides the list
  // in the window.
  EXPECT_EQ(listArchive(dir.file("start.zip")), (QStringList{"a.txt", "b.txt"}));
  // A drag that ends without a target is no failure, so nothing is kept for a later alert.
  EXPECT_FALSE(c->dragFailure());
  EXPECT_TRUE(alerts.shown.isEmpty());
  EXPECT_FALSE(c->table()->dropHighlighted());
}

TEST_F(DragDrop, ARowGoneBeforeTheDropFailsWithoutAnAlert) {
  ArchiveWindowController* c = open({{"a.txt", "a"}, {"b.txt", "b"}}, "gone.zip");
  ASSERT_NE(c, nullptr);
  // The data is made while the row still exists. The order matters, because the unpacking below
  // comes after the deletion and finds the entry gone.
  std::unique_ptr<EntryMimeData> data(c->dragData(rows(c, {"a.txt"})));
  // Without this the deletion would first ask, and the test has no answer ready.
  Prefs::shared().setConfirmDelete(false);
  c->selectRow("a.txt");
  c->runCommand(WindowCommand::deleteSelected);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_TRUE(data->urls().isEmpty());
  // The failure is recorded although showDragFailure then stays silent: a row that is gone needs
  // no message.
  ASSERT_TRUE(c->dragFailure());
  c->showDragFailure();
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(DragDrop, NoPasswordIsAskedInsideADragAndTheAlertFollowsIt) {
  writeFile(dir.file("locked.zip"), ZipBuilder().zipCrypto("secret").file("s.txt", "hidden").bytes());
  ArchiveWindowController* c = openAndWait(dir.file("locked.zip"));
  ASSERT_NE(c, nullptr);
  std::unique_ptr<EntryMimeData> data(c->dragData(rows(c, {"s.txt"})));
  // The locked file cannot be unpacked without its password. The request must come back empty, not
  // wait for a password panel while the drag is going on.
  EXPECT_TRUE(data->urls().isEmpty());
  EXPECT_TRUE(passwords.asked.isEmpty());
  EXPECT_TRUE(alerts.shown.isEmpty());
  // The failure was kept during the drag, and only this call, made after it, turns it into an
  // alert.
  c->showDragFailure();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "“s.txt” could not be dragged out.");
  EXPECT_EQ(alerts.shown[0].informative, "This archive needs a password.");
}

TEST_F(DragDrop, WhileAJobRunsOrWaitsOnlyOurWindowsGetTheRows) {
  ArchiveWindowController* c = open({{"a.txt", "a"}}, "busy.zip");
  ASSERT_NE(c, nullptr);
  // Atomic because the job reads it on another thread while this one goes on with the test.
  std::atomic<bool> release{false};
  c->runJob("Waiting", [&](Job&) {
    while (!release) QThread::msleep(2);
  });
  std::unique_ptr<EntryMimeData> data(c->dragData(rows(c, {"a.txt"})));
  // The file list is left out altogether, since unpacking would have to wait behind the job. The
  // private type needs no unpacking and still goes out.
  EXPECT_EQ(data->formats(), QStringList{EntryMimeData::entryType()});
  EXPECT_FALSE(data->hasUrls());
  EXPECT_TRUE(data->urls().isEmpty());
  // This must be reached, or the job never ends. That is why the checks since the job began are
  // EXPECT and not ASSERT, which would return early while the job still refers to this local
  // variable.
  release = true;
  ASSERT_TRUE(waitIdle(c));
}

TEST_F(DragDrop, RowsOfOneWindowDroppedOnAnotherLandInItsArchive) {
  ArchiveWindowController* a = open({{"docs/a.txt", "alpha"}, {"b.txt", "bravo"}}, "source.zip");
  ArchiveWindowController* b = open({{"sub/", ""}, {"x.txt", "x"}}, "target.zip");
  ASSERT_TRUE(a && b);
  // A plain pointer, deleted by hand near the end: the data has to outlive the drop and the check
  // that no file list was written.
  EntryMimeData* data = a->dragData(rows(a, {"docs", "b.txt"}));
  EXPECT_EQ(drop(b, data, rowPoint(b, "sub")), Qt::CopyAction);
  // Idle alone could be true before the drop's work has begun. The target starts with two entries,
  // so more than three proves that rows have arrived.
  ASSERT_TRUE(
      waitFor([&] { return a->isIdle() && b->isIdle() && listArchive(dir.file("target.zip")).size() > 3; }));
  ASSERT_TRUE(waitIdle(b));
  // Both rows land below "sub", the folder row under the pointer, and "docs" keeps its own
  // structure there.
  EXPECT_EQ(listArchive(dir.file("target.zip")),
            (QStringList{"sub/", "sub/b.txt", "sub/docs/", "sub/docs/a.txt", "x.txt"}));
  EXPECT_EQ(entryBytes(dir.file("target.zip"), "sub/docs/a.txt"), "alpha");
  EXPECT_EQ(listArchive(dir.file("source.zip")), (QStringList{"b.txt", "docs/", "docs/a.txt"}));
  // Copies between windows pass through work folders with this prefix, and none may be left
  // behind.
  EXPECT_TRUE(workFolders("dropped").isEmpty());
  EXPECT_FALSE(data->written());  // no file list was made for it
  delete data;
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(DragDrop, RowsMovedInsideTheWindowGoIntoTheFolderTheyAreDroppedOn) {
  ArchiveWindowController* c =
      open({{"docs/", ""}, {"docs/b.txt", "old b"}, {"a.txt", "a"}, {"b.txt", "b"}}, "move.zip");
  ASSERT_NE(c, nullptr);
  const QString file = dir.file("move.zip");
  // Onto a file row of the same folder: refused.
  std::unique_ptr<EntryMimeData> same(c->dragData(rows(c, {"a.txt"})));
  // A file row stands for the folder shown, here the top, where a.txt already is. The empty area
  // below gives the same answer.
  EXPECT_EQ(drop(c, same.get(), rowPoint(c, "b.txt")), Qt::IgnoreAction);
  EXPECT_EQ(drop(c, same.get(), emptyPoint(c)), Qt::IgnoreAction);
  // Onto the folder: moved.
  EXPECT_EQ(drop(c, same.get(), rowPoint(c, "docs")), Qt::MoveAction);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(listArchive(file), (QStringList{"b.txt", "docs/", "docs/a.txt", "docs/b.txt"}));
  // A name taken there: the alert after the drop, and nothing moves.
  std::unique_ptr<EntryMimeData> taken(c->dragData(rows(c, {"b.txt"})));
  // The top-level b.txt would become docs/b.txt, which exists. The drop is refused at once, and
  // the alert comes only afterwards, hence the wait.
  EXPECT_EQ(drop(c, taken.get(), rowPoint(c, "docs")), Qt::IgnoreAction);
  ASSERT_TRUE(waitFor([&] { return !alerts.shown.isEmpty(); }));
  EXPECT_EQ(alerts.shown[0].message, "An item with that name is already in “docs”.");
  EXPECT_EQ(listArchive(file), (QStringList{"b.txt", "docs/", "docs/a.txt", "docs/b.txt"}));
  // Rows another window's id names, in data that is not this window's
  // own: from outside, and without files nothing to drop.
  QMimeData foreign;
  foreign.setData(EntryMimeData::entryType(), DropRules::encodeRows(c->windowID(), {"b.txt"}));
  EXPECT_EQ(drop(c, &foreign, rowPoint(c, "docs")), Qt::IgnoreAction);
}

TEST_F(DragDrop, ADragIsTakenInWhereverSomePlaceOfTheListCouldTakeIt) {
  struct Case {
    const char* name;
    bool readOnly;
    bool busy;
    Kind kind;
    bool taken;
  };
  const Case cases[] = {
      {"own rows", false, false, Kind::ownRows, true},
      {"rows of another window", false, false, Kind::otherRows, true},
      {"files", false, false, Kind::files, true},
      {"nothing usable", false, false, Kind::nothing, false},
      {"own rows on a read-only archive", true, false, Kind::ownRows, false},
      {"files while busy", false, true, Kind::files, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // No paths and no target are passed, because this answers the enter event, before the pointer
    // has found its place. Own rows count as taken even if the row under the pointer would refuse
    // them.
    EXPECT_EQ(DropRules::takesSomewhere(k.readOnly, k.busy, k.kind), k.taken);
  }
  EXPECT_EQ(ArchiveWindowController::dragOutActions(), Qt::DropActions(Qt::CopyAction))
      << "a target that took a move would delete the rows' copies and report them moved out";
}

TEST_F(DragDrop, ARowDraggedFromItselfOntoAFolderRowMovesThere) {
  ArchiveWindowController* c = open({{"docs/", ""}, {"a.txt", "a"}, {"b.txt", "b"}}, "own.zip");
  ASSERT_NE(c, nullptr);
  std::unique_ptr<EntryMimeData> data(c->dragData(rows(c, {"a.txt"})));
  QWidget* viewport = c->table()->viewport();
  // The same actions a real drag out of the list offers, which is copy only.
  const Qt::DropActions offered = ArchiveWindowController::dragOutActions();
  // The drag starts over its own row, where it cannot be dropped: taken in
  // all the same, with nothing marked.
  QDragEnterEvent enter(rowPoint(c, "a.txt"), offered, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_TRUE(enter.isAccepted()) << "the list would get no moves of this drag";
  EXPECT_FALSE(c->table()->dropHighlighted());
  QDragMoveEvent overItself(rowPoint(c, "a.txt"), offered, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &overItself);
  // Over its own row the move is refused, but the drag stays in the list and later moves are still
  // judged afresh.
  EXPECT_FALSE(overItself.isAccepted());
  QDragMoveEvent overFile(rowPoint(c, "b.txt"), offered, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &overFile);
  EXPECT_FALSE(overFile.isAccepted());
  QDragMoveEvent overFolder(rowPoint(c, "docs"), offered, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &overFolder);
  EXPECT_TRUE(overFolder.isAccepted());
  // The mark is on the row that will receive the drop, not merely somewhere in the list.
  EXPECT_EQ(c->table()->dropRow(), c->model()->rowOf("docs"));
  QDropEvent drop(QPointF(rowPoint(c, "docs")), offered, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "the source is told a copy: it deletes nothing";
  ASSERT_TRUE(waitIdle(c));
  // The archive shows a true move although the event said copy: a.txt is gone from the top and
  // lies in docs.
  EXPECT_EQ(listArchive(dir.file("own.zip")), (QStringList{"b.txt", "docs/", "docs/a.txt"}));
  EXPECT_FALSE(c->table()->dropHighlighted());

  // Read-only: not even taken in.
  c->topSession().setReadOnlyReason(QString("locked"));
  std::unique_ptr<EntryMimeData> again(c->dragData(rows(c, {"b.txt"})));
  QDragEnterEvent refused(rowPoint(c, "b.txt"), offered, again.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &refused);
  // Reading only rules out every place in the list, so the refusal comes at the enter event and
  // not first at a move.
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(DragDrop, FilesFromTheFileManagerAreCopiedInEvenWhenMoveIsOffered) {
  ArchiveWindowController* c = open({{"docs/", ""}, {"a.txt", "a"}}, "in.zip");
  ASSERT_NE(c, nullptr);
  writeFile(dir.file("desk/new one.txt"), "new");
  writeFile(dir.file("desk/folder/inner.txt"), "inner");
  QMimeData data;
  // Three kinds in one drop: a file, a folder with content, and a web address, which has no local
  // file and must be passed over without spoiling the others.
  data.setUrls({QUrl::fromLocalFile(dir.file("desk/new one.txt")),
                QUrl::fromLocalFile(dir.file("desk/folder")), QUrl("https://example.org/page.html")});
  // The private type from outside the process changes nothing.
  data.setData(EntryMimeData::entryType(), "not ours");
  // Dropped on a file row: into the shown folder, as a copy.
  EXPECT_EQ(drop(c, &data, rowPoint(c, "a.txt"), Qt::CopyAction | Qt::MoveAction, Qt::MoveAction),
            Qt::CopyAction);
  // The archive starts with two entries, so a longer listing shows that the adding has happened
  // and not merely that nothing has begun.
  ASSERT_TRUE(waitFor([&] { return c->isIdle() && listArchive(dir.file("in.zip")).size() > 2; }));
  ASSERT_TRUE(waitIdle(c));
  // The folder comes in with what it holds, and everything lands at the top, not in docs, as the
  // drop was on a file row.
  EXPECT_EQ(listArchive(dir.file("in.zip")),
            (QStringList{"a.txt", "docs/", "folder/", "folder/inner.txt", "new one.txt"}));
  EXPECT_TRUE(QFileInfo::exists(dir.file("desk/new one.txt")));  // the originals stay
  EXPECT_TRUE(QFileInfo::exists(dir.file("desk/folder/inner.txt")));

  // Hovering over a folder row marks that row; over anything else, the list.
  {
    QDragEnterEvent enter(emptyPoint(c), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c->table()->viewport(), &enter);
    QDragMoveEvent over(rowPoint(c, "docs"), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c->table()->viewport(), &over);
    EXPECT_TRUE(over.isAccepted());
    EXPECT_EQ(c->table()->dropRow(), c->model()->rowOf("docs"));
    shoot(c->window(), "drop-on-folder");
    QDragMoveEvent elsewhere(emptyPoint(c), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c->table()->viewport(), &elsewhere);
    EXPECT_TRUE(c->table()->dropHighlighted());
    // With the highlight on, -1 means that the list as a whole is marked and no single row.
    EXPECT_EQ(c->table()->dropRow(), -1);
    shoot(c->window(), "drop-on-list");
    // Leaving has to clear the mark by itself, since no drop follows that would do it.
    QDragLeaveEvent leave;
    QApplication::sendEvent(c->table()->viewport(), &leave);
    EXPECT_FALSE(c->table()->dropHighlighted());
  }
  // Only a move offered: refused, so that nothing deletes the originals.
  EXPECT_EQ(drop(c, &data, emptyPoint(c), Qt::MoveAction, Qt::MoveAction), Qt::IgnoreAction);
  // No local file: nothing to drop.
  QMimeData web;
  // The data does have a URL, so the refusal must come from its not being a local file.
  web.setUrls({QUrl("https://example.org/x.zip")});
  web.setText("some text");
  EXPECT_EQ(drop(c, &web, emptyPoint(c)), Qt::IgnoreAction);
  // Read-only: not offered.
  c->topSession().setReadOnlyReason(QString("locked"));
  // The same files were taken above, so the read-only state alone makes the difference.
  EXPECT_EQ(drop(c, &data, emptyPoint(c)), Qt::IgnoreAction);
  EXPECT_TRUE(alerts.shown.isEmpty());
}

}  // namespace
}  // namespace tarnwell::test
