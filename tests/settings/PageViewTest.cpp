/*
 * Puts settings pages into a PageView and works the real widgets with clicks, keys and wheel
 * events, to check that widgets, page and preferences stay in step. A user's action goes from the
 * widget through the page into the preferences at once. A change made elsewhere is looked for in
 * the widgets after spinEvents has let the view catch up. An observer logs the stored keys in
 * heard_, which tests clear before a step to see what that step alone stored.
 */
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QApplication>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>
#include <QTest>

#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "settings/FileTypesPage.h"
#include "settings/GeneralPage.h"
#include "settings/MemoryPage.h"
#include "settings/PageView.h"
#include "window/AccessKeys.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

class PageViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetSettings();
    services_ = std::make_shared<ScriptedServices>();
    page_ = std::make_unique<GeneralPage>(Prefs::shared(), services_);
    // The view is given a plain pointer to the page, so the page must live longer; TearDown
    // therefore resets the view first.
    view_ = std::make_unique<PageView>(page_.get());
    view_->resize(700, 500);
    view_->show();
    spinEvents();
    // Added after the view is built and shown, so heard_ starts without anything that setting up
    // may have stored.
    observer_ = Prefs::shared().addObserver([this](const QString& key) { heard_ << key; });
  }
  void TearDown() override {
    // The observer's lambda holds a pointer to this fixture while Prefs::shared() lives on, so a
    // later change would call into a destroyed object if it stayed registered.
    Prefs::shared().removeObserver(observer_);
    view_.reset();
    page_.reset();
    resetSettings();
  }

  // What a control shows: its value as text.
  static QString shown(QWidget* w) {
    if (auto* box = qobject_cast<QCheckBox*>(w)) return box->isChecked() ? "on" : "off";
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    if (auto* slider = qobject_cast<QSlider*>(w)) return QString::number(slider->value());
    if (auto* field = qobject_cast<QSpinBox*>(w)) return QString::number(field->value());
    // Other widgets give an empty text. Callers pass only the four kinds above, since two empty
    // texts would compare as equal.
    return {};
  }

  std::shared_ptr<ScriptedServices> services_;
  std::unique_ptr<GeneralPage> page_;
  std::unique_ptr<PageView> view_;
  int observer_ = 0;
  // Keys in the order they were heard, repeats included, so two stores of one key give two
  // entries.
  QStringList heard_;
};

}  // namespace

TEST_F(PageViewTest, UserActionsStoreAndOtherChangesOnlyShow) {
  auto* backup = qobject_cast<QCheckBox*>(view_->widgetFor("keepBackup"));
  ASSERT_TRUE(backup);
  // Clicks near the left edge, on the box itself. The middle of a wide row could lie beyond the
  // indicator and its text, where a check box takes no click.
  QTest::mouseClick(backup, Qt::LeftButton, {}, QPoint(8, backup->height() / 2));
  EXPECT_TRUE(Prefs::shared().keepBackup());
  EXPECT_EQ(heard_, QStringList{"keepBackup"});

  // Changed elsewhere (the menu, another window): the same box follows.
  Prefs::shared().setKeepBackup(false);
  heard_.clear();
  spinEvents();
  // The view updates the existing widget instead of making a new one, so a pointer taken earlier
  // still shows the current state.
  EXPECT_EQ(view_->widgetFor("keepBackup"), backup);
  EXPECT_FALSE(backup->isChecked());
  Prefs::shared().setLevel(2);
  // setLevel has already reported its own key by now, so anything heard from here on would come
  // from the view storing what it merely shows.
  heard_.clear();
  spinEvents();
  auto* slider = qobject_cast<QSlider*>(view_->widgetFor("level"));
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->value(), 2);
  EXPECT_TRUE(heard_.isEmpty()) << "showing a value stores nothing";

  // The slider stores each step the user moves it by.
  slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // From the 2 set above, two single steps lead to 4.
  EXPECT_EQ(Prefs::shared().level(), 4);
  EXPECT_EQ(heard_, (QStringList{"level", "level"}));

  auto* format = qobject_cast<QComboBox*>(view_->widgetFor("defaultFormat"));
  ASSERT_TRUE(format);
  EXPECT_EQ(format->currentText(), "ZIP");
  format->setFocus();
  // Down on a closed combo box moves to the next item without opening the list, here from ZIP to
  // 7z.
  QTest::keyClick(format, Qt::Key_Down);
  EXPECT_EQ(Prefs::shared().defaultFormat(), ArchiveFormat::sevenZip);
}

TEST_F(PageViewTest, ARefusedChangeSpringsBack) {
  // Declared before the page whose FileTypes works on it, so it is destroyed last.
  ScriptedDefaultApps apps;
  apps.setApps("application/zip", {"a.desktop"}, QStringLiteral("a.desktop"));
  apps.setInstalled("com.orbelinworks.tarnwell.desktop", true);
  FileTypesPage page(new FileTypes(apps, "com.orbelinworks.tarnwell.desktop", {}));
  PageView view(&page);
  view.show();
  page.toggle("type.zip", true);
  // The change is still running when toggle returns. The click must fall within that time, so the
  // busy state is asserted both before and after it.
  ASSERT_TRUE(page.types().isBusy());
  auto* box = qobject_cast<QCheckBox*>(view.widgetFor("type.7z"));
  ASSERT_TRUE(box);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  ASSERT_TRUE(page.types().isBusy());
  EXPECT_FALSE(qobject_cast<QCheckBox*>(view.widgetFor("type.7z"))->isChecked())
      << "the click while busy was not taken";
  // The page redraws from a queued call after the change ends.
  ASSERT_TRUE(spinUntil([&] {
    return !page.types().isBusy() && qobject_cast<QCheckBox*>(view.widgetFor("type.zip"))->isChecked();
  }));
  // The refused click must not be made up for once the page is idle again.
  EXPECT_FALSE(qobject_cast<QCheckBox*>(view.widgetFor("type.7z"))->isChecked());
}

// A symbol's picture sits right in front of its text however wide the row is; the text takes the
// room that is left, so a headline does not drift to the far side of the page.
TEST_F(PageViewTest, ASymbolStaysInFrontOfItsTextInAWideRow) {
  const QString theme = QIcon::themeName();
  const QStringList paths = QIcon::themeSearchPaths();
  // The icon theme belongs to the whole process. The guard puts it back on every way out,
  // including the skip below and a failed ASSERT, which both return early.
  const auto restore = qScopeGuard([&] {
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
  });
  QIcon::setThemeSearchPaths(paths + QStringList{QStringLiteral("/usr/share/icons")});
  QIcon::setThemeName(QStringLiteral("Adwaita"));
  if (QIcon::fromTheme(QStringLiteral("input-mouse")).availableSizes().isEmpty() ||
      QIcon::fromTheme(QStringLiteral("folder-new")).availableSizes().isEmpty())
    GTEST_SKIP() << "the Adwaita icon theme is not installed";
  ScriptedDefaultApps apps;
  apps.setApps("application/zip", {"a.desktop"}, QStringLiteral("a.desktop"));
  FileTypesPage types(new FileTypes(apps, "com.orbelinworks.tarnwell.desktop", {}));
  PageView typesView(&types);
  GeneralPage general(Prefs::shared(), services_);
  PageView generalView(&general);
  const struct {
    PageView* view;
    QString text;
  } cases[] = {
      {&typesView, QStringLiteral("Open these archives with Tarnwell when they are double-clicked")},
      {&generalView, QStringLiteral("Extract All puts things in a folder named after the archive:")},
  };
  for (const auto& c : cases) {
    c.view->resize(900, 600);
    c.view->show();
    spinEvents();
    QLabel* text = nullptr;
    for (QLabel* label : c.view->findChildren<QLabel*>())
      if (accessKeys::plain(label->text()) == c.text) text = label;
    ASSERT_TRUE(text) << c.text.toStdString();
    QLabel* picture = nullptr;
    // Searches only the direct children of the text's own parent, so a picture elsewhere on the
    // page is not taken for this one.
    for (QLabel* label : text->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (!label->pixmap().isNull()) picture = label;
    ASSERT_TRUE(picture) << c.text.toStdString();
    // Measures from where the picture's pixels end, not from the label's right edge: a label
    // stretched with the row would touch the text and hide the distance. A picture 24 wide at left
    // 10 ends at 34, so text at 40 gives a gap of 6.
    const int drawnRight =
        picture->geometry().left() + int(picture->pixmap().deviceIndependentSize().width());
    const int gap = text->geometry().left() - drawnRight;
    EXPECT_LE(gap, 12) << c.text.toStdString();
    EXPECT_LE(picture->width(), picture->pixmap().deviceIndependentSize().width() + 4)
        << c.text.toStdString();
  }
}

// The wheel over a control that does not have the keyboard focus scrolls the page and changes
// nothing; once the control has the focus, its own keys still change it.
TEST_F(PageViewTest, TheWheelScrollsPastUnfocusedControls) {
  MemoryPage memory(Prefs::shared(), services_);
  PageView memoryView(&memory);
  // One control of each kind, with a key that changes its value once it has the focus.
  const struct {
    PageView* view;
    const char* key;
    Qt::Key key1;
  } cases[] = {
      {view_.get(), "zipEncryption", Qt::Key_Down},  // picker
      {view_.get(), "level", Qt::Key_Right},         // slider
      {view_.get(), "encryptNames", Qt::Key_Space},  // toggle
      {&memoryView, "memoryLimitMB", Qt::Key_Up},    // number field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    c.view->resize(640, 180);  // short enough to scroll
    c.view->show();
    spinEvents();
    QScrollArea* page = c.view->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(page);
    QWidget* control = c.view->widgetFor(c.key);
    ASSERT_TRUE(control);
    page->ensureWidgetVisible(control);
    spinEvents();
    QScrollBar* bar = page->verticalScrollBar();
    // With no room to scroll, the wheel could not move the page and the checks below would say
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    // Both the raw stored value and the shown text are kept, so a change in just one of them is
    // noticed too.
    const QJsonValue stored = Prefs::shared().defaults()->object(c.key);
    const QString shownBefore = PageViewTest::shown(control);
    heard_.clear();

    // 120 is one notch of a common wheel; negative values scroll down. At the bottom another notch
    // down could not move the bar, so the loop ends there.
    for (const int notch : {-120, -120, 120}) {
      const int scrolledBefore = bar->value();
      const QPoint at = control->rect().center();
      QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, notch), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      // Goes straight to the control, wherever the pointer is. QApplication offers a wheel event
      // that a widget ignores to its parents, which include the scroll area.
      QApplication::sendEvent(control, &wheel);
      spinEvents();
      EXPECT_NE(bar->value(), scrolledBefore) << "the page scrolled, notch " << notch;
      if (bar->value() == bar->maximum()) break;
    }
    EXPECT_FALSE(control->hasFocus()) << "the wheel does not take the focus";
    EXPECT_TRUE(heard_.isEmpty()) << heard_.join(' ').toStdString();
    EXPECT_EQ(PageViewTest::shown(control), shownBefore);
    EXPECT_EQ(Prefs::shared().defaults()->object(c.key), stored);

    control->setFocus();
    QTest::keyClick(control, c.key1);
    spinEvents();
    // heard_ was still empty after the wheel, so a single entry means that this one key press
    // stored once.
    EXPECT_EQ(heard_, QStringList{QString::fromLatin1(c.key)}) << "its keys still work";
    c.view->hide();
  }
}
