/*
 * Opens the settings window against scripted default-application and services objects and checks
 * its tabs, sizes, access keys, keyboard movement and what it stores. The fixture resets the
 * settings and installs the scripted apps before each test, then deletes a window that is left and
 * takes the apps out again. Tests open the window with showSettingsWindow, let the event loop run
 * through spinEvents, and find a control by its tab and preference key. The tools page fills in
 * later, so tests that depend on it first wait for its snapshot.
 */
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "settings/PageView.h"
#include "settings/SettingsWindow.h"
#include "settings/ToolsPage.h"
#include "window/AccessKeys.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

// Prefs, DefaultApps and the current settings window are reached through global functions, so what
// one test leaves in them would be seen by the next without this set-up and tear-down.
class SettingsWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // One test stores 900x700 as the window size while others expect 748 by 600, so left-over
    // settings would make the results depend on the order of the tests.
    resetSettings();
    apps_ = std::make_shared<ScriptedDefaultApps>();
    // Zip starts out belonging to another program, which is both its one candidate and its
    // default. A page that took the type over would show up in the recorded set calls.
    apps_->setApps(QStringLiteral("application/zip"), {QStringLiteral("other-archiver.desktop")},
                   QStringLiteral("other-archiver.desktop"));
    apps_->setName(QStringLiteral("other-archiver.desktop"), QStringLiteral("Other Archiver"));
    DefaultApps::install(apps_);
    services_ = std::make_shared<ScriptedServices>();
  }
  void TearDown() override {
    // Null when no window is left. The window goes before the scripted apps are taken out, so its
    // pages do not outlive them.
    if (SettingsWindow* window = settingsWindow()) delete window;
    DefaultApps::install(nullptr);
  }

  // Searches the top-level widgets by title instead of asking settingsWindow(), so an older window
  // still on the screen is found as well.
  static QList<QWidget*> visibleSettingsWindows() {
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QStringLiteral("Tarnwell Settings")) found << w;
    return found;
  }

  // The value of the tab is used as the index of the page, so the order of the tabs must match the
  // values of SettingsTab. Gives null for a widget that is not a PageView.
  static PageView* page(SettingsWindow* window, SettingsTab tab) {
    return qobject_cast<PageView*>(window->tabs()->widget(int(tab)));
  }

  // Shared with DefaultApps, so a test can read the recorded calls after the window has made them.
  std::shared_ptr<ScriptedDefaultApps> apps_;
  std::shared_ptr<ScriptedServices> services_;
};

}  // namespace

// From the second opening on, the first window is compared by address and not read, as it may be
// gone by then.
TEST_F(SettingsWindowTest, SecondOpeningReplacesTheFirstOnTheTabAskedFor) {
  SettingsWindow* first = showSettingsWindow(SettingsTab::general, services_);
  spinEvents();
  SettingsWindow* second = showSettingsWindow(SettingsTab::tools, services_);
  spinEvents();
  EXPECT_NE(first, second);
  const QList<QWidget*> shown = visibleSettingsWindows();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.first(), second);
  EXPECT_EQ(second->size(), QSize(748, 600));
  // A window of fixed size has equal minimum and maximum heights, so a difference shows that it
  // can be resized.
  EXPECT_LT(second->minimumSize().height(), second->maximumSize().height()) << "resizable";
  EXPECT_EQ(second->currentTab(), SettingsTab::tools);
  EXPECT_EQ(settingsWindow(), second);
  // Both openings asked for a menu bar, the one for the replaced window included.
  ASSERT_EQ(services_->menuBars.size(), 2);
  EXPECT_EQ(services_->menuBars.last(), second);

  QStringList labels;
  for (int i = 0; i < second->tabs()->count(); ++i) labels << accessKeys::plain(second->tabs()->tabText(i));
  EXPECT_EQ(labels, (QStringList{"General", "Tools", "Memory & Disk", "File Types"}));
}

// The three stored values lie outside what the controls can show. Opening the pages must clamp the
// display alone: a control that reported its clamped value back would change the preference.
TEST_F(SettingsWindowTest, ShowingEveryPageWritesNothingAndShowsStoredValuesClamped) {
  Prefs& prefs = Prefs::shared();
  prefs.setLevel(42);
  prefs.setMemoryLimitMB(-5);
  prefs.setMinFreeDiskGB(5000);
  const QString file = prefs.defaults()->filePath();
  const QByteArray before = readFile(file);
  int heard = 0;
  // Added after the setters above, so their changes are not counted and a count above zero comes
  // from the window.
  const int observer = prefs.addObserver([&heard](const QString&) { ++heard; });

  SettingsWindow* window = showSettingsWindow(SettingsTab::general, services_);
  for (SettingsTab tab : SettingsTab::all()) {
    window->showTab(tab);
    spinEvents();
  }
  // The tools page finishes its work after it is shown. Waiting here lets a late write be caught
  // by the checks below.
  ASSERT_TRUE(spinUntil([&] { return window->tools().snapshot() != nullptr; }));
  spinEvents();
  // The observer refers to a local variable while the preferences are shared, so it must be gone
  // before the test ends.
  prefs.removeObserver(observer);

  EXPECT_EQ(heard, 0);
  EXPECT_EQ(readFile(file), before);
  // The stored 42 stays as it was, although the slider below stands at 9.
  EXPECT_EQ(prefs.level(), 42);

  auto* slider = qobject_cast<QSlider*>(page(window, SettingsTab::general)->widgetFor("level"));
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->value(), 9);
  auto* memory = qobject_cast<QSpinBox*>(page(window, SettingsTab::memory)->widgetFor("memoryLimitMB"));
  auto* disk = qobject_cast<QSpinBox*>(page(window, SettingsTab::memory)->widgetFor("minFreeDiskGB"));
  ASSERT_TRUE(memory && disk);
  EXPECT_EQ(memory->value(), 0);
  EXPECT_EQ(disk->value(), 1000);
}

// The user's size outlives the window; a size that makes no sense is not taken.
TEST_F(SettingsWindowTest, TheWindowCanBeResizedAndKeepsItsSize) {
  SettingsWindow* first = showSettingsWindow(SettingsTab::general, services_);
  spinEvents();
  first->resize(900, 700);
  spinEvents();
  EXPECT_EQ(first->size(), QSize(900, 700));
  // The size is read from the settings straight after this call, so closing has to store it
  // without another turn of the event loop.
  first->close();
  EXPECT_EQ(Prefs::shared().defaults()->string(SettingsWindow::sizeKey()), QStringLiteral("900x700"));
  // Opened on another tab than the first, as the size belongs to the window and not to a page.
  SettingsWindow* second = showSettingsWindow(SettingsTab::memory, services_);
  spinEvents();
  EXPECT_EQ(second->size(), QSize(900, 700));
  second->close();

  // Too small, no numbers, no height, and one side far too large. In the last the height of 700 is
  // reasonable, yet the pair is refused as a whole and both sides fall back to the default.
  for (const char* stored : {"12x12", "wide", "900x", "99999x700"}) {
    SCOPED_TRACE(stored);
    Prefs::shared().defaults()->set(SettingsWindow::sizeKey(), QString::fromLatin1(stored));
    EXPECT_EQ(SettingsWindow::storedSize(), SettingsWindow::defaultSize());
  }
}

// A scrolling page is as long as its controls, no longer; a page that fits shows no scroll bar.
TEST_F(SettingsWindowTest, PagesEndWithTheirLastControl) {
  SettingsWindow* window = showSettingsWindow(SettingsTab::general, services_);
  ASSERT_TRUE(spinUntil([&] { return window->tools().snapshot() != nullptr; }));
  for (SettingsTab tab : {SettingsTab::general, SettingsTab::tools, SettingsTab::memory}) {
    SCOPED_TRACE(tab.rawValue().toStdString());
    window->showTab(tab);
    spinEvents();
    // Direct children only, so that a scroll area inside some control of the page is not taken for
    // the page's own.
    auto* area = page(window, tab)->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(area && area->widget());
    int lastBottom = 0;
    // The direct children have their geometry in the coordinates of the scrolled widget, so their
    // bottoms can be compared with its height. Hidden controls take no room and are left out.
    for (QWidget* control : area->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (control->isVisible()) lastBottom = std::max(lastBottom, control->geometry().bottom());
    const int viewport = area->viewport()->height();
    // With a viewport of 500 and a last control ending at 700, the page may be 708 high at most.
    // If the last control ends at 300, the page may still fill the 500.
    EXPECT_LE(area->widget()->height(), std::max(viewport, lastBottom + 8)) << "room after the last control";
    EXPECT_EQ(area->verticalScrollBar()->isVisible(), area->widget()->height() > viewport);
  }
  window->showTab(SettingsTab::memory);
  spinEvents();
  auto* memoryArea = page(window, SettingsTab::memory)->findChild<QScrollArea*>();
  ASSERT_TRUE(memoryArea);
  EXPECT_FALSE(memoryArea->verticalScrollBar()->isVisible()) << "Memory & Disk fits";
}

// Pictures of each tab, for a person to look at: written to the folder named
// by TARNWELL_SETTINGS_SHOTS when it is set.
TEST_F(SettingsWindowTest, EveryTabDrawsAtTheWindowSize) {
  SettingsWindow* window = showSettingsWindow(SettingsTab::general, services_);
  ASSERT_TRUE(spinUntil([&] { return window->tools().snapshot() != nullptr; }));
  // Empty when the variable is not set. The sizes are checked then too, but no picture is written.
  const QString folder = qEnvironmentVariable("TARNWELL_SETTINGS_SHOTS");
  for (SettingsTab tab : SettingsTab::all()) {
    window->showTab(tab);
    spinEvents();
    const QPixmap picture = window->grab();
    // The picture is measured in device pixels. At a ratio of 2 it is 1496 by 1200, which the
    // division brings back to 748 by 600.
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(748, 600));
    if (!folder.isEmpty()) {
      QDir().mkpath(folder);
      picture.save(folder + "/" + tab.rawValue() + ".png");
      // The whole page, beyond what the scroll view shows.
      if (auto* area = page(window, tab)->findChild<QScrollArea*>())
        area->widget()->grab().save(folder + "/" + tab.rawValue() + "-whole.png");
    }
  }
}

TEST_F(SettingsWindowTest, EveryTabAndControlHasAnAccessKeyOfItsOwn) {
  // Every tab, and on each page every button, check box and labelled menu,
  // has a letter no other one of the window uses; where a page has more
  // of them than there are letters, one goes without only when every
  // letter of its title is taken already.
  SettingsWindow* window = showSettingsWindow(SettingsTab::general, services_);
  spinEvents();
  // Collects the letters taken in the whole window. With the tabs' g, o, m and l added below it
  // becomes "tfevwhgoml". Letters are held in lower case, since contains() tells cases apart.
  QString used = QStringLiteral("tfevwh");  // the menu bar's
  for (int i = 0; i < window->tabs()->count(); ++i) {
    const QChar key = accessKeys::keyOf(window->tabs()->tabText(i));
    ASSERT_FALSE(key.isNull()) << window->tabs()->tabText(i).toStdString();
    EXPECT_FALSE(used.contains(key)) << window->tabs()->tabText(i).toStdString();
    used += key;
  }
  for (SettingsTab tab : SettingsTab::all()) {
    SCOPED_TRACE(tab.rawValue().toStdString());
    window->showTab(tab);
    spinEvents();
    QStringList texts;
    for (QAbstractButton* b : page(window, tab)->findChildren<QAbstractButton*>()) {
      if (b->text().isEmpty()) continue;
      texts << b->text();
      // A check box may lack a key at this point; the last loop decides whether that is justified.
      // Other buttons with text must have one.
      EXPECT_TRUE(qobject_cast<QCheckBox*>(b) || !accessKeys::keyOf(b->text()).isNull())
          << "a button without a key: " << b->text().toStdString();
    }
    // A label passes its key on to its buddy, so labels without one are plain text and do not
    // count.
    for (QLabel* l : page(window, tab)->findChildren<QLabel*>())
      if (l->buddy()) texts << l->text();
    // Starts again from the window's letters for each page, so two pages may use the same letter,
    // but a page may not reuse one of a tab or menu.
    QString onPage = used;
    for (const QString& text : texts) {
      const QChar key = accessKeys::keyOf(text);
      if (key.isNull()) continue;
      EXPECT_FALSE(onPage.contains(key)) << text.toStdString();
      onPage += key;
    }
    // Needs the complete list of letters, hence a second pass. A title such as "Log" could go
    // without a key, since l, o and g belong to tabs.
    for (const QString& text : texts) {
      if (!accessKeys::keyOf(text).isNull()) continue;
      for (const QChar c : text)
        if (c.isLetterOrNumber())
          EXPECT_TRUE(onPage.contains(c.toLower()))
              << text.toStdString() << " could have had " << c.toLatin1();
    }
  }
}

TEST_F(SettingsWindowTest, TheTabsKeepTheirLettersAndTheFieldsLabelsHaveKeysOfTheirOwn) {
  SettingsWindow* window = showSettingsWindow(SettingsTab::general, services_);
  spinEvents();
  // A doubled ampersand is a literal one, so the key of the third tab is m and its title reads
  // "Memory & Disk".
  const QStringList tabs{"&General", "T&ools", "&Memory && Disk", "Fi&le Types"};
  for (int i = 0; i < window->tabs()->count(); ++i) EXPECT_EQ(window->tabs()->tabText(i), tabs.value(i));
  // Each label before a slider, a number field or a menu reaches it.
  const struct {
    SettingsTab tab;
    const char* label;
    const char* key;
  } cases[] = {
      {SettingsTab::general, "New archives are:", "defaultFormat"},
      {SettingsTab::general, "Compression:", "level"},
      {SettingsTab::memory, "Memory limit:", "memoryLimitMB"},
      {SettingsTab::memory, "Always keep at least", "minFreeDiskGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QLabel* found = nullptr;
    for (QLabel* l : page(window, c.tab)->findChildren<QLabel*>())
      if (accessKeys::plain(l->text()) == QLatin1String(c.label)) found = l;
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(accessKeys::keyOf(found->text()).isNull()) << found->text().toStdString();
    // Comparing with the widget found by preference key shows that the label leads to its own
    // control and not to a neighbour.
    EXPECT_EQ(found->buddy(), page(window, c.tab)->widgetFor(c.key));
  }
}

TEST_F(SettingsWindowTest, AltLOnEveryTabGoesToFileTypesAndChangesNothing) {
  Prefs& prefs = Prefs::shared();
  const QString file = prefs.defaults()->filePath();
  // Brings pending settings to the disk first, so that the comparison at the end sees just what
  // the window did.
  prefs.defaults()->flush();
  const QByteArray before = readFile(file);
  int heard = 0;
  const int observer = prefs.addObserver([&heard](const QString&) { ++heard; });
  SettingsWindow* window = showSettingsWindow(SettingsTab::general, services_);
  window->activateWindow();
  // Shortcuts work in the active window, so without this the key presses below would prove
  // nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 30000));
  for (SettingsTab tab : SettingsTab::all()) {
    SCOPED_TRACE(tab.rawValue().toStdString());
    window->showTab(tab);
    spinEvents();
    // L is the letter of "Fi&le Types". A control on the page with the same letter would compete
    // for the key press, and could change a setting.
    QTest::keyClick(window, Qt::Key_L, Qt::AltModifier);
    spinEvents();
    EXPECT_EQ(window->currentTab(), SettingsTab::fileTypes);
  }
  prefs.removeObserver(observer);
  EXPECT_EQ(heard, 0);
  prefs.defaults()->flush();
  EXPECT_EQ(readFile(file), before);
  EXPECT_TRUE(apps_->setCalls().isEmpty());
  EXPECT_TRUE(apps_->undoCalls().isEmpty());
}

TEST_F(SettingsWindowTest, CtrlTabMovesBetweenTabsFromAnywhereAndEscapeCloses) {
  SettingsWindow* window = showSettingsWindow(SettingsTab::general, services_);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 30000));
  // The focus on a check box of the page, not on the tab bar.
  QCheckBox* box = page(window, SettingsTab::general)->findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  box->setFocus();
  spinEvents();
  // Each step starts on the tab where the one before ended, so the order matters. The fourth step
  // wraps from the last tab to the first and the fifth wraps back.
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    SettingsTab tab;
  } steps[] = {
      {Qt::Key_Tab, Qt::ControlModifier, SettingsTab::tools},
      {Qt::Key_PageDown, Qt::ControlModifier, SettingsTab::memory},
      {Qt::Key_PageDown, Qt::ControlModifier, SettingsTab::fileTypes},
      {Qt::Key_Tab, Qt::ControlModifier, SettingsTab::general},
      {Qt::Key_PageUp, Qt::ControlModifier, SettingsTab::fileTypes},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, SettingsTab::memory},
  };
  for (const auto& s : steps) {
    // Looked up again for each step because changing the tab can move the focus. The window itself
    // gets the key when nothing has the focus.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(focus, Qt::Key(s.key), s.modifiers);
    spinEvents();
    EXPECT_EQ(window->currentTab(), s.tab) << s.key;
  }
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
  spinEvents();
  EXPECT_FALSE(window->isVisible());
}
