// The program on a real X server for the tests that drive it as a user
// would: a private X server (Xvfb) with xdotool and window pictures, the
// program's window on it, and the other application that opened files go
// to.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

#include "PrivateXServer.h"
#include "ShellFixture.h"

namespace tarnwell::test {

// A private X server for the test, on a display it picks itself, and the
// programs its tests run on it.
class XServer {
public:
  explicit XServer(const QString& folder) : server_(folder + "/x-server", QStringLiteral("1280x900x24")) {}
  bool ready() {
    if (!server_.ready()) return false;
    display = server_.display();
    authority = server_.authority();
    return true;
  }
  // Why ready() failed.
  QString error() const { return server_.error(); }
  QMap<QString, std::optional<QString>> environment() const {
    return {{"QT_QPA_PLATFORM", QStringLiteral("xcb")},
            {"DISPLAY", display},
            {"XAUTHORITY", authority},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }
  // Runs xdotool with the arguments; its output, or none when it failed.
  std::optional<QString> xdotool(const QStringList& args) const {
    return run(QStringLiteral("xdotool"), args);
  }
  // Runs a program of this display; its output, or none when it failed.
  std::optional<QString> run(const QString& program, const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("XAUTHORITY", authority);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
      return std::nullopt;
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
    return waitFor(focused);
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
  PrivateXServer server_;
};

// The names in a ZIP, as unzip lists them.
QStringList zipNames(const QString& zip);
// What an entry of a ZIP holds, as unzip reads it.
QByteArray zipEntry(const QString& zip, const QString& name);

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

Rows rowsBetween(const QImage& firstSelected, const QImage& lastSelected);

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
    for (auto it = environment.begin(); it != environment.end(); ++it)
      app_.environment[it.key()] = it.value();
    app_.start({dir_.file("a.zip")});
    if (!app_.waitForShown("a.zip — ZIP") || !app_.waitForNoJobs("a.zip — ZIP")) return false;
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
  // Variables for the program beside the X server's.
  QMap<QString, std::optional<QString>> environment;

private:
  test::TempDir& dir_;
  XServer x_;
  TarnwellProcess app_;
  QImage opened_;
};

// Xvfb, xauth, xdotool, zip and unzip are there.
bool haveXTools();

// Makes `program` (a script) the application the desktop opens text files
// with, in this test's own data and configuration folders.
void makeDefaultTextEditor(const QString& program);
// The other application of the opened-file tests, made the default for
// text files: a script that notes which file it was given, in the file whose
// path it returns; the test saves the given file as the user would there.
QString makeNotingEditor(TempDir& dir);
// Opens the row that typing "n" finds in the noting editor; the path of the
// copy it was given, or none when it was not started.
QString openInEditor(RealWindow& w, const QString& given);
// A question has gone: only the archive window of `w` is on the screen
// again, and it has the keyboard.
bool aloneAgain(RealWindow& w);

}  // namespace tarnwell::test
