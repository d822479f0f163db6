// Whether windows can be shown before Qt is asked, and the window log that
// tests and benchmarks read.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QWidget>

#include "ShellFixture.h"
#include "shell/AboutPanel.h"
#include "shell/AppDelegate.h"
#include "shell/DisplayCheck.h"
#include "shell/WindowLog.h"

namespace tarnwell {
namespace {

TEST(DisplayCheck, NamesTheMissingDisplayForThePlatformAsked) {
  struct Case {
    const char* platform;
    const char* display;
    const char* wayland;
    bool fine;
  };
  const Case cases[] = {
      {"", ":0", "", true},
      {"", "", "wayland-0", true},
      {"", "", "", false},
      {"xcb", "", "wayland-0", false},
      {"xcb", ":1", "", true},
      {"wayland", ":0", "", false},
      {"wayland-egl", "", "w", true},
      {"offscreen", "", "", true},
      {"minimal", "", "", true},
      {"xcb;wayland", "", "", false},
      {"vnc:size=800x600", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + "|" + c.display + "|" + c.wayland);
    const QString line = DisplayCheck::problem(c.platform, c.display, c.wayland);
    EXPECT_EQ(line.isEmpty(), c.fine) << line.toStdString();
    if (!c.fine) {
      EXPECT_TRUE(line.startsWith("tarnwell: "));
      EXPECT_FALSE(line.contains('\n'));
    }
  }
  EXPECT_EQ(DisplayCheck::cannotOpen("", ":99", ""),
            QStringLiteral("tarnwell: cannot open the display “:99”."));
  EXPECT_EQ(DisplayCheck::cannotOpen("wayland", ":0", "wayland-1"),
            QStringLiteral("tarnwell: cannot open the display “wayland-1”."));
}

TEST(WindowLog, WritesEachWindowsFirstShowOnce) {
  test::TempDir dir;
  const QString path = dir.file("windows.log");
  qputenv("TARNWELL_WINDOW_LOG", QFile::encodeName(path));
  std::unique_ptr<WindowLog> log(WindowLog::installFromEnvironment(nullptr));
  qunsetenv("TARNWELL_WINDOW_LOG");
  ASSERT_NE(log, nullptr);
  QWidget window;
  window.setWindowTitle(QStringLiteral("First\tWindow"));
  window.show();
  window.hide();
  window.show();
  QWidget child(&window);
  child.show();
  QWidget tool(nullptr, Qt::ToolTip);
  tool.show();
  EXPECT_EQ(test::readFile(path), QByteArray("shown\tFirst Window\n"));
}

TEST(AboutPanel, ShowsTheVersionLinesAndTheCredits) {
  AboutPanel plain({});
  EXPECT_EQ(plain.nameLabel()->text(), AboutPanel::nameLine());
  EXPECT_EQ(AboutPanel::nameLine(), QStringLiteral("Tarnwell"));
  EXPECT_EQ(AboutPanel::versionLine(), QStringLiteral("1.0.0 (build 1)"));
  EXPECT_EQ(plain.credits(), nullptr);
  AboutPanel withCredits(QStringLiteral("<p>libarchive by its authors</p>"));
  ASSERT_NE(withCredits.credits(), nullptr);
  EXPECT_TRUE(withCredits.credits()->toPlainText().contains("libarchive by its authors"));
}

// The panel is as tall as what it holds, which ends with a Close button.
TEST(AboutPanel, FitsItsContentAndClosesWithItsButton) {
  const struct {
    const char* name;
    QString credits;
  } cases[] = {
      {"no credits", {}},
      {"short credits", QStringLiteral("<p>libarchive by its authors</p>")},
      {"long credits", QStringLiteral("<p>A line of thanks</p>").repeated(80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AboutPanel panel(c.credits);
    panel.show();
    QCoreApplication::processEvents();
    auto* buttons = panel.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    ASSERT_TRUE(close);
    const int below = panel.height() - buttons->geometry().bottom();
    EXPECT_LE(below, 40) << "empty room under the button";
    EXPECT_LE(panel.height(), 620);
    if (panel.credits()) {
      // The credits take no more room than their text.
      const qreal text = panel.credits()->document()->size().height();
      EXPECT_LE(panel.credits()->height(), std::max<qreal>(text + 12, 0))
          << panel.credits()->minimumHeight() << " " << panel.credits()->maximumHeight() << " "
          << panel.credits()->document()->documentMargin();
    }
    EXPECT_EQ(close->text(), QStringLiteral("&Close"));
    if (c.credits.isEmpty()) {
      QTest::keyClick(&panel, Qt::Key_C, Qt::AltModifier);
      EXPECT_TRUE(test::waitFor([&] { return !panel.isVisible(); }, 5000)) << "Alt+C did not close it";
      continue;
    }
    close->click();
    EXPECT_FALSE(panel.isVisible());
  }
}

class About : public test::ShellTest {};

TEST_F(About, IsOnePanelKeptForTheRun) {
  app.reset();
  ShellHooks hooks;
  hooks.creditsText = [] { return QStringLiteral("<p>With thanks</p>"); };
  app = std::make_unique<AppDelegate>(hooks);
  AboutPanel* first = app->showAbout();
  first->close();
  EXPECT_EQ(app->showAbout(), first);
  EXPECT_TRUE(first->isVisible());
  ASSERT_NE(first->credits(), nullptr);
  test::shoot(first, "about-panel");
}

}  // namespace
}  // namespace tarnwell
