// Whether windows can be shown before Qt is asked, and the window log that
// tests and benchmarks read.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "ShellFixture.h"
#include "shell/AboutPanel.h"
#include "shell/AccessKeyLog.h"
#include "shell/AppDelegate.h"
#include "shell/DisplayCheck.h"
#include "shell/WindowLog.h"
#include "session/JobQueue.h"
#include "window/ProgressController.h"

namespace tarnwell {
namespace {

// The display values come in as arguments, so each row is judged without touching the environment.
// With no platform named, either display will do. A named platform needs its own: "xcb" with only
// "wayland-0" set still fails, and so does "wayland" with only ":0". "offscreen", "minimal" and
// "vnc:size=800x600" pass with neither.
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
    // A failing row must give one line with the program's name in front, so that it reads as a
    // single message on a terminal.
    if (!c.fine) {
      EXPECT_TRUE(line.startsWith("tarnwell: "));
      EXPECT_FALSE(line.contains('\n'));
    }
  }
  // The message names the display that the platform would have used: with both set, "wayland"
  // picks "wayland-1" over ":0", while an empty platform with only ":99" set names that one.
  EXPECT_EQ(DisplayCheck::cannotOpen("", ":99", ""),
            QStringLiteral("tarnwell: cannot open the display “:99”."));
  EXPECT_EQ(DisplayCheck::cannotOpen("wayland", ":0", "wayland-1"),
            QStringLiteral("tarnwell: cannot open the display “wayland-1”."));
}

TEST(WindowLog, WritesEachWindowsFirstShowOnce) {
  test::TempDir dir;
  const QString path = dir.file("windows.log");
  // The variable is set only around the install call and removed straight after, so no later test
  // starts a log by accident. The log therefore has to take its path during that call.
  qputenv("TARNWELL_WINDOW_LOG", QFile::encodeName(path));
  std::unique_ptr<WindowLog> log(WindowLog::installFromEnvironment(nullptr));
  qunsetenv("TARNWELL_WINDOW_LOG");
  ASSERT_NE(log, nullptr);
  QWidget window;
  // Tabs separate the fields of a log line, so the one in this title has to come out as a space.
  window.setWindowTitle(QStringLiteral("First\tWindow"));
  window.show();
  window.hide();
  window.show();
  // Neither a child widget nor a tooltip counts as a window here, so both leave the log alone. The
  // child is declared after its parent and so is destroyed first, which keeps the parent from
  // deleting an object on the stack.
  QWidget child(&window);
  child.show();
  QWidget tool(nullptr, Qt::ToolTip);
  tool.show();
  // There is no wait before this read: the line has to be in the file by the time show() returns.
  // The second show() of the same window adds nothing.
  EXPECT_EQ(test::readFile(path), QByteArray("shown\tFirst Window\n"));
}

TEST(WindowLog, WritesTheJobsRunningAfterEachChangeAndNeverNoneBetweenAJobAndTheOneItStarts) {
  test::TempDir dir;
  const QString path = dir.file("windows.log");
  qputenv("TARNWELL_WINDOW_LOG", QFile::encodeName(path));
  std::unique_ptr<WindowLog> log(WindowLog::installFromEnvironment(nullptr));
  qunsetenv("TARNWELL_WINDOW_LOG");
  ASSERT_NE(log, nullptr);
  JobQueue queue;
  // Both callbacks hold this flag and the queue by reference, so the test must not leave its scope
  // normally before the second job has ended.
  bool done = false;
  // A job whose completion starts the next; then that one ends.
  ProgressController::start(queue, QStringLiteral("First"), nullptr, [](Job&) {}, [&](const JobError&) {
    ProgressController::start(queue, QStringLiteral("Second"), nullptr, [](Job&) {},
                              [&](const JobError&) { done = true; });
  });
  // The flag alone is not enough, since the last count may be written after the callback has run.
  // Waiting for the closing "jobs 0" line as well makes the comparison below see the finished
  // file.
  ASSERT_TRUE(test::waitFor([&] { return done && test::readFile(path).endsWith("jobs\t0\n"); }));
  // Two starts and two ends make four changes and so four lines. The middle ones stay at 1: a 0
  // there would tell a reader of the log that work was over while the second job was still to
  // come.
  EXPECT_EQ(test::readFile(path), QByteArray("jobs\t1\njobs\t1\njobs\t1\njobs\t0\n"));
}

// A line holds "keys", the place and then letter=label pairs, split by tabs; "-" stands for a
// label without a letter. A new line is expected when the window, its tab or a menu is shown, so
// the checks look at the last line only.
TEST(AccessKeyLog, WritesTheLettersOfEachWindowTabAndMenuAsShown) {
  test::TempDir dir;
  const QString path = dir.file("keys.log");
  qputenv("TARNWELL_KEYS_LOG", QFile::encodeName(path));
  std::unique_ptr<AccessKeyLog> log(AccessKeyLog::installFromEnvironment(nullptr));
  qunsetenv("TARNWELL_KEYS_LOG");
  ASSERT_NE(log, nullptr);

  // A window with a button, a labelled field, a hidden button and a tool
  // button; then its second tab; then a menu.
  QWidget window;
  window.setWindowTitle(QStringLiteral("Keys"));
  auto* layout = new QVBoxLayout(&window);
  auto* tabs = new QTabWidget(&window);
  layout->addWidget(tabs);
  auto* first = new QWidget;
  auto* firstLayout = new QVBoxLayout(first);
  firstLayout->addWidget(new QPushButton(QStringLiteral("&Save"), first));
  auto* name = new QLabel(QStringLiteral("&Name:"), first);
  auto* field = new QLineEdit(first);
  // A QLabel treats "&" as an access key only when it has a buddy, so "n=Name:" in the expected
  // line depends on this call.
  name->setBuddy(field);
  firstLayout->addWidget(name);
  firstLayout->addWidget(field);
  auto* hidden = new QPushButton(QStringLiteral("&Hidden"), first);
  firstLayout->addWidget(hidden);
  // Hiding it explicitly keeps it hidden when the window is shown later. Its letter must then be
  // missing from the log.
  hidden->hide();
  firstLayout->addWidget(new QToolButton(first));
  firstLayout->addWidget(new QPushButton(QStringLiteral("Plain"), first));
  tabs->addTab(first, QStringLiteral("&One"));
  auto* second = new QWidget;
  (new QVBoxLayout(second))->addWidget(new QPushButton(QStringLiteral("&Go"), second));
  tabs->addTab(second, QStringLiteral("T&wo"));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Runs pending events first, then reads the whole file again. The file ends in a newline, so the
  // split leaves an empty last piece, which is dropped.
  auto lines = [&] {
    QCoreApplication::processEvents();
    QStringList found;
    for (const QByteArray& line : test::readFile(path).split('\n'))
      if (!line.isEmpty()) found << QString::fromUtf8(line);
    return found;
  };
  // This must be an ASSERT: constLast() below may not be called on an empty list.
  ASSERT_TRUE(test::waitFor([&] { return !lines().isEmpty(); }));
  // The order is by kind, not by layout: tabs, then buttons, then labelled fields, so "Name:"
  // follows "Plain" although it sits above it. The hidden button and the tool button without text
  // have no entry.
  EXPECT_EQ(lines().constLast(), "keys\tKeys ▸ One\to=One\tw=Two\ts=Save\t-=Plain\tn=Name:");
  // Both tab letters stay in the line, since the tab bar is still visible, while the letters of
  // the first page give way to those of the second.
  tabs->setCurrentIndex(1);
  ASSERT_TRUE(test::waitFor([&] { return lines().constLast().startsWith("keys\tKeys ▸ Two"); }));
  EXPECT_EQ(lines().constLast(), "keys\tKeys ▸ Two\to=One\tw=Two\tg=Go");

  QMenu menu(QStringLiteral("&Edit"), &window);
  menu.addAction(QStringLiteral("&Copy"));
  menu.addSeparator();
  // In a menu text, what follows the tab is the shortcut column and not the label, so the entry is
  // logged as plain "Paste" with no letter. The separator gives no entry.
  menu.addAction(QStringLiteral("Paste\tCtrl+V"));
  // popup() returns at once, where exec() would block the test until the menu closed.
  menu.popup(window.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(test::waitFor([&] { return lines().constLast().startsWith("keys\tKeys ▸ menu"); }));
  EXPECT_EQ(lines().constLast(), "keys\tKeys ▸ menu Edit\tc=Copy\t-=Paste");
  menu.close();
}

TEST(AboutPanel, ShowsTheVersionLinesAndTheCredits) {
  AboutPanel plain({});
  EXPECT_EQ(plain.nameLabel()->text(), AboutPanel::nameLine());
  EXPECT_EQ(AboutPanel::nameLine(), QStringLiteral("Tarnwell"));
  EXPECT_EQ(AboutPanel::versionLine(), QStringLiteral("1.0.0 (build 1)"));
  // Empty credits make no text view at all, so callers have to check credits() for null.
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
    // Lets the layout settle; sizes read before that would not be the final ones.
    QCoreApplication::processEvents();
    auto* buttons = panel.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    ASSERT_TRUE(close);
    // QRect::bottom() is top + height - 1, so this is one more than the real gap: a box at 250
    // with height 30 in a panel of 300 gives 300 - 279 = 21 for 20 free pixels.
    const int below = panel.height() - buttons->geometry().bottom();
    EXPECT_LE(below, 40) << "empty room under the button";
    // The cap matters for the 80 paragraphs: the panel may not grow with them.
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
      // This case closes the panel by its access key, the others by a click. The panel is hidden
      // afterwards, so the loop moves on without looking for the button again.
      QTest::keyClick(&panel, Qt::Key_C, Qt::AltModifier);
      EXPECT_TRUE(test::waitFor([&] { return !panel.isVisible(); })) << "Alt+C did not close it";
      continue;
    }
    close->click();
    EXPECT_FALSE(panel.isVisible());
  }
}

class About : public test::ShellTest {};

TEST_F(About, IsOnePanelKeptForTheRun) {
  // Destroys the fixture's delegate before the new one is built. Assigning over it would have both
  // alive for a moment, as make_unique runs first.
  app.reset();
  ShellHooks hooks;
  hooks.creditsText = [] { return QStringLiteral("<p>With thanks</p>"); };
  app = std::make_unique<AppDelegate>(hooks);
  AboutPanel* first = app->showAbout();
  first->close();
  // Closing must only hide the panel. The pointer is compared and used again after close(), so a
  // panel that deleted itself would break this test.
  EXPECT_EQ(app->showAbout(), first);
  EXPECT_TRUE(first->isVisible());
  ASSERT_NE(first->credits(), nullptr);
  test::shoot(first, "about-panel");
}

}  // namespace
}  // namespace tarnwell
