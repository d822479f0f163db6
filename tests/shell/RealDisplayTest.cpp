// The program on a real X server (xvfb-run), driven by xdotool as a user
// would: an archive's rows on screen, a folder entered by Ctrl+Down and left
// by Ctrl+Up, a second launch opening in the same process, and Ctrl+Q
// quitting with no temporary files left.
#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include "ShellFixture.h"
#include "model/WorkFolders.h"

namespace tarnwell {
namespace {

using test::TarnwellProcess;
using test::waitFor;

// A private X server for the test: xvfb-run holding a shell that reports
// the display and its authority file, then sleeps until it is ended.
class XServer {
public:
  explicit XServer(const QString& folder) : info_(folder + "/x-server.txt") {
    QStringList args{
        "-a",
        "-s",
        "-screen 0 1280x900x24",
        "sh",
        "-c",
        "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" $$ > \"$0.part\" && mv \"$0.part\" \"$0\" "
        "&& exec sleep 600",
        info_};
    process_.start(QStringLiteral("xvfb-run"), args);
  }
  ~XServer() {
    if (holder_ > 0) ::kill(pid_t(holder_), SIGTERM);
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool ready() {
    if (!waitFor([&] { return QFileInfo::exists(info_) || process_.state() == QProcess::NotRunning; }, 30000))
      return false;
    const QList<QByteArray> lines = test::readFile(info_).split('\n');
    if (lines.size() < 3) return false;
    display = QString::fromLocal8Bit(lines[0]);
    authority = QString::fromLocal8Bit(lines[1]);
    holder_ = lines[2].toLongLong();
    return !display.isEmpty();
  }
  QMap<QString, std::optional<QString>> environment() const {
    return {{"QT_QPA_PLATFORM", QStringLiteral("xcb")},
            {"DISPLAY", display},
            {"XAUTHORITY", authority},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }
  // Runs xdotool with the arguments; its output, or none when it failed.
  std::optional<QString> xdotool(const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("XAUTHORITY", authority);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  // The X window whose name is exactly `title` (waiting for it to appear).
  QString window(const QString& title) const {
    QString found;
    waitFor(
        [&] {
          const auto out =
              xdotool({"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"});
          if (out && !out->isEmpty()) found = out->split('\n').constFirst();
          return !found.isEmpty();
        },
        20000);
    return found;
  }
  // What the window shows.
  QImage grab(const QString& window, const QString& png) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("XAUTHORITY", authority);
    env.insert("QT_QPA_PLATFORM", "xcb");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TARNWELL_XGRAB_PROGRAM), {window, png});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QImage(png);
  }
  // Gives the window the keyboard and waits until it has it.
  bool focus(const QString& window) const {
    auto focused = [&] { return xdotool({"getwindowfocus"}).value_or(QString()) == window; };
    if (focused()) return true;
    xdotool({"windowfocus", window});
    return waitFor(focused, 10000);
  }
  // Grabs until two grabs in a row agree (the window has finished drawing).
  QImage settled(const QString& window, const QString& png) const {
    QImage last = grab(window, png);
    for (int i = 0; i < 50; ++i) {
      QThread::msleep(100);
      QImage next = grab(window, png);
      if (!next.isNull() && next == last) return next;
      last = next;
    }
    return last;
  }

  QString display;
  QString authority;

private:
  QString info_;
  qint64 holder_ = 0;
  QProcess process_;
};

int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  return int(colours.size());
}

TEST(RealDisplay, ShowsAnArchiveGoesInAndOutOpensASecondInTheSameProcessAndQuits) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty() ||
      QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs xvfb-run and xdotool (scripts/install-deps installs them)";
  test::TempDir dir;
  test::writeFile(dir.file("stage-a/docs/inside.txt"), "inside");
  test::writeFile(dir.file("stage-a/zeta.txt"), "zeta");
  test::runTool("/usr/bin/zip", {"-q", "-r", dir.file("a.zip"), "docs", "zeta.txt"}, dir.file("stage-a"));
  test::writeFile(dir.file("stage-b/b.txt"), "b");
  test::runTool("/usr/bin/zip", {"-q", dir.file("b.zip"), "b.txt"}, dir.file("stage-b"));

  XServer x(dir.path());
  ASSERT_TRUE(x.ready()) << "xvfb-run did not start an X server";
  const QString shots = qEnvironmentVariable("TARNWELL_SHOTS", dir.file("shots"));
  QDir().mkpath(shots);

  TarnwellProcess app(dir.file("app.log"));
  app.environment = x.environment();
  app.start({dir.file("a.zip")});
  ASSERT_TRUE(app.waitForShown("a.zip — ZIP")) << app.standardError().toStdString();
  const QString window = x.window("a.zip — ZIP");
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(x.focus(window));
  const QImage opened = x.settled(window, shots + "/x-a-opened.png");

  // The first row (the folder) selected by the keyboard.
  x.xdotool({"key", "--clearmodifiers", "Down", "Up"});
  const QImage atTop = x.settled(window, shots + "/x-a-top.png");
  ASSERT_FALSE(atTop.isNull());
  EXPECT_GT(atTop.width(), 400);
  EXPECT_GT(distinctColours(atTop), 20) << "the window shows its rows";

  // Into the folder and out again: the same path bar and rows (the toolbar
  // differs: Back is on now), the folder selected again.
  auto belowToolbar = [](const QImage& image) {
    return image.copy(0, image.height() / 7, image.width(), image.height() * 6 / 7 - 30);
  };
  x.xdotool({"key", "--clearmodifiers", "ctrl+Down"});
  const QImage inside = x.settled(window, shots + "/x-a-docs.png");
  EXPECT_NE(belowToolbar(inside), belowToolbar(atTop)) << "Ctrl+Down went into the folder";
  x.xdotool({"key", "--clearmodifiers", "ctrl+Up"});
  const QImage back = x.settled(window, shots + "/x-a-back.png");
  EXPECT_EQ(belowToolbar(back), belowToolbar(atTop))
      << "Ctrl+Up came back to the top, with the folder selected";

  // A second launch opens its archive in the first process.
  TarnwellProcess second(dir.file("second.log"));
  second.environment = x.environment();
  EXPECT_EQ(second.run({dir.file("b.zip")}), 0) << second.standardError().toStdString();
  ASSERT_TRUE(app.waitForShown("b.zip — ZIP"));
  const QString other = x.window("b.zip — ZIP");
  EXPECT_FALSE(other.isEmpty());
  EXPECT_EQ(x.xdotool({"getwindowpid", other}).value_or("?"), QString::number(app.pid()));
  x.settled(other, shots + "/x-b.png");

  // Ctrl+Q: the whole application ends, and its temporary files with it.
  ASSERT_TRUE(QFileInfo(systemTempRoot()).isDir()) << "the open archives have work folders";
  ASSERT_TRUE(x.focus(other));
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  ASSERT_TRUE(app.waitForExit(20000));
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(systemTempRoot()));
}

}  // namespace
}  // namespace tarnwell
