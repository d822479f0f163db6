// The program on a real X server (xvfb-run), driven by xdotool as a user
// would: an archive's rows on screen, a folder entered by Ctrl+Down and left
// by Ctrl+Up, a second launch opening in the same process, Ctrl+Q quitting
// with no temporary files left, a row dragged onto a folder row, and a
// folder typed into the Add Files chooser, and an opened file followed
// through a rename and offered back after its entry was deleted.
#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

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
  // Grabs until two grabs in a row agree (the window has finished drawing
  // what it was shown to have, or what a grab saw change).
  QImage settled(const QString& window, const QString& png) const {
    QImage last = grab(window, png);
    QImage next;
    waitFor(
        [&] {
          next = grab(window, png);
          if (!next.isNull() && next == last) return true;
          last = next;
          return false;
        },
        30000);
    return next;
  }
  // Grabs until the part `part` picks of the window is no longer `before`
  // (a key has been handled), then until the window has finished drawing.
  template <typename Part>
  QImage changed(const QString& window, const QString& png, const QImage& before, Part part) const {
    waitFor(
        [&] {
          const QImage now = grab(window, png);
          return !now.isNull() && part(now) != part(before);
        },
        30000);
    return settled(window, png);
  }
  // Grabs until the part `part` picks of the window is `expected`, then
  // until the window has finished drawing.
  template <typename Part>
  QImage became(const QString& window, const QString& png, const QImage& expected, Part part) const {
    waitFor(
        [&] {
          const QImage now = grab(window, png);
          return !now.isNull() && part(now) == part(expected);
        },
        30000);
    return settled(window, png);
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

  // The first row (the folder) selected by the keyboard: the last row,
  // then the first.
  auto whole = [](const QImage& image) { return image; };
  x.xdotool({"key", "--clearmodifiers", "End"});
  const QImage atEnd = x.changed(window, shots + "/x-a-end.png", opened, whole);
  x.xdotool({"key", "--clearmodifiers", "Home"});
  const QImage atTop = x.changed(window, shots + "/x-a-top.png", atEnd, whole);
  ASSERT_FALSE(atTop.isNull());
  EXPECT_GT(atTop.width(), 400);
  EXPECT_GT(distinctColours(atTop), 20) << "the window shows its rows";

  // Into the folder and out again: the same path bar and rows (the toolbar
  // differs: Back is on now), the folder selected again.
  auto belowToolbar = [](const QImage& image) {
    return image.copy(0, image.height() / 7, image.width(), image.height() * 6 / 7 - 30);
  };
  x.xdotool({"key", "--clearmodifiers", "ctrl+Down"});
  const QImage inside = x.changed(window, shots + "/x-a-docs.png", atTop, belowToolbar);
  EXPECT_NE(belowToolbar(inside), belowToolbar(atTop)) << "Ctrl+Down went into the folder";
  x.xdotool({"key", "--clearmodifiers", "ctrl+Up"});
  const QImage back = x.became(window, shots + "/x-a-back.png", atTop, belowToolbar);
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

// The names in a ZIP, as unzip lists them.
QStringList zipNames(const QString& zip) {
  QProcess p;
  p.start(QStringLiteral("unzip"), {"-Z1", zip});
  if (!p.waitForFinished(30000)) return {"unzip did not finish"};
  QStringList names = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  names.sort();
  return names;
}

// The rows of a list as a window draws them: where the first row's band
// starts, how tall a row is, and where the rows start on the left; read from
// two pictures of the window, one with the first row selected and one with
// the last.
struct Rows {
  int top = -1;
  int height = 0;
  int left = -1;
  int centre(int row) const { return top + row * height + height / 2; }
};

Rows rowsBetween(const QImage& firstSelected, const QImage& lastSelected) {
  Rows rows;
  if (firstSelected.isNull() || firstSelected.size() != lastSelected.size()) return rows;
  // The lines where the two differ over a wide stretch: the two highlights.
  QList<int> lines;
  QMap<int, int> leftOf;  // line → its first differing pixel
  for (int y = 0; y < firstSelected.height(); ++y) {
    int differing = 0;
    int left = -1;
    for (int x = 0; x < firstSelected.width(); ++x)
      if (firstSelected.pixel(x, y) != lastSelected.pixel(x, y)) {
        ++differing;
        if (left < 0) left = x;
      }
    if (differing > firstSelected.width() / 3) {
      lines << y;
      leftOf[y] = left;
    }
  }
  // The runs of such lines; the highlights are the tallest, as tall as
  // each other (a changed status text or button is a thinner run).
  QList<std::pair<int, int>> runs;  // first line, height
  for (int y : lines) {
    if (!runs.isEmpty() && runs.last().first + runs.last().second == y)
      ++runs.last().second;
    else
      runs.append({y, 1});
  }
  for (const auto& [top, height] : runs)
    if (height > rows.height) rows.height = height;
  for (const auto& [top, height] : runs)
    if (height == rows.height) {
      rows.top = top;
      for (int y = top; y < top + height; ++y)
        if (rows.left < 0 || leftOf[y] < rows.left) rows.left = leftOf[y];
      break;
    }
  return rows;
}

// A window of the program on the private server, with the archive of
// `entries` open and the pointer and keyboard on it.
class RealWindow {
public:
  RealWindow(test::TempDir& dir, const QMap<QString, QByteArray>& entries)
      : dir_(dir), x_(dir.path()), app_(dir.file("app.log")) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it.key().endsWith('/'))
        QDir().mkpath(dir.file("stage/" + it.key()));
      else
        test::writeFile(dir.file("stage/" + it.key()), it.value());
    }
    QStringList names;
    for (const QString& name : entries.keys()) names << name;
    test::runTool("/usr/bin/zip", QStringList{"-q", dir.file("a.zip")} + names, dir.file("stage"));
  }
  bool start() {
    if (!x_.ready()) return false;
    app_.environment = x_.environment();
    app_.start({dir_.file("a.zip")});
    if (!app_.waitForShown("a.zip — ZIP")) return false;
    window = x_.window("a.zip — ZIP");
    if (window.isEmpty() || !x_.focus(window)) return false;
    // Listed and drawn: the commands are on.
    opened_ = x_.settled(window, dir_.file("opened.png"));
    return !opened_.isNull();
  }
  // Finds where the rows are (of two or more): the last row selected, then
  // the first.
  bool findRows() {
    auto whole = [](const QImage& image) { return image; };
    x_.xdotool({"key", "--clearmodifiers", "End"});
    const QImage last = x_.changed(window, dir_.file("last-row.png"), opened_, whole);
    x_.xdotool({"key", "--clearmodifiers", "Home"});
    const QImage first = x_.changed(window, dir_.file("first-row.png"), last, whole);
    rows = rowsBetween(first, last);
    return rows.height > 0;
  }
  // At the window's own coordinates.
  void at(int x, int y) {
    x_.xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y)});
  }
  XServer& x() { return x_; }
  TarnwellProcess& app() { return app_; }
  QString window;
  Rows rows;

private:
  test::TempDir& dir_;
  XServer x_;
  TarnwellProcess app_;
  QImage opened_;
};

bool haveXTools() {
  return !QStandardPaths::findExecutable("xvfb-run").isEmpty() &&
         !QStandardPaths::findExecutable("xdotool").isEmpty() && QFileInfo::exists("/usr/bin/zip") &&
         !QStandardPaths::findExecutable("unzip").isEmpty();
}

TEST(RealDisplay, ARowDraggedOntoAFolderRowOfItsWindowMovesIntoIt) {
  if (!haveXTools()) GTEST_SKIP() << "needs xvfb-run, xdotool, zip and unzip (scripts/install-deps)";
  test::TempDir dir;
  RealWindow w(dir, {{"docs/", ""}, {"docs/inside.txt", "in"}, {"a.txt", "a"}, {"b.txt", "b"}});
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  ASSERT_TRUE(w.findRows());
  // Rows: docs, a.txt, b.txt. Press on a.txt, move up onto docs in small
  // steps as a hand does, and let go there.
  const int x = w.rows.left + 30;
  w.at(x, w.rows.centre(1));
  w.x().xdotool({"mousedown", "1"});
  for (int y = w.rows.centre(1) - 2; y >= w.rows.centre(0); y -= 2) w.at(x + 2, y);
  w.x().xdotool({"mouseup", "1"});
  const QString zip = dir.file("a.zip");
  EXPECT_TRUE(waitFor([&] { return zipNames(zip).contains("docs/a.txt"); }, 30000))
      << zipNames(zip).join(' ').toStdString();
  EXPECT_EQ(zipNames(zip), (QStringList{"b.txt", "docs/", "docs/a.txt", "docs/inside.txt"}));
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(w.app().waitForExit(20000));
}

TEST(RealDisplay, AFolderTypedIntoTheAddFilesPlaceBoxIsShownAtReturn) {
  if (!haveXTools()) GTEST_SKIP() << "needs xvfb-run, xdotool, zip and unzip (scripts/install-deps)";
  test::TempDir dir;
  test::writeFile(dir.file("elsewhere/found.txt"), "found");
  RealWindow w(dir, {{"a.txt", "a"}});
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+shift+a"});
  const QString chooser = w.x().window("Add Files");
  ASSERT_FALSE(chooser.isEmpty());
  ASSERT_TRUE(w.x().focus(chooser));
  // The place box, a folder typed into it, Return; then the first row of
  // what it shows, and Return for Add.
  // The list, below the place box and above the buttons.
  auto list = [](const QImage& image) {
    return image.copy(0, image.height() / 6, image.width(), image.height() * 2 / 3);
  };
  const QImage home = w.x().settled(chooser, dir.file("chooser-home.png"));
  w.x().xdotool({"mousemove", "--window", chooser, "330", "49", "click", "1"});
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+a"});
  w.x().xdotool({"type", "--delay", "10", dir.file("elsewhere")});
  w.x().xdotool({"key", "--clearmodifiers", "Return"});
  const QImage elsewhere = w.x().changed(chooser, dir.file("chooser-elsewhere.png"), home, list);
  w.x().xdotool({"mousemove", "--window", chooser, "80", "101", "click", "1"});
  w.x().changed(chooser, dir.file("chooser-selected.png"), elsewhere, list);
  w.x().xdotool({"key", "--clearmodifiers", "Return"});
  const QString zip = dir.file("a.zip");
  EXPECT_TRUE(waitFor([&] { return zipNames(zip).contains("found.txt"); }, 30000))
      << "the chooser did not reach the typed folder: " << zipNames(zip).join(' ').toStdString();
  ASSERT_TRUE(w.x().focus(w.window));
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(w.app().waitForExit(20000));
}

// Makes `program` (a script) the application the desktop opens text files
// with, in this test's own data and configuration folders.
void makeDefaultTextEditor(const QString& program) {
  const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
  test::writeFile(apps + "/tarnwell-test-editor.desktop",
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Editor\nExec=%1 %f\n"
                                 "MimeType=text/plain;\n")
                      .arg(program)
                      .toUtf8());
  test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list",
                  "[Default Applications]\ntext/plain=tarnwell-test-editor.desktop;\n");
}

// What an entry of a ZIP holds, as unzip reads it.
QByteArray zipEntry(const QString& zip, const QString& name) {
  QProcess p;
  p.start(QStringLiteral("unzip"), {"-p", zip, name});
  if (!p.waitForFinished(30000)) return "unzip did not finish";
  return p.readAllStandardOutput();
}

// The other application of the opened-file tests, made the default for
// text files: a script that notes which file it was given, in the file whose
// path it returns; the test saves the given file as the user would there.
QString makeNotingEditor(test::TempDir& dir) {
  const QString given = dir.file("given.txt");
  const QString editor = dir.file("editor.sh");
  test::writeFile(
      editor,
      QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(given).toUtf8());
  QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  makeDefaultTextEditor(editor);
  return given;
}

// Opens the row that typing "n" finds in the noting editor; the path of the
// copy it was given, or none when it was not started.
QString openInEditor(RealWindow& w, const QString& given) {
  w.x().xdotool({"key", "--clearmodifiers", "n"});
  w.x().xdotool({"key", "--clearmodifiers", "Return"});
  if (!waitFor([&] { return QFileInfo::exists(given); }, 30000)) return {};
  return QString::fromUtf8(test::readFile(given));
}

// A question has gone: only the archive window of `w` is on the screen
// again, and it has the keyboard.
bool aloneAgain(RealWindow& w) {
  return waitFor(
             [&] {
               return w.x().xdotool({"search", "--onlyvisible", "--pid", QString::number(w.app().pid())})
                          .value_or(QString()) == w.window;
             },
             30000) &&
         w.x().focus(w.window);
}

TEST(RealDisplay, AnOpenedFileFollowsItsRenamedEntryAndQuitAsksAfterNotNow) {
  if (!haveXTools()) GTEST_SKIP() << "needs xvfb-run, xdotool, zip and unzip (scripts/install-deps)";
  test::TempDir dir;
  const QString given = makeNotingEditor(dir);
  RealWindow w(dir, {{"note.txt", "original"}});
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  XServer& x = w.x();
  TarnwellProcess& app = w.app();
  const QString zip = dir.file("a.zip");
  auto asked = [&](const QString& message) { return int(app.shownTitles().count(message)); };
  auto onlyTheWindow = [&] { return aloneAgain(w); };

  // note.txt, found by typing its first letter, opened in the other
  // application.
  const QString copy = openInEditor(w, given);
  ASSERT_FALSE(copy.isEmpty()) << "the editor was not started: " << app.shownTitles().join(" | ").toStdString()
                               << " " << app.standardError().toStdString();
  ASSERT_TRUE(copy.endsWith("/note.txt")) << copy.toStdString();

  // Renamed in the window (F2, a new name, Return) while it is open there.
  x.xdotool({"key", "--clearmodifiers", "F2"});
  x.xdotool({"type", "--delay", "20", "memo"});
  x.xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(waitFor([&] { return zipNames(zip) == QStringList{"memo.txt"}; }, 30000))
      << zipNames(zip).join(' ').toStdString();

  // Saved there: the question names the new name, and Update Archive (the
  // first button, Return) puts the edit into memo.txt; nothing comes back
  // as note.txt.
  QFile edited(copy);
  ASSERT_TRUE(edited.open(QIODevice::Append));
  edited.write(" edited elsewhere");
  edited.close();
  ASSERT_TRUE(waitFor([&] { return asked("“memo.txt” was changed.") == 1; }, 30000))
      << app.shownTitles().join(" | ").toStdString();
  x.settled(x.xdotool({"getwindowfocus"}).value_or(QString()), dir.file("x-question.png"));
  x.xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(onlyTheWindow());
  ASSERT_TRUE(waitFor([&] { return zipEntry(zip, "memo.txt") == "original edited elsewhere"; }, 30000))
      << zipEntry(zip, "memo.txt").toStdString();
  EXPECT_EQ(zipNames(zip), QStringList{"memo.txt"});
  x.settled(w.window, dir.file("x-renamed-put-back.png"));

  // Saved again, and "Not Now" (Alt+N): quitting asks about it all the
  // same, and Cancel (Return) keeps the program and the edit.
  ASSERT_TRUE(edited.open(QIODevice::Append));
  edited.write(" and again");
  edited.close();
  ASSERT_TRUE(waitFor([&] { return asked("“memo.txt” was changed.") == 2; }, 30000));
  x.xdotool({"key", "--clearmodifiers", "alt+n"});
  ASSERT_TRUE(onlyTheWindow());
  const QString quitQuestion = "1 file opened from archives changed but was not put back.";
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  ASSERT_TRUE(waitFor([&] { return asked(quitQuestion) == 1; }, 30000))
      << app.shownTitles().join(" | ").toStdString();
  x.settled(x.xdotool({"getwindowfocus"}).value_or(QString()), dir.file("x-quit-question.png"));
  x.xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(onlyTheWindow()) << "Cancel kept the program";
  // Quit Anyway (Alt+Q) the second time.
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  ASSERT_TRUE(waitFor([&] { return asked(quitQuestion) == 2; }, 30000));
  x.xdotool({"key", "--clearmodifiers", "alt+q"});
  ASSERT_TRUE(app.waitForExit(20000));
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_EQ(zipEntry(zip, "memo.txt"), "original edited elsewhere");
  const QString shots = qEnvironmentVariable("TARNWELL_SHOTS");
  if (!shots.isEmpty())
    for (const char* name : {"x-question.png", "x-renamed-put-back.png", "x-quit-question.png"})
      QFile::copy(dir.file(name), shots + '/' + name);
}

TEST(RealDisplay, AnOpenedFileWhoseEntryWasDeletedIsOfferedBackUnderItsName) {
  if (!haveXTools()) GTEST_SKIP() << "needs xvfb-run, xdotool, zip and unzip (scripts/install-deps)";
  test::TempDir dir;
  const QString given = makeNotingEditor(dir);
  RealWindow w(dir, {{"keep.txt", "kept"}, {"note.txt", "original"}});
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  XServer& x = w.x();
  TarnwellProcess& app = w.app();
  const QString zip = dir.file("a.zip");
  auto asked = [&](const QString& message) { return int(app.shownTitles().count(message)); };
  auto onlyTheWindow = [&] { return aloneAgain(w); };

  // note.txt opened in the other application, then deleted in the window
  // (Delete, and Alt+D in the question, whose default is Cancel).
  const QString copy = openInEditor(w, given);
  ASSERT_FALSE(copy.isEmpty()) << "the editor was not started: " << app.shownTitles().join(" | ").toStdString();
  x.xdotool({"key", "--clearmodifiers", "Delete"});
  ASSERT_TRUE(waitFor([&] { return asked("Delete “note.txt” from the archive?") == 1; }, 30000))
      << app.shownTitles().join(" | ").toStdString();
  x.xdotool({"key", "--clearmodifiers", "alt+d"});
  ASSERT_TRUE(waitFor([&] { return zipNames(zip) == QStringList{"keep.txt"}; }, 30000))
      << zipNames(zip).join(' ').toStdString();
  ASSERT_TRUE(onlyTheWindow());

  // Saved there: the question says the entry was deleted and offers it back
  // under its name; Add Back (Return) puts the edit in as note.txt.
  QFile edited(copy);
  ASSERT_TRUE(edited.open(QIODevice::Append));
  edited.write(" edited elsewhere");
  edited.close();
  ASSERT_TRUE(waitFor([&] { return asked("“note.txt” was changed.") == 1; }, 30000))
      << app.shownTitles().join(" | ").toStdString();
  const QString question = x.xdotool({"getwindowfocus"}).value_or(QString());
  x.settled(question, dir.file("x-deleted-question.png"));
  x.xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(onlyTheWindow());
  ASSERT_TRUE(waitFor([&] { return zipEntry(zip, "note.txt") == "original edited elsewhere"; }, 30000))
      << zipEntry(zip, "note.txt").toStdString();
  EXPECT_EQ(zipNames(zip), (QStringList{"keep.txt", "note.txt"}));
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(app.waitForExit(20000));
  const QString shots = qEnvironmentVariable("TARNWELL_SHOTS");
  if (!shots.isEmpty()) QFile::copy(dir.file("x-deleted-question.png"), shots + "/x-deleted-question.png");
}

}  // namespace
}  // namespace tarnwell
