// The menu bar every window gets: its items, keys and state in the start
// window and in an archive window, the keys reaching the commands, Edit on
// the focused widget, the window list, the licence texts and the hooks.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "ShellFixture.h"
#include "model/Prefs.h"
#include "platform/RecentDocuments.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/EditCommands.h"
#include "shell/MainMenu.h"
#include "shell/StartWindow.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"
#include "window/PathBar.h"

namespace tarnwell {
namespace {

using test::rowNames;
using test::waitFor;

// Drives the menu bars through real actions and synthetic key presses and compares the result with
// literal tables. itemsOf flattens a bar into Item rows, emitting each menu's aboutToShow first,
// so that entries and states refreshed at that moment are read as a user would see them. The
// fixture's app supplies the named actions, and the same action is reached by menu, by shortcut or
// by a direct trigger. Tests that press keys first wait for an idle, active window with the focus
// in place, because shortcuts and Edit depend on it.
struct Item {
  QString menu;
  QString title;
  QString keys;
  bool enabled;
  // Compares member by member, so comparing two lists of items checks order, titles, keys and
  // state at once.
  bool operator==(const Item&) const = default;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Item. A failed
// comparison then prints rows such as "File ▸ Close [Ctrl+W] on" instead of raw bytes.
void PrintTo(const Item& i, std::ostream* os) {
  *os << i.menu.toStdString() << " ▸ " << i.title.toStdString() << " [" << i.keys.toStdString() << "] "
      << (i.enabled ? "on" : "off");
}

// The title as the menu draws it: "&&" is an "&", a lone "&" marks the
// mnemonic's letter and is not drawn.
QString shownText(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The increment runs only on an "&" and moves to the character after it, which is then
    // appended as it is: "R&&D" gives "R&D" and "&Tools" gives "Tools". An "&" at the very end has
    // nothing after it and ends the loop.
    if (text[i] == QLatin1Char('&') && ++i >= text.size()) break;
    shown += text[i];
  }
  return shown;
}

QString shownText(const QAction* a) {
  return shownText(a->text());
}

// The letter a text marks as its access key; none when it has none.
QChar accessKeyOf(const QString& text) {
  // Stops one short of the end so that text[i + 1] exists; an empty text never enters the loop.
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    // Upper case makes "&f" and "&F" the same key, so the uniqueness test sees them as a clash.
    if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toUpper();
    // Steps over the second half of "&&". Without it "R&&D" would report D as its access key.
    ++i;
  }
  return {};
}

// Rows come in bar order, then menu order, and only from the top level: Open Recent is one row and
// its submenu is not entered.
QList<Item> itemsOf(QMenuBar* bar) {
  QList<Item> items;
  for (QAction* top : bar->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    // Emitted by hand so that the handlers connected to it run without a popup having to open.
    emit menu->aboutToShow();
    for (QAction* a : menu->actions()) {
      // The window list depends on which windows are open, so its entries are left out of the
      // comparison with a fixed table.
      if (a->isSeparator() || a->objectName() == QLatin1String("windowListItem")) continue;
      // PortableText spells keys the same in every locale, as in "Ctrl+Shift+1". An action without
      // a shortcut gives an empty string.
      items << Item{shownText(menu->title()), shownText(a),
                    a->shortcut().toString(QKeySequence::PortableText), a->isEnabled()};
    }
  }
  return items;
}

QMenuBar* barOf(QWidget* window) {
  // Looks the bar up by object name and gives null when the window has none.
  return window->findChild<QMenuBar*>(QStringLiteral("mainMenu"));
}

class Menus : public test::ShellTest {
protected:
  // The archive's window, open, idle, unwatched and active.
  ArchiveWindowController* openActive(const QString& zip) {
    ArchiveWindowController::open(zip);
    // Takes the first open window, so the test calling this must have no other archive window open
    // before it.
    ArchiveWindowController* c = ArchiveWindowController::openWindows()[0];
    // A fatal ASSERT cannot be used in a function that returns a value. The checks here only
    // record a failure, and callers stop on it with ASSERT_FALSE(HasFailure()).
    EXPECT_TRUE(waitFor([c] { return c->isIdle(); }));
    c->setWatching(false);
    c->window()->activateWindow();
    // Shortcuts fire only in an active window, and activation is up to the window system, hence
    // the long limit of 30 seconds.
    EXPECT_TRUE(QTest::qWaitForWindowActive(c->window(), 30000));
    return c;
  }
};

TEST_F(Menus, GiveTheStartAndArchiveWindowsOneMenuWithTheirStates) {
  const QString zip = makeZip("a.zip", {{"docs/readme.txt", "r"}, {"top.txt", "t"}});
  StartWindow* start = app->showStartWindow();
  ASSERT_NE(barOf(start), nullptr);
  ArchiveWindowController::open(zip);
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 1);
  ArchiveWindowController* c = ArchiveWindowController::openWindows()[0];
  ASSERT_TRUE(waitFor([c] { return c->isIdle(); }));
  ASSERT_NE(barOf(c->window()), nullptr);
  // QMainWindow::menuBar() makes an empty bar when none is set. Comparing the pointers shows that
  // the named bar is the one installed in the window and not merely a child of it.
  EXPECT_EQ(c->window()->menuBar(), barOf(c->window()));

  // title, keys, enabled in the start window, enabled in the archive window
  // (the top folder, nothing selected; no update check, uninstaller, help
  // or credits in this build's hooks; the focus in no text field, where
  // Edit finds nothing to undo, cut, copy or paste).
  struct Row {
    const char* menu;
    const char* title;
    const char* keys;
    bool start;
    bool archive;
  };
  const Row rows[] = {
      {"Tarnwell", "About Tarnwell", "", true, true},
      {"Tarnwell", "Check for Updates…", "", false, false},
      {"Tarnwell", "Settings…", "Ctrl+,", true, true},
      {"Tarnwell", "Tools & Downloads…", "", true, true},
      {"Tarnwell", "File Types…", "", true, true},
      {"Tarnwell", "Remove Temporary Files…", "", true, true},
      {"Tarnwell", "Uninstall Tarnwell…", "", false, false},
      {"Tarnwell", "Quit Tarnwell", "Ctrl+Q", true, true},
      {"File", "New Archive…", "Ctrl+N", true, true},
      {"File", "Open Archive…", "Ctrl+O", true, true},
      {"File", "Open Recent", "", true, true},
      {"File", "Compress Files…", "Ctrl+K", true, true},
      {"File", "Start Window", "Ctrl+Shift+1", true, true},
      {"File", "Add Files…", "Ctrl+Shift+A", false, true},
      {"File", "New Folder", "Ctrl+Shift+N", false, true},
      {"File", "Open", "Ctrl+Down", false, false},
      {"File", "Open With…", "", false, false},
      {"File", "Extract Selected To…", "Ctrl+E", false, true},
      {"File", "Extract All To…", "Ctrl+Shift+E", false, true},
      {"File", "Test Archive", "Ctrl+T", false, true},
      {"File", "Save As / Recompress…", "Ctrl+Shift+S", false, true},
      {"File", "Compress Selected to New Archive…", "", false, true},
      {"File", "Join Split Parts…", "Ctrl+Shift+J", true, true},
      {"File", "Show Archive in File Manager", "Ctrl+Shift+R", false, true},
      {"File", "Close", "Ctrl+W", true, true},
      {"Edit", "Undo", "Ctrl+Z", false, false},
      {"Edit", "Redo", "Ctrl+Shift+Z", false, false},
      {"Edit", "Cut", "Ctrl+X", false, false},
      {"Edit", "Copy", "Ctrl+C", false, false},
      {"Edit", "Paste", "Ctrl+V", false, false},
      {"Edit", "Select All", "Ctrl+A", true, true},
      {"Edit", "Rename", "F2", false, false},
      {"Edit", "Delete from Archive…", "Ctrl+Backspace", false, false},
      {"View", "Back", "Ctrl+[", false, false},
      {"View", "Enclosing Folder", "Ctrl+Up", false, false},
      {"View", "Reload", "Ctrl+R", false, true},
      {"View", "Filter This Folder", "Ctrl+F", false, true},
      {"View", "Show Hidden Files", "Ctrl+Shift+.", true, true},
      {"View", "Customize Toolbar…", "", false, true},
      {"Window", "Minimize", "Ctrl+M", true, true},
      {"Window", "Zoom", "", false, true},
      {"Window", "Bring All to Front", "", true, true},
      {"Help", "Tarnwell Help", "F1", false, false},
      {"Help", "Tarnwell Website (tarnwell.example)", "", true, true},
      {"Help", "Credits, Licenses & Disclaimer", "", false, false},
      {"Help", "License Texts", "", true, true},
  };
  QList<Item> startItems, archiveItems;
  for (const Row& r : rows) {
    // Both lists come from the same row, so the two windows are held to the same items, keys and
    // order, and only the state may differ.
    startItems << Item{r.menu, r.title, r.keys, r.start};
    archiveItems << Item{r.menu, r.title, r.keys, r.archive};
  }
  // The whole list is compared, so a missing, extra or moved item fails as well as a wrong state.
  // A command added to the menus needs its row in the table at the same place.
  EXPECT_EQ(itemsOf(barOf(start)), startItems);
  EXPECT_EQ(itemsOf(barOf(c->window())), archiveItems);

  // A selected row enables what acts on the selection.
  c->selectRow("top.txt");
  // Read again because the earlier list holds copies of the states from before the selection.
  const QList<Item> selected = itemsOf(barOf(c->window()));
  for (const char* title : {"Open", "Open With…", "Rename", "Delete from Archive…"}) {
    SCOPED_TRACE(title);
    // Matches the full title, so "Open" does not stop at "Open Archive…" or "Open Recent".
    const auto it =
        std::find_if(selected.begin(), selected.end(), [&](const Item& i) { return i.title == title; });
    ASSERT_NE(it, selected.end());
    EXPECT_TRUE(it->enabled);
  }
  test::shoot(start, "start-window-with-menu");
}

TEST_F(Menus, CarryTheArchiveKeysToTheWindowThatHasTheFocus) {
  ArchiveWindowController* c = openActive(makeZip("k.zip", {{"docs/readme.txt", "r"}, {"top.txt", "t"}}));
  ASSERT_FALSE(HasFailure());
  c->table()->setFocus();

  c->selectRow("docs");
  QTest::keyClick(c->table(), Qt::Key_Down, Qt::ControlModifier);
  // Entering a folder finishes later, so both the idle state and the rows are polled. The exact
  // list shows that the folder's own content replaced the top level.
  ASSERT_TRUE(waitFor([c] { return c->isIdle() && rowNames(c) == QStringList{"readme.txt"}; }));
  QTest::keyClick(c->table(), Qt::Key_Up, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([c] { return rowNames(c).contains("top.txt"); }));

  int deletes = 0;
  // A counter takes the place of the command's body, so the test can tell how often the key
  // reached the command.
  c->setCommandBody(WindowCommand::deleteSelected, [&] { ++deletes; });
  c->selectRow("top.txt");
  QTest::keyClick(c->table(), Qt::Key_Backspace, Qt::ControlModifier);
  // Exactly one: the key must neither get lost nor run the command twice.
  EXPECT_EQ(deletes, 1) << "Ctrl+Backspace deletes from the archive";

  QTest::keyClick(c->table(), Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(Prefs::shared().showHiddenFiles()) << "Ctrl+Shift+. shows hidden files";
  // The preference and the menu's tick are checked separately, since the tick has to follow the
  // stored value.
  EXPECT_TRUE(app->actions().action("toggleJunk")->isChecked());
}

TEST_F(Menus, TheFilterFieldKeepsItsKeysAndTheKeyboardReachesIt) {
  ArchiveWindowController* c = openActive(makeZip("f.zip", {{"docs/readme.txt", "r"}, {"top.txt", "t"}}));
  ASSERT_FALSE(HasFailure());
  QMainWindow* w = c->window();
  // The list has the keys when the window opens, and Select All is there.
  ASSERT_TRUE(waitFor([c] { return c->table()->hasFocus(); }));
  EXPECT_TRUE(app->actions().action("selectAll")->isEnabled());
  int deletes = 0;
  c->setCommandBody(WindowCommand::deleteSelected, [&] { ++deletes; });
  // Delete from Archive is disabled without a selected row, so one is selected before the keys are
  // tried.
  c->selectRow("top.txt");

  // Tab: the list, the filter, the path bar, the list again; Shift+Tab back.
  QLineEdit* filter = c->filterField();
  ASSERT_NE(filter, nullptr);
  QTest::keyClick(c->table(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), filter);
  QTest::keyClick(filter, Qt::Key_Tab);
  // The first button stands for the path bar in the focus order, whether the focus comes by Tab or
  // by Shift+Tab.
  EXPECT_EQ(QApplication::focusWidget(), c->pathBar()->button(0));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), c->table());
  // Qt reports Shift+Tab as its own key, Key_Backtab with Shift held, so that is what is sent.
  // Going back from the list must land where Tab came from.
  QTest::keyClick(c->table(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), c->pathBar()->button(0));

  // Ctrl+F, from the list too, puts the focus in the filter; View ▸ Filter
  // This Folder names it.
  c->table()->setFocus();
  ASSERT_TRUE(waitFor([c] { return c->table()->hasFocus(); }));
  QTest::keyClick(c->table(), Qt::Key_F, Qt::ControlModifier);
  // Fatal, because the keys typed below prove nothing unless the filter has the focus.
  ASSERT_EQ(QApplication::focusWidget(), filter);
  bool named = false;
  for (const Item& item : itemsOf(barOf(w)))
    if (item.menu == "View" && item.title == "Filter This Folder" && item.keys == "Ctrl+F") named = true;
  EXPECT_TRUE(named);

  // A field's keys act in the field: Ctrl+Backspace deletes the word before
  // the cursor, not the selected rows.
  QTest::keyClicks(filter, "read me");
  // From "read me" with the cursor at the end this removes "me" and keeps the space, which leaves
  // "read ".
  QTest::keyClick(filter, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(filter->text(), QStringLiteral("read "));
  EXPECT_EQ(deletes, 0);
  QTest::keyClick(filter, Qt::Key_Home);
  // From the start of "read " the next word goes together with the space after it, so the field
  // ends up empty.
  QTest::keyClick(filter, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(filter->text(), QString());
  QTest::keyClicks(filter, "top");
  // Ctrl+A is also the shortcut of Edit ▸ Select All. The field has to take it, so "top" is
  // selected there and no row in the list is.
  QTest::keyClick(filter, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(filter->selectedText(), QStringLiteral("top"));
  EXPECT_EQ(c->selectedEntries().size(), 0u) << "the rows were selected";
  EXPECT_EQ(deletes, 0);
}

TEST_F(Menus, EditActsOnTheFocusedWidget) {
  const QString zip = makeZip("e.zip", {{"one.txt", "1"}});
  ArchiveWindowController::open(zip);
  ArchiveWindowController* c = ArchiveWindowController::openWindows()[0];
  ASSERT_TRUE(waitFor([c] { return c->isIdle(); }));
  QMainWindow* w = c->window();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w, 30000));
  // Without a name findChild returns the first line edit it meets. The end of the test relies on
  // this being the field that filters the rows.
  QLineEdit* field = w->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  field->setFocus();
  ASSERT_TRUE(waitFor([field] { return field->hasFocus(); }));
  field->setText(QStringLiteral("report"));

  // The actions are triggered directly and not by key, which tests how Edit finds its target apart
  // from how shortcuts are delivered.
  app->actions().action("selectAll")->trigger();
  EXPECT_EQ(field->selectedText(), QStringLiteral("report"));
  app->actions().action("copy")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("report"));
  app->actions().action("cut")->trigger();
  EXPECT_TRUE(field->text().isEmpty());
  // Cut is a step in the field's undo history, so one undo brings "report" back.
  app->actions().action("undo")->trigger();
  EXPECT_EQ(field->text(), QStringLiteral("report"));
  // Paste replaces a selection. With nothing selected and the cursor at 0, the clipboard's
  // "report" goes in front of the existing one and gives "reportreport"; over a full selection the
  // result would be "report" again.
  field->deselect();
  field->setCursorPosition(0);
  app->actions().action("paste")->trigger();
  EXPECT_EQ(field->text(), QStringLiteral("reportreport"));

  // On the list, Select All selects every row (the field filtered them).
  field->clear();
  // "reportreport" matches no file name, so the row has to come back before Select All has
  // anything to select.
  ASSERT_TRUE(waitFor([c] { return rowNames(c) == QStringList{"one.txt"}; }));
  c->table()->setFocus();
  ASSERT_TRUE(waitFor([c] { return c->table()->hasFocus(); }));
  ASSERT_EQ(QApplication::focusWidget(), c->table());
  app->actions().action("selectAll")->trigger();
  EXPECT_EQ(c->selectedEntries().size(), 1u);
}

// Checks the rule first as a plain function over made-up targets, then the live actions over a
// real list and field.
TEST_F(Menus, EditCommandsThatCannotActAreDisabled) {
  using K = EditTarget::Kind;
  // Starts from a field that has text but no selection and lets the case change it, so each entry
  // below shows only the flags that matter to it.
  const auto text = [](auto change) {
    EditTarget t;
    t.kind = K::text;
    t.hasText = true;
    change(t);
    return t;
  };
  // The list of enabled commands is complete: a command that is not named in it must be disabled.
  struct Case {
    const char* name;
    EditTarget target;
    QList<EditCommand> enabled;
  };
  const Case cases[] = {
      {"no focus", EditTarget{}, {}},
      {"the list",
       [] {
         EditTarget t;
         t.kind = K::list;
         t.selectable = true;
         // Set on purpose: text on the clipboard must not enable Paste while the list has the
         // focus.
         t.clipboardText = true;
         return t;
       }(),
       {EditCommand::selectAll}},
      {"an empty list",
       [] {
         // Leaves selectable at its default, so even Select All is off.
         EditTarget t;
         t.kind = K::list;
         return t;
       }(),
       {}},
      {"a field with text", text([](EditTarget&) {}), {EditCommand::selectAll}},
      {"a selection",
       text([](EditTarget& t) { t.hasSelection = true; }),
       {EditCommand::cut, EditCommand::copy, EditCommand::selectAll}},
      {"a selection in a password field",
       text([](EditTarget& t) { t.hasSelection = t.concealed = true; }),
       {EditCommand::selectAll}},
      {"a selection read only",
       text([](EditTarget& t) { t.hasSelection = t.readOnly = true; }),
       {EditCommand::copy, EditCommand::selectAll}},
      {"text to paste",
       text([](EditTarget& t) { t.clipboardText = true; }),
       {EditCommand::paste, EditCommand::selectAll}},
      {"text to paste read only",
       text([](EditTarget& t) { t.clipboardText = t.readOnly = true; }),
       {EditCommand::selectAll}},
      {"steps to undo and redo",
       text([](EditTarget& t) { t.canUndo = t.canRedo = true; }),
       {EditCommand::undo, EditCommand::redo, EditCommand::selectAll}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Runs all six commands against each of the ten targets, 60 checks in all, with the expected
    // state taken from whether the case lists the command.
    for (EditCommand command : {EditCommand::undo, EditCommand::redo, EditCommand::cut, EditCommand::copy,
                                EditCommand::paste, EditCommand::selectAll})
      EXPECT_EQ(editCommandEnabled(command, k.target), k.enabled.contains(command)) << int(command);
  }

  // Over the real list and field: the actions follow the focus.
  const QString zip = makeZip("d.zip", {{"one.txt", "1"}});
  ArchiveWindowController::open(zip);
  ArchiveWindowController* c = ArchiveWindowController::openWindows()[0];
  ASSERT_TRUE(waitFor([c] { return c->isIdle(); }));
  QMainWindow* w = c->window();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w, 30000));
  // Filled before the focus moves, so Paste being off over the list comes from the focus and not
  // from an empty clipboard. The same text then turns it on in the field.
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
  c->table()->setFocus();
  ASSERT_TRUE(waitFor([c] { return c->table()->hasFocus(); }));
  for (const char* name : {"undo", "redo", "cut", "copy", "paste"})
    EXPECT_FALSE(app->actions().action(name)->isEnabled()) << name << " over the list";
  EXPECT_TRUE(app->actions().action("selectAll")->isEnabled());
  QLineEdit* field = w->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  field->setFocus();
  ASSERT_TRUE(waitFor([field] { return field->hasFocus(); }));
  EXPECT_TRUE(app->actions().action("paste")->isEnabled());
  EXPECT_FALSE(app->actions().action("copy")->isEnabled()) << "nothing selected";
  // Typed and not set with setText, because setText clears a line edit's undo history and Undo
  // would stay disabled.
  QTest::keyClicks(field, "abc");
  field->selectAll();
  EXPECT_TRUE(app->actions().action("copy")->isEnabled());
  EXPECT_TRUE(app->actions().action("cut")->isEnabled());
  EXPECT_TRUE(app->actions().action("undo")->isEnabled());
}

TEST_F(Menus, ListTheOpenWindowsInTheWindowMenu) {
  app->showStartWindow();
  // The "&" in the name has to be doubled in the action's text, or the menu would swallow it and
  // underline the D.
  const QString a = makeZip("R&D.zip", {{"x", "x"}});
  const QString b = makeZip("second.zip", {{"y", "y"}});
  ArchiveWindowController::open(a);
  ArchiveWindowController::open(b);
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 2);
  ArchiveWindowController* second = ArchiveWindowController::openWindows()[1];
  // Shows the start window last, yet the tick is expected on second.zip below: in a window's own
  // menu the mark belongs to that window.
  app->showStartWindow();
  QMenu* windowMenu = barOf(second->window())->findChild<QMenu*>("windowMenu");
  ASSERT_NE(windowMenu, nullptr);
  emit windowMenu->aboutToShow();
  QStringList titles;
  QString checked;
  for (QAction* act : windowMenu->actions())
    if (act->objectName() == QLatin1String("windowListItem")) {
      titles << shownText(act);
      if (act->isChecked()) checked = shownText(act);
    }
  // The start window comes first, then the archives in the order they were opened.
  EXPECT_EQ(titles, (QStringList{"Tarnwell", "R&D.zip — ZIP", "second.zip — ZIP"}));
  EXPECT_EQ(checked, QStringLiteral("second.zip — ZIP"));
}

// Every menu of the bar and every item in it, names (windows, files, licences) too, has an access
// key of its own within its menu; Alt and the letter opens the menu, and an "&" in a title stays a
// character.
TEST_F(Menus, HaveAccessKeysUniqueInEachMenu) {
  const QString zip = makeZip("R&D.zip", {{"x", "x"}});
  ArchiveWindowController::open(zip);
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 1);
  ArchiveWindowController* c = ArchiveWindowController::openWindows()[0];
  ASSERT_TRUE(waitFor([c] { return c->isIdle(); }));
  QMenuBar* bar = barOf(c->window());
  ASSERT_NE(bar, nullptr);
  // The titles on the bar are compared with each other only. Each menu gets its own itemKeys list
  // below, since a letter may be used again in another menu.
  QList<QChar> menuKeys;
  for (QAction* top : bar->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    SCOPED_TRACE(menu->title().toStdString());
    const QChar key = accessKeyOf(menu->title());
    EXPECT_FALSE(key.isNull());
    EXPECT_FALSE(menuKeys.contains(key));
    menuKeys << key;
    // A work list: submenus join at the end and are taken from the front, so nested menus such as
    // Open Recent are checked at every depth without recursion.
    QList<QMenu*> menus{menu};
    while (!menus.isEmpty()) {
      QMenu* shown = menus.takeFirst();
      // Has to come before the actions are read, because a menu may fill itself at this point.
      emit shown->aboutToShow();
      QList<QChar> itemKeys;
      for (QAction* a : shown->actions()) {
        if (a->isSeparator()) continue;
        SCOPED_TRACE(a->text().toStdString());
        const QChar itemKey = accessKeyOf(a->text());
        EXPECT_FALSE(itemKey.isNull());
        EXPECT_FALSE(itemKeys.contains(itemKey));
        itemKeys << itemKey;
        if (a->menu()) menus << a->menu();
      }
    }
  }
  // The window's name keeps its "&" as a character.
  QMenu* windows = bar->findChild<QMenu*>("windowMenu");
  ASSERT_NE(windows, nullptr);
  QStringList names;
  // The loop above has already emitted aboutToShow for the bar's menus, so the list is filled
  // here.
  for (QAction* a : windows->actions())
    if (a->objectName() == QLatin1String("windowListItem")) names << shownText(a);
  EXPECT_EQ(names, QStringList{"R&D.zip — ZIP"});
  EXPECT_EQ(shownText(app->actions().action("showTools")), QStringLiteral("Tools & Downloads…"));
  // The raw text holds both uses: the first "&" marks T as the access key, and the doubled one is
  // drawn as a single character.
  EXPECT_EQ(app->actions().action("showTools")->text(), QStringLiteral("&Tools && Downloads…"));

  // Alt+F opens File.
  c->window()->show();
  c->window()->activateWindow();
  // Alt with a letter opens a menu only in the active window.
  ASSERT_TRUE(waitFor([c] { return QApplication::activeWindow() == c->window(); }));
  QMenu* file = bar->findChild<QMenu*>("fileMenu");
  ASSERT_NE(file, nullptr);
  QTest::keyClick(c->window(), Qt::Key_F, Qt::AltModifier);
  EXPECT_TRUE(waitFor([file] { return file->isVisible(); }));
  // An open popup holds the keyboard and mouse, so it is closed before the test ends.
  file->close();
}

TEST_F(Menus, OpenTheLicenceTextsOrBeepWhenOneIsMissing) {
  // Set through a static method and so not tied to this test's app object, which is why the last
  // line sets it again.
  AppDelegate::setLicenseFolder(dir.file("licenses"));
  test::writeFile(dir.file("licenses/GNU LGPL 3.txt"), "the text");
  desktop->defaults.insert("text/plain", DesktopServices::App{"viewer.desktop", "Viewer", {}, {}, {}});
  // The count keeps running across tests, so the check below is against this starting value and
  // not against zero.
  const int beeps = systemBeepCount();
  // The part after the colon is the licence's title, and the file opened is that title with ".txt"
  // added.
  app->actions().action("openLicense:GNU LGPL 3")->trigger();
  ASSERT_EQ(desktop->opened.size(), 1);
  EXPECT_EQ(desktop->opened[0].paths, QStringList{dir.file("licenses/GNU LGPL 3.txt")});
  // No file of this title was written to the folder, so nothing more is opened and the beep count
  // goes up by one.
  app->actions().action("openLicense:7-Zip readme")->trigger();
  EXPECT_EQ(desktop->opened.size(), 1);
  EXPECT_EQ(systemBeepCount(), beeps + 1);
  AppDelegate::setLicenseFolder({});
}

TEST_F(Menus, ShipTheLicenceTextsInTheBuild) {
  for (const QString& title : AppActions::licenseTitles()) {
    SCOPED_TRACE(title.toStdString());
    // The folder comes from a macro set when the tests are compiled. A title added to
    // licenseTitles() needs a file of exactly that name there.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(TARNWELL_LICENSE_FOLDER) + '/' + title + ".txt"));
  }
}

TEST_F(Menus, OpenRecentShowsTheFilesThatStillExist) {
  const QString kept = makeZip("Q&A kept.zip", {{"x", "x"}});
  const QString gone = makeZip("gone.zip", {{"x", "x"}});
  // The list is shared by the whole process, so entries from earlier would otherwise show up in
  // the menu.
  RecentDocuments::shared().clear();
  RecentDocuments::shared().note(gone);
  RecentDocuments::shared().note(kept);
  // Removed only after it was noted, which leaves an entry whose file no longer exists.
  QFile::remove(gone);
  StartWindow* start = app->showStartWindow();
  QMenu* recent = barOf(start)->findChild<QMenu*>("openRecentMenu");
  ASSERT_NE(recent, nullptr);
  emit recent->aboutToShow();
  QStringList titles;
  for (QAction* a : recent->actions())
    if (!a->isSeparator()) titles << shownText(a);
  EXPECT_EQ(titles, (QStringList{"Q&A kept.zip", "Clear Menu"}));
  recent->actions().first()->trigger();
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 1);
  // The session gets the real path with its single "&", so the doubling stays in the menu's text
  // and does not leak into the file name.
  EXPECT_EQ(ArchiveWindowController::openWindows()[0]->levels()[0].session->fileURL(), kept);
}

TEST_F(Menus, EnableTheHookedCommandsAndRunThem) {
  // Assigning the new delegate directly would construct it while the old one still lives; the
  // reset makes sure that only one exists at a time.
  app.reset();
  QStringList ran;
  ShellHooks hooks;
  hooks.runUpdateCheck = [&] { ran << "update"; };
  hooks.runUninstaller = [&] { ran << "uninstall"; };
  hooks.showHelpWindow = [&] { ran << "help"; };
  hooks.showCreditsWindow = [&] { ran << "credits"; };
  app = std::make_unique<AppDelegate>(hooks);
  for (const char* selector : {"checkForUpdates", "uninstall", "showHelp", "showCredits"}) {
    QAction* a = app->actions().action(selector);
    // The first test finds these four disabled without hooks, so supplying the hook is what turns
    // each one on.
    ASSERT_TRUE(a->isEnabled()) << selector;
    a->trigger();
  }
  EXPECT_EQ(ran, (QStringList{"update", "uninstall", "help", "credits"}));
  StartWindow* start = app->showStartWindow();
  EXPECT_TRUE(start->button("help")->isEnabled());
  start->button("help")->click();
  // The last entry before the click was "credits", so "help" at the end shows that the button ran
  // the same hook again.
  EXPECT_EQ(ran.last(), QStringLiteral("help"));
}

TEST_F(Menus, GiveTheSettingsWindowTheMenuAndKeepItsContentSize) {
  app->actions().action("showTools")->trigger();
  SettingsWindow* settings = settingsWindow();
  ASSERT_NE(settings, nullptr);
  QMenuBar* bar = barOf(settings);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(settings->currentTab(), SettingsTab::tools);
  EXPECT_EQ(settings->width(), 748);
  // The bar's height is added to the window and not taken from the content: with a bar 22 pixels
  // high the window is 622, and the content keeps its 600.
  EXPECT_EQ(settings->height(), 600 + bar->sizeHint().height());
  EXPECT_TRUE(MainWindows::isMainWindow(settings));
  test::shoot(settings, "settings-with-menu");
  settings->close();
}

}  // namespace
}  // namespace tarnwell
