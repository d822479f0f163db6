#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "settings/PageView.h"
#include "settings/SettingsWindow.h"
#include "settings/ToolsPage.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

class SettingsWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetSettings();
    apps_ = std::make_shared<ScriptedDefaultApps>();
    apps_->setApps(QStringLiteral("application/zip"), {QStringLiteral("other-archiver.desktop")},
                   QStringLiteral("other-archiver.desktop"));
    apps_->setName(QStringLiteral("other-archiver.desktop"), QStringLiteral("Other Archiver"));
    DefaultApps::install(apps_);
    services_ = std::make_shared<ScriptedServices>();
  }
  void TearDown() override {
    if (SettingsWindow* window = settingsWindow()) delete window;
    DefaultApps::install(nullptr);
  }

  static QList<QWidget*> visibleSettingsWindows() {
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QStringLiteral("Tarnwell Settings")) found << w;
    return found;
  }

  static PageView* page(SettingsWindow* window, SettingsTab tab) {
    return qobject_cast<PageView*>(window->tabs()->widget(int(tab)));
  }

  std::shared_ptr<ScriptedDefaultApps> apps_;
  std::shared_ptr<ScriptedServices> services_;
};

}  // namespace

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
  EXPECT_LT(second->minimumSize().height(), second->maximumSize().height()) << "resizable";
  EXPECT_EQ(second->currentTab(), SettingsTab::tools);
  EXPECT_EQ(settingsWindow(), second);
  ASSERT_EQ(services_->menuBars.size(), 2);
  EXPECT_EQ(services_->menuBars.last(), second);

  QStringList labels;
  for (int i = 0; i < second->tabs()->count(); ++i) labels << second->tabs()->tabText(i).replace("&&", "&");
  EXPECT_EQ(labels, (QStringList{"General", "Tools", "Memory & Disk", "File Types"}));
}

TEST_F(SettingsWindowTest, ShowingEveryPageWritesNothingAndShowsStoredValuesClamped) {
  Prefs& prefs = Prefs::shared();
  prefs.setLevel(42);
  prefs.setMemoryLimitMB(-5);
  prefs.setMinFreeDiskGB(5000);
  const QString file = prefs.defaults()->filePath();
  const QByteArray before = readFile(file);
  int heard = 0;
  const int observer = prefs.addObserver([&heard](const QString&) { ++heard; });

  SettingsWindow* window = showSettingsWindow(SettingsTab::general, services_);
  for (SettingsTab tab : SettingsTab::all()) {
    window->showTab(tab);
    spinEvents();
  }
  ASSERT_TRUE(spinUntil([&] { return window->tools().snapshot() != nullptr; }));
  spinEvents();
  prefs.removeObserver(observer);

  EXPECT_EQ(heard, 0);
  EXPECT_EQ(readFile(file), before);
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
  first->close();
  EXPECT_EQ(Prefs::shared().defaults()->string(SettingsWindow::sizeKey()), QStringLiteral("900x700"));
  SettingsWindow* second = showSettingsWindow(SettingsTab::memory, services_);
  spinEvents();
  EXPECT_EQ(second->size(), QSize(900, 700));
  second->close();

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
    auto* area = page(window, tab)->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(area && area->widget());
    int lastBottom = 0;
    for (QWidget* control : area->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (control->isVisible()) lastBottom = std::max(lastBottom, control->geometry().bottom());
    const int viewport = area->viewport()->height();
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
  const QString folder = qEnvironmentVariable("TARNWELL_SETTINGS_SHOTS");
  for (SettingsTab tab : SettingsTab::all()) {
    window->showTab(tab);
    spinEvents();
    const QPixmap picture = window->grab();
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
