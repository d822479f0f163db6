// The program on a real X server (Xvfb), driven by xdotool: a file
// opened twice keeps the edit made in its first copy; a rename typed while
// the other application saves is done before the put-back question comes;
// closing a window during a job says why it stays, from the title bar, from
// Ctrl+W and from the progress panel; Alt+L on every Settings tab reaches
// File Types and writes nothing; the questions that remove or reset answer
// Cancel to Return; and every window's access keys, as the running program
// has them, are its own.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <algorithm>

#include "RealDisplay.h"
#include "ShellFixture.h"
#include "model/WorkFolders.h"

namespace tarnwell {
namespace {

using test::RealWindow;
using test::TempDir;
using test::waitFor;
using test::zipEntry;
using test::zipNames;

// The access keys the program logged (TARNWELL_KEYS_LOG): per place, the
// last line it wrote, as "k=Title" ("-=Title" without a key).
QMap<QString, QStringList> loggedKeys(const QString& path) {
  QMap<QString, QStringList> keys;
  for (const QByteArray& line : test::readFile(path).split('\n')) {
    if (!line.startsWith("keys\t")) continue;
    QStringList fields = QString::fromUtf8(line).split('\t');
    fields.removeFirst();
    const QString where = fields.takeFirst();
    keys[where] = fields;
  }
  return keys;
}

// The letter of one title in a place's line; a null QChar when it has none.
QChar keyOf(const QStringList& entries, const QString& title) {
  for (const QString& entry : entries)
    if (entry.mid(2) == title && entry.at(0) != QLatin1Char('-')) return entry.at(0);
  return {};
}

// What is wrong with one place's keys: a letter twice, or a title without
// a letter although one of its letters is free.
QStringList keyFaults(const QStringList& entries) {
  QStringList faults;
  QMap<QChar, QString> owner;
  for (const QString& entry : entries) {
    const QChar key = entry.at(0);
    if (key == QLatin1Char('-')) continue;
    if (owner.contains(key))
      faults << QStringLiteral("“%1” and “%2” both take %3").arg(owner[key], entry.mid(2), key);
    owner[key] = entry.mid(2);
  }
  for (const QString& entry : entries) {
    if (entry.at(0) != QLatin1Char('-')) continue;
    for (const QChar c : entry.mid(2))
      if (c.isLetterOrNumber() && !owner.contains(c.toLower())) {
        faults << QStringLiteral("“%1” has no key, though %2 is free").arg(entry.mid(2), c.toLower());
        break;
      }
  }
  return faults;
}

// Writes the table of `keys` as Markdown to `path`.
void writeKeyTable(const QMap<QString, QStringList>& keys, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  QTextStream out(&file);
  out << "| window | access keys |\n|---|---|\n";
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    QStringList cells;
    for (const QString& entry : it.value())
      cells << (entry.at(0) == QLatin1Char('-')
                    ? QStringLiteral("(none) ") + entry.mid(2)
                    : QStringLiteral("**%1** %2").arg(entry.at(0).toUpper(), entry.mid(2)));
    out << "| " << QString(it.key()).replace('|', "\\|") << " | " << cells.join(" · ").replace('|', "\\|")
        << " |\n";
  }
}

// The folder the pictures and tables go to: TARNWELL_SHOTS, else the test's.
QString shotsIn(const TempDir& dir) {
  const QString shots = qEnvironmentVariable("TARNWELL_SHOTS", dir.file("shots"));
  QDir().mkpath(shots);
  return shots;
}

// Every place the program logged keys for, checked and written out as the
// table `name` (Markdown) to the shots folder.
void checkKeys(const TempDir& dir, const QString& log, const QString& name) {
  const QMap<QString, QStringList> keys = loggedKeys(log);
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    EXPECT_EQ(keyFaults(it.value()), QStringList()) << it.value().join(" | ").toStdString();
  }
  writeKeyTable(keys, shotsIn(dir) + '/' + name);
}

// The program's windows on the screen now.
QStringList visibleWindows(RealWindow& w) {
  const auto out = w.x().xdotool({"search", "--onlyvisible", "--pid", QString::number(w.app().pid())});
  return out ? out->split('\n', Qt::SkipEmptyParts) : QStringList();
}

// The window with the keyboard.
QString focused(const test::XServer& x) {
  return x.xdotool({"getwindowfocus"}).value_or(QString());
}

// A question just shown, once it has the keyboard: a window other than
// those `before` had (empty when none came).
QString questionUp(const test::XServer& x, const QStringList& before) {
  QString found;
  waitFor(
      [&] {
        found = focused(x);
        return !found.isEmpty() && !before.contains(found);
      },
      30000);
  return before.contains(found) ? QString() : found;
}

// Appends to a copy as the other application saves it, with a date of its
// own (a second later than the last one).
void saveElsewhere(const QString& copy, const QByteArray& more) {
  static qint64 when = 1800000000;
  QFile file(copy);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write(more);
  file.close();
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(++when), QFileDevice::FileModificationTime));
}

TEST(RealDisplayEdits, AFileOpenedTwiceKeepsTheEditOfItsFirstCopy) {
  if (!test::haveXTools()) GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip and unzip (scripts/install-deps)";
  TempDir dir;
  const QString given = test::makeNotingEditor(dir);
  RealWindow w(dir, {{"note.txt", "original"}});
  w.environment["TARNWELL_KEYS_LOG"] = dir.file("keys.log");
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  const QString zip = dir.file("a.zip");
  auto asked = [&](const QString& message) { return int(w.app().shownTitles().count(message)); };
  auto openOnce = [&] {
    QFile::remove(given);
    return test::openInEditor(w, given);
  };

  // Opened twice: two copies, two editors.
  const QString first = openOnce();
  ASSERT_FALSE(first.isEmpty()) << w.app().standardError().toStdString();
  const QString second = openOnce();
  ASSERT_FALSE(second.isEmpty());
  EXPECT_NE(first, second);

  // Saved in the first editor: the question comes, and Update Archive
  // (Return) puts the first copy's edit in.
  saveElsewhere(first, " edited in the first");
  ASSERT_TRUE(waitFor([&] { return asked("“note.txt” was changed.") == 1; }, 30000))
      << w.app().shownTitles().join(" | ").toStdString();
  const QString question = questionUp(w.x(), {w.window});
  ASSERT_FALSE(question.isEmpty());
  w.x().settled(question, dir.file("x-first-copy-question.png"));
  w.x().xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(test::aloneAgain(w));
  EXPECT_TRUE(waitFor([&] { return zipEntry(zip, "note.txt") == "original edited in the first"; }, 30000))
      << zipEntry(zip, "note.txt").toStdString();

  // Saved there again and left (Not Now): opening the file once more opens
  // that same copy, edit and all; quitting asks about it.
  saveElsewhere(first, " and again");
  ASSERT_TRUE(waitFor([&] { return asked("“note.txt” was changed.") == 2; }, 30000));
  ASSERT_FALSE(questionUp(w.x(), {w.window}).isEmpty());
  w.x().xdotool({"key", "--clearmodifiers", "alt+n"});
  ASSERT_TRUE(test::aloneAgain(w));
  EXPECT_EQ(openOnce(), first);
  EXPECT_EQ(test::readFile(first), "original edited in the first and again");
  const QString quitQuestion = "1 file opened from archives changed but was not put back.";
  ASSERT_TRUE(w.app().waitForNoJobs()) << "the work begun was not over";
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+q"});
  ASSERT_TRUE(waitFor([&] { return asked(quitQuestion) == 1; }, 30000))
      << w.app().shownTitles().join(" | ").toStdString();
  ASSERT_FALSE(questionUp(w.x(), {w.window}).isEmpty());
  w.x().xdotool({"key", "--clearmodifiers", "alt+q"});
  ASSERT_TRUE(w.app().waitForExit(20000));
  const QString shots = shotsIn(dir);
  QFile::copy(dir.file("x-first-copy-question.png"), shots + "/x-first-copy-question.png");
  checkKeys(dir, dir.file("keys.log"), "access-keys-opened-twice.md");
}

TEST(RealDisplayEdits, ARenameTypedWhileTheEditorSavesIsDoneBeforeTheQuestionComes) {
  if (!test::haveXTools()) GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip and unzip (scripts/install-deps)";
  TempDir dir;
  const QString given = test::makeNotingEditor(dir);
  RealWindow w(dir, {{"a.txt", "a"}, {"note.txt", "original"}});
  w.environment["TARNWELL_KEYS_LOG"] = dir.file("keys.log");
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  const QString zip = dir.file("a.zip");
  const QString copy = test::openInEditor(w, given);
  ASSERT_FALSE(copy.isEmpty()) << w.app().standardError().toStdString();

  // a.txt renamed: F2, the first letters; then the other application saves
  // the opened file while the rest of the name is typed, slowly enough for
  // the watcher to look more than once; then Return.
  w.x().xdotool({"key", "--clearmodifiers", "Home"});
  w.x().xdotool({"key", "--clearmodifiers", "F2"});
  w.x().xdotool({"type", "--delay", "50", "memo"});
  saveElsewhere(copy, " edited elsewhere");
  w.x().xdotool({"type", "--delay", "300", "randum-of-the-day"});
  w.x().settled(w.window, dir.file("x-rename-typed.png"));
  w.x().xdotool({"key", "--clearmodifiers", "Return"});

  // The name was taken whole; the question came after the rename, and its
  // Update Archive puts the edit in.
  const QString question = "“note.txt” was changed.";
  ASSERT_TRUE(waitFor([&] { return w.app().shownTitles().contains(question); }, 30000))
      << w.app().shownTitles().join(" | ").toStdString();
  EXPECT_EQ(zipNames(zip), (QStringList{"memorandum-of-the-day.txt", "note.txt"}))
      << "the rename was not done when the question came";
  const QString asking = questionUp(w.x(), {w.window});
  ASSERT_FALSE(asking.isEmpty());
  w.x().settled(asking, dir.file("x-rename-then-question.png"));
  w.x().xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(test::aloneAgain(w));
  EXPECT_TRUE(waitFor([&] { return zipEntry(zip, "note.txt") == "original edited elsewhere"; }, 30000));
  EXPECT_EQ(zipNames(zip), (QStringList{"memorandum-of-the-day.txt", "note.txt"}));
  ASSERT_TRUE(w.app().waitForNoJobs()) << "the work begun was not over";
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(w.app().waitForExit(20000));
  const QString shots = shotsIn(dir);
  for (const char* name : {"x-rename-typed.png", "x-rename-then-question.png"})
    QFile::copy(dir.file(name), shots + '/' + name);
  checkKeys(dir, dir.file("keys.log"), "access-keys-rename.md");
}

// A 7-Zip of the test's own that lists an archive only once the test lets
// it (the first listing of the window is a job that waits), and the
// settings that make it the reader of ZIP archives.
QString makeWaitingSevenZip(const TempDir& dir) {
  const QString gate = dir.file("gate");
  test::runTool("/usr/bin/mkfifo", {gate}, dir.path());
  const QString tool = dir.file("7zz");
  test::writeFile(tool, QStringLiteral("#!/bin/sh\n[ \"$1\" = l ] && cat '%1' > /dev/null\nexec %2 \"$@\"\n")
                            .arg(gate, QStandardPaths::findExecutable("7zz"))
                            .toUtf8());
  QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  test::writeFile(
      qEnvironmentVariable("XDG_CONFIG_HOME") + "/tarnwell/com.orbelinworks.tarnwell.json",
      QStringLiteral("{\"carriedOverFromFerrivan\": true, \"readers\": \"{\\\"zip\\\":\\\"7zz\\\"}\", "
                     "\"customPaths\": \"{\\\"7zz\\\":\\\"%1\\\"}\"}")
          .arg(tool)
          .toUtf8());
  return gate;
}

TEST(RealDisplayEdits, ClosingDuringAJobSaysWhyFromTheTitleBarCtrlWAndThePanel) {
  if (!test::haveXTools() || QStandardPaths::findExecutable("7zz").isEmpty() ||
      !QFileInfo::exists("/usr/bin/mkfifo"))
    GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip, unzip, 7zz and mkfifo (scripts/install-deps)";
#ifndef TARNWELL_XCLOSE_PROGRAM
  GTEST_SKIP() << "needs the xcb development files for its window manager's close (scripts/install-deps)";
#else
  TempDir dir;
  const QString gate = makeWaitingSevenZip(dir);
  test::writeFile(dir.file("stage/a.txt"), "a");
  test::runTool("/usr/bin/zip", {"-q", dir.file("a.zip"), "a.txt"}, dir.file("stage"));
  test::XServer x(dir.path());
  ASSERT_TRUE(x.ready()) << x.error().toStdString();
  test::TarnwellProcess app(dir.file("app.log"));
  app.environment = x.environment();
  app.environment["TARNWELL_KEYS_LOG"] = dir.file("keys.log");
  app.start({dir.file("a.zip")});

  // The first listing waits for the gate: its panel comes up on the window.
  ASSERT_TRUE(app.waitForShown("a.zip — ZIP")) << app.standardError().toStdString();
  ASSERT_TRUE(app.waitForShown("Opening a.zip")) << app.shownTitles().join(" | ").toStdString();
  const QString window = x.window("a.zip — ZIP");
  const QString panel = x.window("Opening a.zip");
  ASSERT_FALSE(window.isEmpty());
  ASSERT_FALSE(panel.isEmpty());
  const QString shots = shotsIn(dir);
  // Its bar moves while the job runs: one picture.
  x.grab(panel, shots + "/x-job-panel.png");
  const QString stillWorking = "Tarnwell is still working on this archive.";
  auto alerts = [&] { return int(app.shownTitles().count(stillWorking)); };
  auto answered = [&] {
    // The alert has gone; the panel has the keyboard again.
    return waitFor(
        [&] {
          const QStringList shown =
              x.xdotool({"search", "--onlyvisible", "--pid", QString::number(app.pid())})
                  .value_or("")
                  .split('\n');
          return !shown.isEmpty() && shown.size() <= 2 && shown.contains(window) && shown.contains(panel);
        },
        30000);
  };

  // The title bar's close button (the window manager's request), Ctrl+W,
  // and the panel's own close: each tells why the window stays.
  const struct {
    const char* how;
    std::function<void()> close;
  } ways[] = {
      {"the title bar", [&] { ASSERT_TRUE(x.run(QStringLiteral(TARNWELL_XCLOSE_PROGRAM), {window})); }},
      {"Ctrl+W",
       [&] {
         ASSERT_TRUE(x.focus(panel));
         x.xdotool({"key", "--clearmodifiers", "ctrl+w"});
       }},
      {"the panel's close", [&] { ASSERT_TRUE(x.run(QStringLiteral(TARNWELL_XCLOSE_PROGRAM), {panel})); }},
  };
  int expected = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    way.close();
    ++expected;
    ASSERT_TRUE(waitFor([&] { return alerts() == expected; }, 30000))
        << app.shownTitles().join(" | ").toStdString();
    const QString alert = questionUp(x, {window, panel});
    ASSERT_FALSE(alert.isEmpty());
    if (expected == 1) x.settled(alert, shots + "/x-still-working.png");
    x.xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(answered());
    EXPECT_TRUE(app.running());
  }

  // Let the listing go: the job ends, the window shows the archive and
  // closes at Ctrl+W.
  {
    QFile open(gate);
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(waitFor(
      [&] {
        return x.xdotool({"search", "--onlyvisible", "--name", "^Opening a.zip$"}).value_or("").isEmpty();
      },
      30000));
  ASSERT_TRUE(x.focus(window));
  x.xdotool({"key", "--clearmodifiers", "ctrl+w"});
  EXPECT_TRUE(app.waitForExit(20000));
  EXPECT_EQ(alerts(), 3);
  checkKeys(dir, dir.file("keys.log"), "access-keys-job.md");
#endif
}

TEST(RealDisplayKeys, AltLOnEveryTabOfSettingsReachesFileTypesAndReturnCancelsItsQuestions) {
  if (!test::haveXTools()) GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip and unzip (scripts/install-deps)";
  TempDir dir;
  RealWindow w(dir, {{"a.txt", "a"}});
  w.environment["TARNWELL_KEYS_LOG"] = dir.file("keys.log");
  const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/tarnwell/com.orbelinworks.tarnwell.json";
  const QString mimeapps = qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list";
  // A first launch writes the desktop entry, the lines of mimeapps.list
  // that keep the user's defaults, and what it wrote into the settings; a
  // later launch leaves all of them as they are.
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  test::XServer& x = w.x();
  ASSERT_TRUE(waitFor([&] { return test::readFile(file).contains("TWWrittenChoices"); }, 30000));
  ASSERT_TRUE(w.app().waitForNoJobs()) << "the work begun was not over";
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  ASSERT_TRUE(w.app().waitForExit(20000));
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  x.xdotool({"key", "--clearmodifiers", "ctrl+comma"});
  ASSERT_TRUE(w.app().waitForShown("Tarnwell Settings"));
  const QString settings = x.window("Tarnwell Settings");
  ASSERT_FALSE(settings.isEmpty());
  ASSERT_TRUE(x.focus(settings));
  // The menu bar and the tab row under it.
  auto tabRow = [](const QImage& image) { return image.copy(0, 0, image.width(), 90); };
  const QImage general = x.settled(settings, dir.file("settings-general.png"));
  const QByteArray settingsBefore = test::readFile(file);
  const QByteArray mimeappsBefore = test::readFile(mimeapps);
  ASSERT_FALSE(settingsBefore.isEmpty());

  // Alt+L from General shows File Types.
  x.xdotool({"key", "--clearmodifiers", "alt+l"});
  const QImage fileTypes = x.changed(settings, dir.file("settings-file-types.png"), general, tabRow);
  ASSERT_NE(tabRow(fileTypes), tabRow(general));
  const QString shots = shotsIn(dir);
  x.settled(settings, shots + "/x-settings-alt-l.png");

  // From each other tab, reached by its own letter as the program logged
  // it, Alt+L shows File Types again; on File Types it changes nothing.
  ASSERT_TRUE(waitFor(
      [&] { return loggedKeys(dir.file("keys.log")).contains("Tarnwell Settings ▸ File Types"); }, 30000));
  const QStringList tabKeys = loggedKeys(dir.file("keys.log")).value("Tarnwell Settings ▸ File Types");
  for (const char* tab : {"General", "Tools", "Memory & Disk", "File Types"}) {
    SCOPED_TRACE(tab);
    const QChar key = keyOf(tabKeys, QString::fromUtf8(tab));
    ASSERT_FALSE(key.isNull());
    x.xdotool({"key", "--clearmodifiers", QStringLiteral("alt+") + key});
    if (QByteArray(tab) != "File Types") {
      const QImage there = x.changed(settings, dir.file("settings-tab.png"), fileTypes, tabRow);
      ASSERT_NE(tabRow(there), tabRow(fileTypes));
    }
    x.xdotool({"key", "--clearmodifiers", "alt+l"});
    const QImage back = x.became(settings, dir.file("settings-back.png"), fileTypes, tabRow);
    EXPECT_EQ(tabRow(back), tabRow(fileTypes));
  }
  EXPECT_EQ(test::readFile(file), settingsBefore) << "Alt+L changed a setting";
  EXPECT_EQ(test::readFile(mimeapps), mimeappsBefore) << "Alt+L changed a default application";

  // The two questions whose action removes or resets: Return is Cancel.
  const QString leftover = systemTempRoot() + "/leftover-12345678";
  test::writeFile(leftover + "/file", "x");
  const struct {
    const char* tab;
    const char* button;
    const char* question;
  } questions[] = {
      {"General", "Reset All Settings…", "Reset all settings?"},
      {"Memory & Disk", "Remove Temp Files Now", "Remove Tarnwell’s temporary files?"},
  };
  for (const auto& q : questions) {
    SCOPED_TRACE(q.question);
    const QString page = QStringLiteral("Tarnwell Settings ▸ ") + q.tab;
    x.xdotool({"key", "--clearmodifiers", QStringLiteral("alt+") + keyOf(tabKeys, QString::fromUtf8(q.tab))});
    ASSERT_TRUE(waitFor([&] { return loggedKeys(dir.file("keys.log")).contains(page); }, 30000));
    const QChar button = keyOf(loggedKeys(dir.file("keys.log")).value(page), QString::fromUtf8(q.button));
    ASSERT_FALSE(button.isNull()) << "no key reaches " << q.button;
    x.xdotool({"key", "--clearmodifiers", QStringLiteral("alt+") + button});
    ASSERT_TRUE(w.app().waitForShown(QString::fromUtf8(q.question)))
        << w.app().shownTitles().join(" | ").toStdString();
    const QString alert = questionUp(x, {w.window, settings});
    ASSERT_FALSE(alert.isEmpty());
    x.settled(alert, shots + "/x-cancel-default-" + QString::fromUtf8(q.tab).left(6).trimmed() + ".png");
    x.xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitFor([&] { return !visibleWindows(w).contains(alert); }, 30000));
    ASSERT_TRUE(x.focus(settings));
  }
  EXPECT_EQ(w.app().shownTitles().count("Temporary files removed."), 0);
  EXPECT_TRUE(QFileInfo::exists(leftover)) << "Return removed the temporary files";
  EXPECT_EQ(test::readFile(file), settingsBefore) << "Return reset the settings";
  EXPECT_EQ(test::readFile(mimeapps), mimeappsBefore);
  ASSERT_TRUE(w.app().waitForNoJobs()) << "the work begun was not over";
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(w.app().waitForExit(20000));
}

TEST(RealDisplayKeys, EveryWindowMenuAndQuestionHasAccessKeysOfItsOwn) {
  if (!test::haveXTools()) GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip and unzip (scripts/install-deps)";
  TempDir dir;
  // An archive whose names are protected, for the password prompt.
  const QString sevenZip = QStandardPaths::findExecutable("7zz");
  if (!sevenZip.isEmpty()) {
    test::writeFile(dir.file("stage-enc/secret.txt"), "s");
    test::runTool(sevenZip, {"a", "-bd", "-ppass", "-mhe=on", dir.file("enc.7z"), "secret.txt"},
                  dir.file("stage-enc"));
  }
  RealWindow w(dir, {{"a.txt", "a"}, {"b.txt", "b"}, {"docs/", ""}, {"docs/c.txt", "c"}});
  const QString log = dir.file("keys.log");
  w.environment["TARNWELL_KEYS_LOG"] = log;
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  test::XServer& x = w.x();
  auto keysFor = [&](const QString& where) {
    return waitFor([&] { return loggedKeys(log).contains(where); }, 30000);
  };
  auto key = [&](const QString& keys) { x.xdotool({"key", "--clearmodifiers", keys}); };
  // Until only the archive window is on the screen and has the keyboard;
  // what does not close at Escape is closed as the title bar would.
  auto alone = [&] {
    if (waitFor([&] { return visibleWindows(w) == QStringList{w.window}; }, 5000)) return x.focus(w.window);
#ifdef TARNWELL_XCLOSE_PROGRAM
    for (const QString& other : visibleWindows(w))
      if (other != w.window) x.run(QStringLiteral(TARNWELL_XCLOSE_PROGRAM), {other});
#endif
    return test::aloneAgain(w);
  };
  // Opens something with `keys`; waits until a window that was not shown
  // before is up and its keys are logged; closes it with Escape.
  auto visit = [&](const QString& what, const QStringList& keys) {
    SCOPED_TRACE(what.toStdString());
    const qsizetype before = w.app().shownTitles().size();
    const qsizetype logged = test::readFile(log).count('\n');
    for (const QString& k : keys) key(k);
    EXPECT_TRUE(waitFor([&] { return w.app().shownTitles().size() > before; }, 30000))
        << w.app().shownTitles().join(" | ").toStdString();
    EXPECT_TRUE(waitFor([&] { return test::readFile(log).count('\n') > logged; }, 30000));
    key("Escape");
    EXPECT_TRUE(alone());
  };

  // The rows (docs, a.txt, b.txt) as the window draws them, found while the
  // list has the keyboard, before the menus take it.
  ASSERT_TRUE(w.findRows());
  // The menus of the menu bar, and the list's context menu.
  const QString archive = "a.zip — ZIP";
  ASSERT_TRUE(keysFor(archive));
  for (const char* menu : {"Tarnwell", "File", "Edit", "View", "Window", "Help"}) {
    SCOPED_TRACE(menu);
    const QChar letter = keyOf(loggedKeys(log).value(archive), QString::fromUtf8(menu));
    ASSERT_FALSE(letter.isNull());
    key(QStringLiteral("alt+") + letter);
    EXPECT_TRUE(keysFor(archive + " ▸ menu " + menu));
    key("Escape");
    key("Escape");
    EXPECT_TRUE(alone());
  }
  // a.txt right-clicked, then selected.
  const int left = w.rows.left + 30;
  w.at(left, w.rows.centre(1));
  x.xdotool({"click", "3"});
  EXPECT_TRUE(keysFor(archive + " ▸ menu"));
  key("Escape");
  EXPECT_TRUE(alone());
  w.at(left, w.rows.centre(1));
  x.xdotool({"click", "1"});

  // The item of a menu, by the letters the program logged.
  auto item = [&](const char* menu, const char* title) {
    const QChar m = keyOf(loggedKeys(log).value(archive), QString::fromUtf8(menu));
    const QChar i = keyOf(loggedKeys(log).value(archive + " ▸ menu " + menu), QString::fromUtf8(title));
    EXPECT_FALSE(m.isNull() || i.isNull()) << menu << " ▸ " << title;
    return QStringList{QStringLiteral("alt+") + m, QString(i)};
  };

  // The choosers, panels and questions of the archive window: first those
  // of the selected a.txt.
  visit("Open With", item("File", "Open With…"));
  visit("Delete", {"Delete"});
  visit("Add Files", {"ctrl+shift+a"});
  visit("Extract", {"ctrl+shift+e"});
  visit("Save As", {"ctrl+shift+s"});
  visit("New Archive", {"ctrl+n"});
  visit("Open Archive", {"ctrl+o"});
  visit("Compress Files", {"ctrl+k"});
  visit("About", item("Tarnwell", "About Tarnwell"));
  visit("Remove Temporary Files", item("Tarnwell", "Remove Temporary Files…"));
  visit("Uninstall", item("Tarnwell", "Uninstall Tarnwell…"));
  visit("Check for Updates", item("Tarnwell", "Check for Updates…"));
  visit("Credits", item("Help", "Credits, Licenses & Disclaimer"));
  visit("Start Window", {"ctrl+shift+1"});

  // Settings, each of its tabs.
  key("ctrl+comma");
  ASSERT_TRUE(keysFor("Tarnwell Settings ▸ General"));
  for (const char* tab : {"Tools", "Memory & Disk", "File Types"}) {
    const QChar letter = keyOf(loggedKeys(log).value("Tarnwell Settings ▸ General"), QString::fromUtf8(tab));
    ASSERT_FALSE(letter.isNull()) << tab;
    key(QStringLiteral("alt+") + letter);
    EXPECT_TRUE(keysFor(QStringLiteral("Tarnwell Settings ▸ ") + tab));
  }
  // The Tools tab shows its rows once the tools have been looked up.
  key(QStringLiteral("alt+") + keyOf(loggedKeys(log).value("Tarnwell Settings ▸ General"), "Tools"));
  EXPECT_TRUE(waitFor(
      [&] {
        const QStringList tools = loggedKeys(log).value("Tarnwell Settings ▸ Tools");
        return std::any_of(tools.begin(), tools.end(), [](const QString& e) { return e.endsWith("=ZIP"); });
      },
      30000));
  key("Escape");
  EXPECT_TRUE(alone());

  // The password prompt of a protected archive opened in the same program
  // (untitled: its place has no name).
  if (!sevenZip.isEmpty()) {
    test::TarnwellProcess second(dir.file("second.log"));
    second.environment = x.environment();
    EXPECT_EQ(second.run({dir.file("enc.7z")}), 0);
    EXPECT_TRUE(waitFor([&] { return loggedKeys(log).contains(""); }, 30000)) << "the untitled prompt";
    key("Escape");
    alone();
  }

  ASSERT_TRUE(w.app().waitForNoJobs()) << "the work begun was not over";
  key("ctrl+q");
  EXPECT_TRUE(w.app().waitForExit(20000));
  checkKeys(dir, log, "access-keys.md");
}

}  // namespace
}  // namespace tarnwell
