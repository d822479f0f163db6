// How the program reads its command line: the modes, the Linux forms of
// files handed to it, and what it refuses.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "ShellFixture.h"
#include "shell/CommandLine.h"

namespace tarnwell {
namespace {

using test::TempDir;
using Mode = CommandLine::Mode;

// Puts a program path first, as main() receives it, so the parser has to pass over it. The
// arguments are bytes, not QString, since a file name need not be valid UTF-8. Each is copied, so
// the temporary names built in the tables below may end with their statement.
QList<QByteArray> argv(std::initializer_list<const char*> args) {
  QList<QByteArray> list{QByteArray("/usr/bin/tarnwell")};
  for (const char* a : args) list << QByteArray(a);
  return list;
}

// --selftest needs one argument after it and --snapshot two. An option with too few is passed over
// and the search goes on, which is how a trailing --selftest leaves the run to --snapshot.
TEST(CommandLine, ChoosesTheModeByTheFirstExactOptionWithEnoughArguments) {
  struct Case {
    const char* name;
    QList<QByteArray> args;
    Mode mode;
    QString selfTest;
    QString snapshotArchive;
  };
  // In the fifth case the second --selftest is the argument of the first, and so becomes the
  // folder's name.
  const Case cases[] = {
      {"self-test with its folder", argv({"--selftest", "/tmp/st"}), Mode::selfTest, "/tmp/st", {}},
      {"self-test last is ignored; the screenshot mode runs",
       argv({"--snapshot", "/a.zip", "/out", "--selftest"}),
       Mode::snapshot,
       {},
       "/a.zip"},
      {"self-test wins over a later screenshot mode",
       argv({"--selftest", "/st", "--snapshot", "/a.zip", "/out"}),
       Mode::selfTest,
       "/st",
       {}},
      {"screenshot mode with one path is ignored", argv({"--snapshot", "/a.zip"}), Mode::interactive, {}, {}},
      {"the first --selftest decides, even followed by another",
       argv({"--selftest", "--selftest"}),
       Mode::selfTest,
       "--selftest",
       {}},
      {"nothing at all", argv({}), Mode::interactive, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The paths in the table are absolute, so the caller's folder given here does not affect them.
    const CommandLine line = CommandLine::parse(c.args, "/");
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.selfTestFolder, c.selfTest);
    EXPECT_EQ(line.snapshotArchive, c.snapshotArchive);
    // The snapshot case uses /out as its folder, so the table has no column for it.
    if (c.mode == Mode::snapshot) {
      EXPECT_EQ(line.snapshotFolder, QStringLiteral("/out"));
    }
  }
}

TEST(CommandLine, TurnsFilesIntoAbsolutePathsAndKeepsLaunchMarkers) {
  TempDir dir;
  // The files must exist, as a missing one is skipped and would not appear among the items. What
  // they contain does not matter.
  test::writeFile(dir.file("a.zip"), "x");
  test::writeFile(dir.file("b c.zip"), "x");
  test::writeFile(dir.file("-dash.zip"), "x");
  QDir().mkpath(dir.file("sub"));
  // The same folder in two forms: bytes in the file system's encoding for the parser, and text for
  // the expected items.
  const QByteArray folder = QFile::encodeName(dir.path());
  const QString d = dir.path();

  struct Case {
    const char* name;
    QList<QByteArray> args;
    QStringList items;
    // Whether the run is marked as a request from the file manager's helper. --finder-request sets
    // it and is not itself an item.
    bool finder;
    int problems;
  };
  // Ordinary arguments end up absolute and cleaned: "sub/../b c.zip" becomes "b c.zip" in the
  // caller's folder, and "%20" in a file: URL becomes a space. The launch marker is the exception
  // and is kept letter for letter.
  const Case cases[] = {
      {"relative to the caller's folder",
       argv({"a.zip", "sub/../b c.zip"}),
       {d + "/a.zip", d + "/b c.zip"},
       false,
       0},
      {"absolute, cleaned",
       argv({QFile::encodeName(d + "/sub/../a.zip").constData()}),
       {d + "/a.zip"},
       false,
       0},
      {"a file: URL is its path",
       argv({QFile::encodeName("file://" + d + "/b%20c.zip").constData()}),
       {d + "/b c.zip"},
       false,
       0},
      {"a file: URL of another host is refused", argv({"file://elsewhere/a.zip"}), {}, false, 1},
      {"launch markers are kept and mark the run",
       argv({"--finder-request", "tarnwell-finder:launch"}),
       {"tarnwell-finder:launch"},
       true,
       0},
      {"--finder-request alone marks the run", argv({"--finder-request", "a.zip"}), {d + "/a.zip"}, true, 0},
      {"Qt's options before -- are left to Qt",
       argv({"-reverse", "--nograb", "a.zip"}),
       {d + "/a.zip"},
       false,
       0},
      {"after -- a dash begins a file", argv({"--", "-dash.zip"}), {d + "/-dash.zip"}, false, 0},
      {"a missing file is skipped with a line", argv({"missing.zip", "a.zip"}), {d + "/a.zip"}, false, 1},
      {"a name that is not UTF-8 is skipped with a line",
       argv({"\xff\xfe.zip", "a.zip"}),
       {d + "/a.zip"},
       false,
       1},
      {"a folder is an item too", argv({"sub"}), {d + "/sub"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = CommandLine::parse(c.args, folder);
    EXPECT_EQ(line.mode, Mode::interactive);
    EXPECT_EQ(line.items, c.items);
    EXPECT_EQ(line.finderRequest, c.finder);
    EXPECT_EQ(line.problems.size(), c.problems) << line.problems.join('\n').toStdString();
    // Tests that there is no exit status, which is not the same as a status of 0. A skipped file
    // leaves a line in problems but does not end the run.
    EXPECT_FALSE(line.exitStatus);
  }
}

TEST(CommandLine, NamesTheSkippedFileInItsLine) {
  const CommandLine missing = CommandLine::parse(argv({"/nowhere/gone.zip"}), "/");
  ASSERT_EQ(missing.problems.size(), 1);
  EXPECT_TRUE(missing.problems.constFirst().contains("/nowhere/gone.zip"));
  // The hex escape ends at the dot. A hex digit straight after it would be read as part of the
  // same escape.
  const CommandLine bytes = CommandLine::parse(argv({"/tmp/\xff.zip"}), "/");
  ASSERT_EQ(bytes.problems.size(), 1);
  // The message must hold the four characters \xff, as the raw byte has no readable form.
  EXPECT_TRUE(bytes.problems.constFirst().contains("\\xff")) << bytes.problems.constFirst().toStdString();
}

// A service that is refused still reports the service mode, with the reason in problems and the
// status to exit with.
TEST(CommandLine, ReadsServicesAndRefusesTheUnknownOrTheEmpty) {
  TempDir dir;
  test::writeFile(dir.file("a.zip"), "x");
  const QByteArray folder = QFile::encodeName(dir.path());
  struct Case {
    const char* name;
    QList<QByteArray> args;
    QString service;
    QStringList items;
    // No value lets the run go on, 1 means that there was nothing to work on, and 2 that the
    // command itself was wrong.
    std::optional<int> status;
    // A part of the expected message. When empty, the messages are not checked.
    QString line;
  };
  const QString d = dir.path();
  // Opening and compressing need at least one file that exists, so "gone.zip" alone counts as
  // nothing, while extracting may start without files. With an unknown service the items stay
  // empty although a.zip exists.
  const Case cases[] = {
      {"a service with its files",
       argv({"--service", "extractHere", "--", "a.zip"}),
       "extractHere",
       {d + "/a.zip"},
       std::nullopt,
       {}},
      {"without --",
       argv({"--service", "openFiles", "a.zip"}),
       "openFiles",
       {d + "/a.zip"},
       std::nullopt,
       {}},
      {"compress with nothing",
       argv({"--service", "compressFiles"}),
       "compressFiles",
       {},
       1,
       "No files were passed to Tarnwell."},
      {"open with only missing files",
       argv({"--service", "openFiles", "--", "gone.zip"}),
       "openFiles",
       {},
       1,
       "No files were passed to Tarnwell."},
      {"extract with nothing still goes",
       argv({"--service", "extractToFolder"}),
       "extractToFolder",
       {},
       std::nullopt,
       {}},
      {"an unknown service lists the four",
       argv({"--service", "unpack", "a.zip"}),
       {},
       {},
       2,
       "openFiles, compressFiles, extractHere and extractToFolder"},
      {"no name at all",
       argv({"--service"}),
       {},
       {},
       2,
       "openFiles, compressFiles, extractHere and extractToFolder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = CommandLine::parse(c.args, folder);
    EXPECT_EQ(line.mode, Mode::service);
    // Holds for each case although none passes --finder-request: the service mode marks the run by
    // itself.
    EXPECT_TRUE(line.finderRequest);
    EXPECT_EQ(line.serviceName, c.service);
    EXPECT_EQ(line.items, c.items);
    EXPECT_EQ(line.exitStatus, c.status);
    if (!c.line.isEmpty()) {
      EXPECT_TRUE(line.problems.join('\n').contains(c.line)) << line.problems.join('\n').toStdString();
    }
  }
}

TEST(CommandLine, NamesAnOptionItDoesNotKnowBeforeAnythingElse) {
  TempDir dir;
  test::writeFile(dir.file("a.zip"), "x");
  // A file of this name exists, so the first case shows that an option is not taken for a file
  // just because one matches. After -- the same word is the file.
  test::writeFile(dir.file("--bogus"), "x");
  const QByteArray folder = QFile::encodeName(dir.path());
  const struct {
    const char* name;
    QList<QByteArray> args;
    std::optional<int> status;
    QString line;
  } cases[] = {
      {"an unknown option", argv({"--bogus", "a.zip"}), 2,
       "tarnwell: there is no option “--bogus”; tarnwell --help lists them."},
      {"a short one", argv({"-x"}), 2, "tarnwell: there is no option “-x”; tarnwell --help lists them."},
      {"after a service", argv({"--service", "openFiles", "--frobnicate", "a.zip"}), 2,
       "tarnwell: there is no option “--frobnicate”; tarnwell --help lists them."},
      {"Qt's own options pass", argv({"-style", "fusion", "--reverse", "a.zip"}), std::nullopt, {}},
      {"after -- it is a file", argv({"--", "--bogus"}), std::nullopt, {}},
      {"a lone dash is no option", argv({"-"}), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = CommandLine::parse(c.args, folder);
    EXPECT_EQ(line.exitStatus, c.status);
    if (!c.line.isEmpty()) {
      // Compares the whole list, so the line about the option must be the only one.
      EXPECT_EQ(line.problems, QStringList{c.line});
    }
  }
}

TEST(CommandLine, TakesAServiceOptionAfterDashesAsAFile) {
  TempDir dir;
  // Without the file the argument would be skipped as missing, and the items would be empty for
  // the wrong reason.
  test::writeFile(dir.file("--service"), "x");
  const CommandLine line = CommandLine::parse(argv({"--", "--service"}), QFile::encodeName(dir.path()));
  EXPECT_EQ(line.mode, Mode::interactive);
  EXPECT_EQ(line.items, QStringList{dir.path() + "/--service"});
}

}  // namespace
}  // namespace tarnwell
