// The keys of the list, the right-click selection, the context menu's
// enabling, double-click and the actions the toolbar shares.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "WindowTestSupport.h"
#include "window/AccessKeys.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"

namespace tarnwell::test {
namespace {

// SetUp opens a ZIP with three files and one folder and replaces the body of each command with a
// recorder that appends the command's raw name to ran. Keys, menus and actions can then be checked
// by what they ask for, without anything being opened or deleted. A test that wants the built-in
// behaviour sets an empty body again.
class KeysAndMenus : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    c = openAndWait(
        makeZip("keys.zip", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"sub/d.txt", "d"}}));
    // After a fatal failure in SetUp GoogleTest does not run the test body, so the tests use c
    // without checking it.
    ASSERT_NE(c, nullptr);
    // Row rectangles, which the mouse positions are worked out from, can be relied on only once
    // the window is laid out and on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
    for (WindowCommand command : windowCommand::all())
      c->setCommandBody(command, [this, command] { ran << windowCommand::rawValue(command); });
  }
  QPoint centreOfRow(int row) const { return c->table()->visualRect(c->model()->index(row, 0)).center(); }
  void rightClick(const QPoint& at, const std::function<void()>& whileOpen) {
    // The callback is queued before the event is sent, because the menu runs while sendEvent is
    // still under way. It looks at the window with the menu open and then closes the popup, which
    // lets rightClick return; the tests read their results right after that.
    QTimer::singleShot(50, [&] {
      whileOpen();
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    QWidget* viewport = c->table()->viewport();
    // The event goes to the viewport, so the position is in viewport coordinates, the same ones
    // centreOfRow answers in; the global position is derived from it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
  }
  QStringList selectedNames() const {
    QStringList names;
    for (const ArchiveEntry& e : c->selectedEntries()) names << e.name();
    return names;
  }

  ArchiveWindowController* c = nullptr;
  QStringList ran;
};

TEST_F(KeysAndMenus, TableKeysRunTheirCommandsAndArrowsMoveTheSelection) {
  c->table()->setFocus();
  c->selectRow("a.txt");
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* command;
  };
  // Qt reports the Enter key of the keypad as Key_Enter with KeypadModifier and the main one as
  // Key_Return, so both need a row.
  const std::vector<Case> cases{
      {Qt::Key_Backspace, Qt::NoModifier, "deleteSelected"},
      {Qt::Key_Delete, Qt::NoModifier, "deleteSelected"},
      {Qt::Key_F2, Qt::NoModifier, "renameSelected"},
      {Qt::Key_Return, Qt::NoModifier, "openSelected"},
      {Qt::Key_Enter, Qt::KeypadModifier, "openSelected"},
      {Qt::Key_Down, Qt::ControlModifier, "openSelected"},
      {Qt::Key_Up, Qt::ControlModifier, "goUp"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    ran.clear();
    QTest::keyClick(c->table(), k.key, k.mods);
    // Comparing with a list of one name also catches a key that runs its command twice.
    EXPECT_EQ(ran, QStringList{k.command});
  }
  ran.clear();
  // A plain arrow is left to the table. The recorders changed nothing, so the selection is still
  // on a.txt and Down moves it to b.txt.
  QTest::keyClick(c->table(), Qt::Key_Down);
  EXPECT_TRUE(ran.isEmpty());
  EXPECT_EQ(selectedNames(), QStringList{"b.txt"});
}

TEST_F(KeysAndMenus, HomeAndEndSelectTheFirstAndLastRow) {
  // Rows: sub, a.txt, b.txt, c.txt. A list of files goes to its ends, with or
  // without Ctrl, from whichever column has the focus.
  c->table()->setFocus();
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* from;
    const char* selected;
  };
  // With Shift the selection grows from the starting row to the end: End from b.txt selects b.txt
  // and c.txt, Home from a.txt selects sub and a.txt.
  const std::vector<Case> cases{
      {Qt::Key_End, Qt::NoModifier, "a.txt", "c.txt"},
      {Qt::Key_Home, Qt::NoModifier, "b.txt", "sub"},
      {Qt::Key_End, Qt::ShiftModifier, "b.txt", "b.txt c.txt"},
      {Qt::Key_Home, Qt::ShiftModifier, "a.txt", "sub a.txt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.from) + " → " + k.selected);
    c->selectRow(k.from);
    const QModelIndex kind = c->model()->index(c->table()->currentIndex().row(), 4);
    // The click puts the current cell in column 4. By default a Qt table view moves Home and End
    // along the row, so from here that behaviour would stay in the same row and fail the check
    // below.
    QTest::mouseClick(c->table()->viewport(), Qt::LeftButton, {}, c->table()->visualRect(kind).center());
    // Makes sure the click left just the starting row selected, since the Shift cases extend from
    // it.
    ASSERT_EQ(selectedNames(), QStringList{k.from});
    ran.clear();
    QTest::keyClick(c->table(), k.key, k.mods);
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_EQ(selectedNames().join(' '), QString::fromUtf8(k.selected));
  }
}
TEST_F(KeysAndMenus, RightClickSelectsTheRowUnderThePointerOrNothing) {
  // Rows: sub, a.txt, b.txt, c.txt.
  c->selectRow("a.txt");
  // Each flag starts at the opposite of what the click on empty space must give, so a callback
  // that never ran fails the last checks.
  bool openOn = true, openWithOn = true, renameOn = true, deleteOn = true, extractOn = false;
  QStringList during;
  // Row 3 is c.txt while a.txt is selected. The names are read with the menu open and again after
  // it closes, so the selection must move before the menu shows and stay afterwards.
  rightClick(centreOfRow(3), [&] {
    during = selectedNames();
    renameOn = c->action(WindowCommand::renameSelected)->isEnabled();
  });
  EXPECT_EQ(during, QStringList{"c.txt"});
  EXPECT_TRUE(renameOn);
  EXPECT_EQ(selectedNames(), QStringList{"c.txt"});

  // A row inside the selection keeps it.
  c->table()->selectAll();
  rightClick(centreOfRow(2), [&] { during = selectedNames(); });
  EXPECT_EQ(during, (QStringList{"sub", "a.txt", "b.txt", "c.txt"}));

  // Empty space: nothing selected; opening and changing entries is off,
  // extracting stays on.
  const QPoint below(10, c->table()->viewport()->height() - 5);
  // The point is 5 pixels above the bottom of the viewport, below the four rows.
  rightClick(below, [&] {
    openOn = c->action(WindowCommand::openSelected)->isEnabled();
    openWithOn = c->action(WindowCommand::openWith)->isEnabled();
    renameOn = c->action(WindowCommand::renameSelected)->isEnabled();
    deleteOn = c->action(WindowCommand::deleteSelected)->isEnabled();
    extractOn = c->action(WindowCommand::extractSelected)->isEnabled();
  });
  EXPECT_TRUE(selectedNames().isEmpty());
  EXPECT_FALSE(openOn);
  EXPECT_FALSE(openWithOn);
  EXPECT_FALSE(renameOn);
  EXPECT_FALSE(deleteOn);
  EXPECT_TRUE(extractOn);
}

TEST_F(KeysAndMenus, TheContextMenuAndToolbarShareTheWindowsActions) {
  // The menu's items carry access keys of their own; they stand in for the
  // window's actions, which the toolbar shows.
  QStringList titles;
  QString keys;
  QList<QAction*> shared;
  for (QAction* a : c->contextMenu()->actions()) {
    titles << (a->isSeparator() ? "—" : accessKeys::plain(a->text()));
    if (a->isSeparator()) continue;
    const QChar key = accessKeys::keyOf(a->text());
    EXPECT_FALSE(key.isNull()) << a->text().toStdString();
    // Two items with the same letter would make Qt step between them instead of running one, so
    // each letter may occur once in the menu.
    EXPECT_FALSE(keys.contains(key)) << a->text().toStdString();
    keys += key;
    // Each menu item carries the raw name of its command in data(), which leads back to the
    // window's action.
    const auto command = windowCommand::fromRawValue(a->data().toString());
    ASSERT_TRUE(command.has_value());
    shared << c->action(*command);
    EXPECT_EQ(a->isEnabled(), c->action(*command)->isEnabled()) << a->text().toStdString();
  }
  EXPECT_EQ(titles, (QStringList{"Open", "Open With…", "—", "Extract To…", "Extract All To…", "—",
                                 "Compress to New Archive…", "Save As / Recompress…", "—", "Rename",
                                 "New Folder", "Add Files…", "—", "Delete from Archive…"}));
  // The lookup in shared compares pointers, so a toolbar button is listed only if it is the
  // window's own action and its command is also in the context menu. Going back is not in that
  // menu and is checked separately below.
  QStringList labels;
  for (QAction* a : c->toolbar()->actions())
    if (!a->iconText().isEmpty() && shared.contains(a)) labels << a->iconText();
  EXPECT_EQ(labels, (QStringList{"Add", "New Folder", "Extract", "Extract All", "Save As", "Delete"}));
  EXPECT_TRUE(c->toolbar()->actions().contains(c->action(WindowCommand::goBack)));
  ran.clear();
  c->action(WindowCommand::extractAll)->trigger();
  EXPECT_EQ(ran, QStringList{"extractAll"});
  ran.clear();
  // Triggering the menu's own item must reach the same command body, and just once, as triggering
  // the window's action did.
  for (QAction* a : c->contextMenu()->actions())
    if (a->data().toString() == "extractAll") a->trigger();
  EXPECT_EQ(ran, QStringList{"extractAll"});
}

TEST_F(KeysAndMenus, DoubleClickAndTheBuiltInBodiesNavigate) {
  // An empty body gives a command its built-in behaviour back in place of the recorder from SetUp.
  c->setCommandBody(WindowCommand::openSelected, {});
  c->setCommandBody(WindowCommand::goUp, {});
  c->setCommandBody(WindowCommand::goBack, {});
  const QPoint sub = centreOfRow(0);
  QTest::mouseClick(c->table()->viewport(), Qt::LeftButton, Qt::NoModifier, sub);
  QTest::mouseDClick(c->table()->viewport(), Qt::LeftButton, Qt::NoModifier, sub);
  EXPECT_EQ(c->levels()[0].folder, "sub");
  EXPECT_EQ(rowNames(c), QStringList{"d.txt"});
  EXPECT_TRUE(c->action(WindowCommand::goBack)->isEnabled());
  // Going up selects the folder just left and is itself remembered. The history is then the top
  // followed by sub, which is why the first Back returns into sub and the second to the top.
  c->runCommand(WindowCommand::goUp);
  EXPECT_EQ(c->levels()[0].folder, "");
  EXPECT_EQ(selectedNames(), QStringList{"sub"});
  c->runCommand(WindowCommand::goBack);  // back into sub
  EXPECT_EQ(c->levels()[0].folder, "sub");
  c->runCommand(WindowCommand::goBack);  // and back to the top
  EXPECT_EQ(c->levels()[0].folder, "");
  // The beeps are compared as a difference, so earlier ones do not matter. At the top with no
  // history left, both Back and Up have nowhere to go and beep once each.
  const int beeps = systemBeepCount();
  c->runCommand(WindowCommand::goBack);
  c->runCommand(WindowCommand::goUp);
  EXPECT_EQ(systemBeepCount(), beeps + 2);
  // A body that cannot act beeps: Open With on a folder.
  c->setCommandBody(WindowCommand::openWith, {});
  c->selectRow("sub");
  c->runCommand(WindowCommand::openWith);
  EXPECT_EQ(systemBeepCount(), beeps + 3);
}

TEST_F(KeysAndMenus, TheFilterKeepsMatchingNamesAndAnotherFolderEmptiesIt) {
  // "B.T" finds b.txt: case is ignored and a part of the name is enough.
  c->setFilter("B.T");
  EXPECT_EQ(rowNames(c), QStringList{"b.txt"});
  EXPECT_TRUE(c->statusLabel()->text().startsWith("1 item  ·"));
  c->setFilter("");
  c->selectRow("c.txt");
  c->refreshRows();
  EXPECT_EQ(selectedNames(), QStringList{"c.txt"});  // a refresh keeps the selection
  c->setFilter("txt");
  // d.txt would match "txt" as well, so the rows alone could not show that the filter was dropped;
  // filter() is checked too.
  c->showFolder("sub", true);
  EXPECT_TRUE(c->filter().isEmpty());
  EXPECT_EQ(rowNames(c), QStringList{"d.txt"});
  // Sorting by a header click keeps the rows selected.
  c->showFolder("", true);
  c->selectRow("b.txt");
  c->table()->sortByColumn(ArchiveTableModel::nameColumn, Qt::DescendingOrder);
  // Descending order turns round the files only; the folder stays first.
  EXPECT_EQ(rowNames(c), (QStringList{"sub", "c.txt", "b.txt", "a.txt"}));
  EXPECT_EQ(selectedNames(), QStringList{"b.txt"});
}

}  // namespace
}  // namespace tarnwell::test

namespace tarnwell::test {
namespace {

// The name editor on screen (a closed one may wait for its deletion).
QLineEdit* openEditor(ArchiveWindowController* c) {
  // Qt makes cell editors children of the viewport, so the search starts there. Callers must check
  // for null, which means that no name is being edited.
  for (QLineEdit* editor : c->table()->viewport()->findChildren<QLineEdit*>())
    if (editor->isVisible()) return editor;
  return nullptr;
}

TEST_F(KeysAndMenus, OnlyTheNameBeingRenamedIsEditableAndItsTextGoesToTheWindow) {
  ArchiveTableModel* m = c->model();
  const int row = m->rowOf("b.txt");
  ASSERT_GE(row, 0);
  // Before a rename starts no cell of the row may be edited, so the table cannot open an editor by
  // itself.
  for (int column = 0; column < ArchiveTableModel::columns; ++column)
    EXPECT_FALSE(m->flags(m->index(row, column)) & Qt::ItemIsEditable);
  QStringList edits;
  QObject::connect(c, &ArchiveWindowController::nameEdited,
                   [&](const QString& path, const QString& text) { edits << path + " -> " + text; });
  c->beginEditingName("b.txt");
  EXPECT_EQ(c->renaming(), QString("b.txt"));
  EXPECT_TRUE(m->flags(m->index(row, ArchiveTableModel::nameColumn)) & Qt::ItemIsEditable);
  EXPECT_FALSE(m->flags(m->index(row, ArchiveTableModel::sizeColumn)) & Qt::ItemIsEditable);
  EXPECT_FALSE(m->flags(m->index(m->rowOf("a.txt"), ArchiveTableModel::nameColumn)) & Qt::ItemIsEditable);
  QLineEdit* editor = openEditor(c);
  ASSERT_NE(editor, nullptr);
  // Only "b" is selected, so typing "renamed" replaces it and leaves ".txt" standing, which gives
  // renamed.txt.
  EXPECT_EQ(editor->selectedText(), "b");  // the base name, the extension kept
  QTest::keyClicks(editor, "renamed");
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();  // the delegate commits from the event loop
  EXPECT_EQ(edits, QStringList{"b.txt -> renamed.txt"});
  EXPECT_EQ(c->renaming(), std::nullopt);
  EXPECT_FALSE(m->flags(m->index(m->rowOf("b.txt"), ArchiveTableModel::nameColumn)) & Qt::ItemIsEditable);

  // Escape ends it with the old name.
  c->beginEditingName("c.txt");
  editor = openEditor(c);
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "zzz");
  QTest::keyClick(editor, Qt::Key_Escape);
  QCoreApplication::processEvents();
  // Escape sends nameEdited as well, with the unchanged name, so a listener must take equal names
  // to mean that nothing is to be renamed.
  EXPECT_EQ(edits.last(), "c.txt -> c.txt");
  EXPECT_EQ(c->renaming(), std::nullopt);
}

}  // namespace
}  // namespace tarnwell::test
