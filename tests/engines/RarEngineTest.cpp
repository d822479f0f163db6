// The rar engine: the technical listing of unrar as captured from the real
// tool, the command lines it builds, the tool lookup, and real round trips
// through RARLAB's rar and unrar.
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/RarEngine.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "model/Splitter.h"

namespace tarnwell {
namespace {

using K = ArchiveError::Kind;
using test::errorKindOf;
using test::findEntry;
using test::sortedPaths;

// Folder of the captured unrar outputs, one .out file for each base name.
QString dataDir() {
  return test::engineDataDir(QStringLiteral("rar"));
}

// The capture supplies the text; the exit status is given by the caller, so one capture can be
// read with whatever status the case needs.
Run::Output capturedRun(const QString& base, int status) {
  return test::capturedOutput(dataDir() + QLatin1Char('/') + base, QStringLiteral(".out"), status);
}

// Stands in for a tool run whose output is written in the test itself; the status defaults to
// success.
Run::Output textRun(const QString& text, int status = 0) {
  return test::toolOutput(text.toUtf8(), status);
}

// ---- The technical listing ------------------------------------------------

TEST(RarListing, CapturedListingGivesEveryKindOfEntry) {
  const std::vector<ArchiveEntry> entries =
      RarEngine::listingFromOutput(capturedRun("kinds", 0), std::nullopt);
  // The paths are compared unsorted, so the entries must come in the order of the listing: here
  // the folder "dir" follows the files in it.
  ASSERT_EQ(test::pathsOf(entries), QStringList({"-lead [1].txt", "a b.txt", "dir/link", "dir/hard.txt",
                                                 "dir/ünï.txt", "sp ", "dir", "locked.txt"}));
  const ArchiveEntry* file = findEntry(entries, "a b.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->raw, QString("a b.txt"));
  EXPECT_EQ(file->size, 6);
  EXPECT_EQ(file->packed, 6);
  EXPECT_FALSE(file->isDirectory || file->isSymlink || file->encrypted);
  // RAR entries are addressed by name; the parser gives them no position number.
  EXPECT_FALSE(file->index.has_value());
  // mtime 2024-03-05 06:07:08,000000000, in local time.
  EXPECT_EQ(file->modified, QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8)));

  const ArchiveEntry* link = findEntry(entries, "dir/link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isSymlink);
  EXPECT_EQ(link->size, 10);

  // A hard link is a file for the user, not a symbolic link.
  const ArchiveEntry* hard = findEntry(entries, "dir/ünï.txt");
  ASSERT_TRUE(hard);
  // Both names of a hard link must stay readable as files; marked as a symbolic link, the entry
  // would be handled as a link and not as content.
  EXPECT_FALSE(hard->isSymlink);
  EXPECT_EQ(hard->size, 2);

  const ArchiveEntry* folder = findEntry(entries, "dir");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDirectory);
  // A folder has no size at all, which is not the same as a size of 0.
  EXPECT_FALSE(folder->size.has_value());
  EXPECT_FALSE(folder->packed.has_value());

  const ArchiveEntry* locked = findEntry(entries, "locked.txt");
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked->encrypted);
  EXPECT_EQ(locked->packed, 32);
}

TEST(RarListing, NameKeepsTheBlanksAtItsEnd) {
  const std::vector<ArchiveEntry> entries =
      RarEngine::listingFromOutput(capturedRun("kinds", 0), std::nullopt);
  // The value after "Name: " must not be trimmed. Cut to "sp", the entry would carry a name that
  // is not in the archive, and later commands for it would find nothing.
  const ArchiveEntry* spaced = findEntry(entries, "sp ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->raw, QString("sp "));
}

TEST(RarListing, Rar4ListingWithMoreTimes) {
  const std::vector<ArchiveEntry> entries =
      RarEngine::listingFromOutput(capturedRun("rar4", 0), std::nullopt);
  // An ASSERT, since entries[0] and entries[1] are read next and a shorter list would be read past
  // its end.
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, QString("test.txt"));
  EXPECT_EQ(entries[0].modified, QDateTime(QDate(2011, 6, 26), QTime(14, 53, 46)));
  EXPECT_TRUE(entries[1].isSymlink);
  const ArchiveEntry* dir = findEntry(entries, "testdir");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->isDirectory);
}

TEST(RarListing, EncryptedDataIsMarkedPerEntry) {
  const std::vector<ArchiveEntry> entries =
      RarEngine::listingFromOutput(capturedRun("encrypted", 0), std::nullopt);
  const ArchiveEntry* a = findEntry(entries, "a.txt");
  const ArchiveEntry* b = findEntry(entries, "b.txt");
  ASSERT_TRUE(a && b);
  // The two files lie in the same archive, so the mark must come from each entry's own block and
  // not from the archive as a whole.
  EXPECT_FALSE(a->encrypted);
  EXPECT_TRUE(b->encrypted);
}

// What a refused listing becomes, from the real tool's output.
struct RefusedListing {
  const char* capture;
  int status;
  // Decides between two errors for the same output: the capture hidden-no-password gives
  // needsPassword with nullopt and wrongPassword with "", as an empty password still counts as one
  // that was tried.
  std::optional<QString> password;
  K expected;
};

TEST(RarListing, RefusedListingsBecomeTheRightError) {
  const RefusedListing cases[] = {
      // exit 0, "notes.txt is not RAR archive"
      {"not-rar", 0, std::nullopt, K::unsupported},
      // RAR 5 with encrypted names: status 11 "Incorrect password".
      {"hidden-no-password", 11, std::nullopt, K::needsPassword},
      {"hidden-wrong-password", 11, QString("wrong"), K::wrongPassword},
      // The empty password counts as a password.
      {"hidden-no-password", 11, QString(""), K::wrongPassword},
      // RAR 4 with encrypted names: status 3 "Corrupt file or wrong password".
      {"hidden4-no-password", 3, std::nullopt, K::needsPassword},
      {"hidden4-no-password", 3, QString("wrong"), K::wrongPassword},
  };
  for (const RefusedListing& c : cases) {
    SCOPED_TRACE(c.capture);
    // Each case must throw. ADD_FAILURE records a missing error and lets the remaining cases run,
    // where FAIL would leave the test.
    try {
      RarEngine::listingFromOutput(capturedRun(c.capture, c.status), c.password);
      ADD_FAILURE() << "no error";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), c.expected) << e.description().toStdString();
      if (c.expected == K::unsupported) {
        // The tool ended with status 0 here, so its own words are the only sign of trouble and
        // must reach the user.
        EXPECT_TRUE(e.payload().contains("is not RAR archive"));
      }
    }
  }
}

TEST(RarListing, StatusElevenIsAPasswordErrorEvenWithoutWords) {
  try {
    // With no text at all, the status alone has to give the answer.
    RarEngine::listingFromOutput(textRun("", 11), std::nullopt);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), K::needsPassword);
  }
}

TEST(RarListing, DamageQuotesTheMeaningOfTheStatus) {
  try {
    // Status 3 also stands for a wrong password in the RAR 4 captures above. Here the text speaks
    // of a checksum and says nothing of a password, so the error must be plain damage.
    RarEngine::listingFromOutput(textRun("Checksum error in x.rar\nThe archive is corrupt\n", 3),
                                 std::nullopt);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), K::failed);
    // Only the start is compared, because the tool's own output follows the explained status.
    EXPECT_TRUE(e.payload().startsWith("unrar stopped (code 3: a damaged archive (CRC error)).\n"))
        << e.payload().toStdString();
  }
}

// unrar's listing of an archive cut short: the entries it read go with the
// damage; without any, the damage goes alone.
TEST(RarListing, WhatWasListedBeforeTheEndGoesWithTheDamage) {
  const QString listed = QStringLiteral(
      "\nUNRAR 6.21 freeware      Copyright (c) 1993-2023 Alexander Roshal\n\nArchive: cut.rar\n"
      "Details: RAR 5, encrypted headers\n\n        Name: src/file1.txt\n        Type: File\n"
      "        Size: 81053\n Packed size: 61560\n       mtime: 2024-03-05 06:07:08,000000000\n"
      "  Attributes: -rw-r--r--\n\n");
  const QString cutShort = QStringLiteral("Unexpected end of archive\n");
  for (const bool withEntries : {true, false}) {
    SCOPED_TRACE(withEntries ? "entries listed" : "nothing listed");
    Run::Output output = textRun(withEntries ? listed : QString(), 1);
    // The entries stand on the normal output and the complaint on the error output, so both have
    // to be read to get the damage together with what was listed.
    output.err = cutShort;
    try {
      // A password is given, yet the error must be damage and not wrongPassword: the output
      // complains only of the archive's end.
      RarEngine::listingFromOutput(output, QStringLiteral("pw"));
      FAIL();
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.damage(), ArchiveError::Damage::structure) << e.description().toStdString();
      // Must be an ASSERT: the next line dereferences the list, which is empty in the second
      // round.
      ASSERT_EQ(bool(e.listedBeforeDamage()), withEntries);
      if (withEntries) EXPECT_EQ(sortedPaths(*e.listedBeforeDamage()), QStringList{"src/file1.txt"});
    }
  }
}

// Small listings for the rules the captures do not reach.
struct ListingCase {
  const char* name;
  const char* text;
  QStringList paths;
};

TEST(RarListing, BlockRules) {
  const ListingCase cases[] = {
      {"header lines before the first name change nothing",
       "\nUNRAR 6.21 freeware\n\nArchive: x.rar\nDetails: RAR 5\n\n        Name: a\n        Type: File\n",
       {"a"}},
      {"a block without a name goes on collecting",
       "Size: 4\n\nName: a\nType: File\n\nName: b\n",
       {"a", "b"}},
      {"a second name ends the block without a blank line",
       "Name: a\nName: b\nType: Directory\n",
       {"a", "b"}},
      {"a name that normalises to nothing is left out", "Name: ./\n\nName: c\n", {"c"}},
      {"lines without a colon and a blank are ignored", "Name: a\nnot a field\n", {"a"}},
  };
  // parseListing sees only text, without a status or a password. In the second case "Size: 4"
  // comes before any name, so the blank line after it does not close a block and the result is
  // still "a" and "b". In the third, "Name: b" itself closes the block of "a".
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::pathsOf(RarEngine::parseListing(QByteArray(c.text))), c.paths);
  }
}

TEST(RarListing, FieldRules) {
  const std::vector<ArchiveEntry> entries = RarEngine::parseListing(
      QByteArray("Name: folder\nType: Directory\nSize: 9\n\n"
                 "Name: folder/link\nType: Unix symbolic link\n\n"
                 "Name: old\nType: File\nSize: 12\nPacked size: x\nModified: 2019-05-06 07:08:09\n\n"
                 "Name: odd\nmtime: 06.05.2019 07:08\n\n"
                 "Name: fraction\nmtime: 2019-05-06 07:08:09,987654321\nModified: 2001-01-01 00:00:00\n"));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[0].isDirectory);
  // The block says "Size: 9", but its type is Directory, so the number is dropped.
  EXPECT_FALSE(entries[0].size.has_value());
  EXPECT_TRUE(entries[1].isSymlink);
  EXPECT_EQ(entries[2].size, 12);
  // "x" is no number. Only that field stays empty; the size of 12 in the same block is kept.
  EXPECT_FALSE(entries[2].packed.has_value());
  EXPECT_EQ(entries[2].modified, QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9)));
  // A date in another form than year-month-day gives no date, and the entry itself stays.
  EXPECT_FALSE(entries[3].modified.has_value());
  // The whole second before the fraction; mtime wins over Modified.
  EXPECT_EQ(entries[4].modified, QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9)));
}

// ---- Command lines ------------------------------------------------------------------

TEST(RarArguments, LevelGivesTheMethod) {
  // The pairs follow (level + 1) / 2, rounded down and kept within 0 to 5: level 3 gives 2, level
  // 6 gives 3, and 12 would give 6 but stops at 5. Levels outside 0 to 9 must not produce a switch
  // rar does not know.
  const std::pair<int, QString> cases[] = {{-3, "-m0"}, {0, "-m0"}, {1, "-m1"}, {2, "-m1"},
                                           {3, "-m2"},  {4, "-m2"}, {5, "-m3"}, {6, "-m3"},
                                           {7, "-m4"},  {8, "-m4"}, {9, "-m5"}, {12, "-m5"}};
  for (const auto& [level, method] : cases) {
    SCOPED_TRACE(level);
    CreateOptions options;
    options.level = level;
    const QStringList args = RarEngine::createArguments(options);
    // rar expects its command, here "a" for add, before the switches.
    EXPECT_EQ(args.first(), QString("a"));
    EXPECT_TRUE(args.contains(method)) << args.join(' ').toStdString();
  }
}

TEST(RarArguments, PasswordSwitchIsBareAndThePasswordStaysOffTheCommandLine) {
  struct Case {
    std::optional<QString> password;
    bool encryptNames;
    std::optional<QString> expected;
  };
  // -hp encrypts names and data, -p the data only. Both are given bare, so rar asks for the
  // password instead of finding it in the arguments. An empty password asks for no encryption,
  // even with encryptNames set.
  const Case cases[] = {{QString("s3cret"), true, QString("-hp")},
                        {QString("s3cret"), false, QString("-p")},
                        {QString(""), true, std::nullopt},
                        {std::nullopt, true, std::nullopt}};
  for (const Case& c : cases) {
    CreateOptions options;
    options.password = c.password;
    options.encryptNames = c.encryptNames;
    const QStringList args = RarEngine::createArguments(options);
    SCOPED_TRACE(args.join(' ').toStdString());
    // A nullopt equals neither string, so in the last two cases both switches must be absent.
    EXPECT_EQ(args.contains("-hp"), c.expected == QString("-hp"));
    EXPECT_EQ(args.contains("-p"), c.expected == QString("-p"));
    for (const QString& a : args) EXPECT_FALSE(a.contains("s3cret"));
  }
}

TEST(RarArguments, LinksStayLinksAndNamesAreNotSearchedInSubfolders) {
  const QStringList args = RarEngine::createArguments(CreateOptions());
  // -ol makes rar store a symbolic link as a link instead of the file it points to.
  EXPECT_TRUE(args.contains("-ol"));
  // -r would also pack every file of an input's name found in any subfolder
  // of the working folder.
  EXPECT_FALSE(args.contains("-r"));
}

TEST(RarArguments, MacExtrasAreLeftOutByWholeNameAtAnyDepth) {
  CreateOptions options;
  options.leaveOutJunk = true;
  const QStringList args = RarEngine::createArguments(options);
  EXPECT_TRUE(args.contains("-x*/.DS_Store"));
  EXPECT_TRUE(args.contains("-x*/._*"));
  EXPECT_TRUE(args.contains("-x*/__MACOSX"));
  options.leaveOutJunk = false;
  // Without the option no exclusion of any kind may be passed, or files would be missing without
  // notice.
  for (const QString& a : RarEngine::createArguments(options)) EXPECT_FALSE(a.startsWith("-x"));
}

TEST(RarArguments, LiteralNames) {
  // A name is literal if rar takes it as exactly that one entry. "*" and "?" are patterns; a blank
  // or tab at the end is lost when rar trims the lines of a list, and a line end would make two
  // names of one. Brackets, a leading "-", "@" or blank do no harm here.
  const std::pair<QString, bool> cases[] = {{"a b.txt", true},     {"[x].txt", true}, {"-n", true},
                                            {"@at", true},         {" lead", true},   {"q*.txt", false},
                                            {"q?.txt", false},     {"trail ", false}, {"tab\t", false},
                                            {"two\nlines", false}, {"", false}};
  for (const auto& [name, literal] : cases) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(RarEngine::isLiteralName(name), literal);
  }
}

// ---- Finding the tools -----------------------------------------------------------------

void writeScript(const QString& path, const QByteArray& banner) {
  // The banner becomes the format of the shell's printf inside single quotes: "\\n" in a C++
  // literal reaches the script as \n and prints a line end. A banner must therefore hold no single
  // quote and no percent sign.
  test::writeFile(path, "#!/bin/sh\nprintf '" + banner + "'\n");
  // The lookup passes over files that cannot be executed, so the script needs the owner's execute
  // permission.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct LocateCase {
  const char* name;
  QStringList customFiles;    // made executable in the custom folder
  QStringList standardFiles;  // made executable in the standard folder
  QString custom;             // relative to the custom folder; "" = the folder itself; "-" = none
  QString rar;                // expected, with "C/" or "S/" for the folders; "" = none
  QString unrar;
};

TEST(RarLocate, CustomLocationThenStandardFolders) {
  // Each tool is looked for in the custom place first and in the standard folder next. If no unrar
  // is found anywhere, rar takes its part, as it can list and unpack too; unrar never takes the
  // part of rar, so the second case ends without one.
  const LocateCase cases[] = {
      {"folder with only unrar", {"unrar"}, {"rar"}, "", "S/rar", "C/unrar"},
      {"folder with only unrar, no rar anywhere", {"unrar"}, {}, "", "", "C/unrar"},
      {"folder with only rar", {"rar"}, {"unrar"}, "", "C/rar", "S/unrar"},
      {"folder with only rar, no unrar anywhere", {"rar"}, {}, "", "C/rar", "C/rar"},
      {"a file named UnRAR is unrar", {"UnRAR", "rar"}, {}, "UnRAR", "C/rar", "C/UnRAR"},
      {"a file named rar5 is rar", {"rar5"}, {"unrar"}, "rar5", "C/rar5", "S/unrar"},
      {"a location that does not exist", {}, {"rar", "unrar"}, "missing", "S/rar", "S/unrar"},
      {"no location", {}, {"rar"}, "-", "S/rar", "S/rar"},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const QString customDir = dir.file("custom");
    const QString standardDir = dir.file("standard");
    QDir().mkpath(customDir);
    QDir().mkpath(standardDir);
    // Every script prints the same banner, even those named unrar, so the expected results rest on
    // names and places alone.
    for (const QString& f : c.customFiles) writeScript(customDir + '/' + f, "RAR 7");
    for (const QString& f : c.standardFiles) writeScript(standardDir + '/' + f, "RAR 7");
    const Run::ToolPlaces places{dir.file("helpers"), {standardDir}};
    std::optional<QString> custom;
    // Three forms: "" is the custom folder itself, "-" leaves the location unset, and anything
    // else is a file in the folder, which need not exist.
    if (c.custom.isEmpty())
      custom = customDir;
    else if (c.custom != "-")
      custom = customDir + '/' + c.custom;
    // Turns the short form into a full path: "C/rar5" loses its first two characters and becomes
    // rar5 in the custom folder. An empty text means that no tool is expected.
    auto expand = [&](const QString& e) -> std::optional<QString> {
      if (e.isEmpty()) return std::nullopt;
      return (e.startsWith("C/") ? customDir : standardDir) + '/' + e.mid(2);
    };
    const RarEngine::Tools tools = RarEngine::locate(custom, places);
    EXPECT_EQ(tools.rar, expand(c.rar));
    EXPECT_EQ(tools.unrar, expand(c.unrar));
  }
}

TEST(RarLocate, NotExecutableFileContributesNothing) {
  test::TempDir dir;
  test::writeFile(dir.file("unrar"), "not a program");
  writeScript(dir.file("std/rar"), "RAR 7");
  // The chosen file bears the right name but cannot be run, so both tools come from the standard
  // folder, where only rar is found.
  const RarEngine::Tools tools = RarEngine::locate(dir.file("unrar"), Run::ToolPlaces{{}, {dir.file("std")}});
  EXPECT_EQ(tools.rar, dir.file("std/rar"));
  EXPECT_EQ(tools.unrar, dir.file("std/rar"));
}

TEST(RarLocate, RarFolder) {
  test::TempDir dir;
  test::writeFile(dir.file("bin/rar"), "x");
  EXPECT_EQ(RarEngine::rarFolder(std::nullopt), std::nullopt);
  EXPECT_EQ(RarEngine::rarFolder(QString()), std::nullopt);
  EXPECT_EQ(RarEngine::rarFolder(dir.file("nothing")), std::nullopt);
  // A folder is returned as it is and a file gives the folder around it. The file here is not
  // executable, so rarFolder asks only whether the path exists.
  EXPECT_EQ(RarEngine::rarFolder(dir.file("bin")), dir.file("bin"));
  EXPECT_EQ(RarEngine::rarFolder(dir.file("bin/rar")), dir.file("bin"));
}

TEST(RarLocate, OnlyRarlabsProgramsAreUsed) {
  test::TempDir dir;
  // RARLAB's banners begin with an empty line, so the program's name has to be found on the second
  // line.
  writeScript(dir.file("unrar"), "\\nUNRAR 6.21 freeware      Copyright (c) 1993-2023 Alexander Roshal\\n");
  writeScript(dir.file("rar"), "\\nRAR 7.01   Copyright (c) 1993-2024 Alexander Roshal   12 May 2024\\n");
  // unrar-free answers `lt` without any "Name:" lines.
  writeScript(dir.file("unrar-free"), "unrar 0.1.3  Copyright (C) 2004  Ben Asselstine, Jeroen Dekkers\\n");
  // The second argument demands a program that can also write. UNRAR passes only without that
  // demand and RAR passes both ways; the foreign unrar and the missing file are refused.
  EXPECT_TRUE(RarEngine::isRarlabTool(dir.file("unrar"), false));
  EXPECT_FALSE(RarEngine::isRarlabTool(dir.file("unrar"), true));
  EXPECT_TRUE(RarEngine::isRarlabTool(dir.file("rar"), true));
  EXPECT_TRUE(RarEngine::isRarlabTool(dir.file("rar"), false));
  EXPECT_FALSE(RarEngine::isRarlabTool(dir.file("unrar-free"), false));
  EXPECT_FALSE(RarEngine::isRarlabTool(dir.file("missing"), false));
}

// Sets the custom rar location for one test and puts the old one back.
class CustomRarLocation {
public:
  // The engine remembers the tools it found, so the cache is reset after the preference is set;
  // otherwise it would go on with the earlier ones. The engine is held by reference and must
  // outlive this object, so declare it first.
  CustomRarLocation(const RarEngine& engine, const QString& location) : engine_(engine) {
    before_ = Prefs::shared().customPaths();
    // Works on a copy of all custom paths and changes only the one for rar, so the locations of
    // other tools stay in force during the test.
    Prefs::StringMap paths = before_;
    paths.insert("rar", location);
    Prefs::shared().setCustomPaths(paths);
    engine_.resetToolCache();
  }
  // Runs on every way out of the scope, a failed ASSERT included, so later tests in this process
  // find the old location and no cached tool from this one.
  ~CustomRarLocation() {
    Prefs::shared().setCustomPaths(before_);
    engine_.resetToolCache();
  }

private:
  const RarEngine& engine_;
  Prefs::StringMap before_;
};

TEST(RarLocate, AnUnrarThatIsNotRarlabsIsReplacedByRar) {
  if (!QFileInfo("/usr/bin/rar").isExecutable()) GTEST_SKIP() << "rar is not installed";
  test::TempDir dir;
  writeScript(dir.file("tools/unrar"), "unrar 0.1.3  Copyright (C) 2004  Ben Asselstine\\n");
  // A link to the real program and not a script: the tool has to pass as RARLAB's when it is asked
  // for its banner.
  ASSERT_TRUE(QFile::link("/usr/bin/rar", dir.file("tools/rar")));
  RarEngine engine{ToolInfo{}};
  CustomRarLocation custom(engine, dir.file("tools"));
  const RarEngine::Tools tools = engine.tools();
  EXPECT_EQ(tools.rar, dir.file("tools/rar"));
  // locate alone would have taken the unrar of this folder by its name. tools() also looks at the
  // banner, drops it and uses rar for both tasks.
  EXPECT_EQ(tools.unrar, dir.file("tools/rar"));
  EXPECT_TRUE(engine.isAvailable());
  // With only rar in use there is one path to show.
  EXPECT_EQ(engine.location(), dir.file("tools/rar"));
  EXPECT_TRUE(engine.canWrite(ArchiveFormat::rar));
}

TEST(RarLocate, ResetLooksAgain) {
  RarEngine engine{ToolInfo{}};
  test::TempDir dir;
  writeScript(dir.file("tools/unrar"), "\\nUNRAR 6.21 freeware\\n");
  const RarEngine::Tools first = engine.tools();
  {
    // Lives only in this block: its end restores the preference and clears the cache, so the
    // comparison below covers a fresh lookup.
    CustomRarLocation custom(engine, dir.file("tools/unrar"));
    EXPECT_EQ(engine.tools().unrar, dir.file("tools/unrar"));
  }
  EXPECT_EQ(engine.tools(), first);
}

// These answers need no installed program. Whether RAR can be written is left out, since that is
// asserted where rar is known to be present.
TEST(RarLocate, CapabilitiesAreForRarOnly) {
  RarEngine engine{ToolInfo{}};
  EXPECT_TRUE(engine.canRead(ArchiveFormat::rar));
  EXPECT_FALSE(engine.canRead(ArchiveFormat::zip));
  EXPECT_TRUE(engine.canEncrypt(ArchiveFormat::rar));
  EXPECT_TRUE(engine.canSplit(ArchiveFormat::rar));
  EXPECT_FALSE(engine.canWrite(ArchiveFormat::zip));
}

// ---- Round trips through the real tools --------------------------------------------------

bool haveTools() {
  return QFileInfo("/usr/bin/rar").isExecutable() && QFileInfo("/usr/bin/unrar").isExecutable();
}

// A macro because GTEST_SKIP returns from the function it stands in: within a helper function it
// would leave only the helper and the test would run on.
#define REQUIRE_RAR()                                  \
  if (!haveTools()) {                                  \
    GTEST_SKIP() << "rar and unrar are not installed"; \
  }

// The names every round trip packs: blanks, brackets, wildcards, a leading
// "-" and "@", letters beyond ASCII, a name that is the start of another,
// a blank at the end, a folder with a link inside.
const QStringList kTopNames = {"a b.txt", "[x].txt", "q*?.txt", "qab.txt", "-lead.txt", "@at.txt",
                               "ünï.txt", "a",       "ab",      "sp ",     "dir"};

// Returns the full path of each top name, in the order of kTopNames, ready to be the inputs of a
// create. Each top file holds "content of " and its own name, so a mix-up of two files shows in
// the content. "dir" comes into being through the files written below it.
QStringList makeTree(const QString& root) {
  for (const QString& name : kTopNames)
    if (name != "dir") test::writeFile(root + '/' + name, "content of " + name.toUtf8());
  test::writeFile(root + "/dir/inner.txt", "inner");
  test::writeFile(root + "/dir/sub/deep.txt", "deep");
  // The target is relative to the link's folder, so in an unpacked copy it leads to that copy's "a
  // b.txt".
  EXPECT_TRUE(QFile::link("../a b.txt", root + "/dir/link"));
  QStringList inputs;
  for (const QString& name : kTopNames) inputs << root + '/' + name;
  return inputs;
}

// What a full listing must show: the eleven top names and the four items below "dir", folders
// included.
const QStringList kTreePaths = {
    "-lead.txt", "@at.txt", "[x].txt",          "a",       "a b.txt", "ab",  "dir",    "dir/inner.txt",
    "dir/link",  "dir/sub", "dir/sub/deep.txt", "q*?.txt", "qab.txt", "sp ", "ünï.txt"};

QStringList sortedCopy(QStringList list) {
  list.sort();
  return list;
}

// Packs the tree anew for each test and keeps the archive, its reference, the options and the job
// for the test body. Edits write to another file, so ref goes on naming the original.
class RarRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests of this class need no
    // check of their own.
    if (!haveTools()) GTEST_SKIP() << "rar and unrar are not installed";
    inputs = makeTree(dir.file("src"));
    archive = dir.file("out/tree.rar");
    // The folder for the archive is made first; the create is expected to write into an existing
    // folder.
    QDir().mkpath(dir.file("out"));
    engine.create(archive, ArchiveFormat::rar, inputs, options, job);
    ref = test::refTo(archive, ArchiveFormat::rar);
  }

  std::vector<ArchiveEntry> entries() { return engine.list(ref, job); }
  // Looks the paths up in a new listing and returns copies, because findEntry's pointers end with
  // the local list. An unknown path is recorded as a failure and left out, so a null pointer is
  // not followed.
  std::vector<ArchiveEntry> chosen(const QStringList& paths) {
    std::vector<ArchiveEntry> all = entries();
    std::vector<ArchiveEntry> picked;
    for (const QString& p : paths) {
      const ArchiveEntry* e = findEntry(all, p);
      EXPECT_TRUE(e) << p.toStdString();
      if (e) picked.push_back(*e);
    }
    return picked;
  }
  QString freshFolder(const QString& name) {
    const QString path = dir.file(name);
    QDir().mkpath(path);
    return path;
  }

  test::TempDir dir;
  RarEngine engine{ToolInfo{}};
  Job job;
  CreateOptions options;
  QStringList inputs;
  QString archive;
  ArchiveRef ref;
};

TEST_F(RarRoundTrip, ListShowsEveryNameAsGiven) {
  // The listing is kept: findEntry points into it.
  const std::vector<ArchiveEntry> listed = entries();
  EXPECT_EQ(sortedPaths(listed), sortedCopy(kTreePaths));
  const ArchiveEntry* link = findEntry(listed, "dir/link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isSymlink);
}

TEST_F(RarRoundTrip, ExtractAllKeepsContentAndLinks) {
  const QString out = freshFolder("x");
  engine.extract(ref, std::nullopt, out, job);
  EXPECT_EQ(test::filesBelow(out), sortedCopy(kTreePaths));
  EXPECT_EQ(test::readFile(out + "/q*?.txt"), QByteArray("content of q*?.txt"));
  EXPECT_EQ(test::readFile(out + "/sp "), QByteArray("content of sp "));
  // symLinkTarget gives an absolute path, so this shows that the link leads into the unpacked tree
  // and not back to the source.
  EXPECT_EQ(QFileInfo(out + "/dir/link").symLinkTarget(), QFileInfo(out + "/a b.txt").absoluteFilePath());
  EXPECT_TRUE(QFileInfo(out + "/dir/link").isSymLink());
}

TEST_F(RarRoundTrip, ExtractChosenTakesExactlyThoseEntries) {
  const std::vector<QStringList> selections = {
      {"a"},                                // not "ab"
      {"q*?.txt"},                          // a pattern for rar: not "qab.txt"
      {"[x].txt", "-lead.txt", "@at.txt"},  // passed literally
      {"sp "},                              // rar trims list lines
      {"ünï.txt", "dir/inner.txt"},
      {"q*?.txt", "dir/sub/deep.txt", "a"},  // the fallback with several
  };
  int n = 0;
  for (const QStringList& selection : selections) {
    SCOPED_TRACE(selection.join(" | ").toStdString());
    const QString out = freshFolder(QString("sel%1").arg(n++));
    engine.extract(ref, chosen(selection), out, job);
    QStringList expected;
    for (const QString& p : selection) {
      expected << p;
      // Folders that lead to a file come with it.
      QString parent = p.section('/', 0, -2);
      // Collects the folders above a file from the inside out: "dir/sub/deep.txt" adds "dir/sub",
      // then "dir", then the empty rest ends the loop.
      while (!parent.isEmpty()) {
        expected << parent;
        parent = parent.section('/', 0, -2);
      }
    }
    // Files that share a folder add it more than once, while the unpacked tree holds it only once.
    expected.removeDuplicates();
    EXPECT_EQ(test::filesBelow(out), sortedCopy(expected));
    for (const QString& p : selection)
      if (!p.startsWith("dir/")) {
        EXPECT_EQ(test::readFile(out + '/' + p), "content of " + p.toUtf8());
      }
  }
}

TEST_F(RarRoundTrip, EmptySelectionRunsNothing) {
  const QString out = freshFolder("none");
  // An empty list means nothing, whereas nullopt means everything. Were the two confused, the
  // whole archive would be unpacked here.
  engine.extract(ref, std::vector<ArchiveEntry>{}, out, job);
  EXPECT_TRUE(test::filesBelow(out).isEmpty());
  // A folder entry marked as synthesized does not stand for something to unpack, so a selection of
  // only such entries counts as empty.
  ArchiveEntry synthesized("dir");
  synthesized.isDirectory = true;
  synthesized.synthesized = true;
  engine.extract(ref, std::vector<ArchiveEntry>{synthesized}, out, job);
  EXPECT_TRUE(test::filesBelow(out).isEmpty());
}

TEST_F(RarRoundTrip, ReadEntryGivesEachFile) {
  for (const ArchiveEntry& e : entries()) {
    // Folders and links have no bytes of their own to compare.
    if (e.isDirectory || e.isSymlink) continue;
    SCOPED_TRACE(e.path.toStdString());
    const QByteArray expected = e.path == "dir/inner.txt"      ? QByteArray("inner")
                                : e.path == "dir/sub/deep.txt" ? QByteArray("deep")
                                                               : "content of " + e.path.toUtf8();
    EXPECT_EQ(engine.readEntry(ref, e, job), expected);
  }
}

TEST_F(RarRoundTrip, ReadEntryOfAMissingNameIsNotFound) {
  ArchiveEntry missing("not/there.txt");
  try {
    // Must end in an error that carries the path; empty bytes would look like an empty file.
    engine.readEntry(ref, missing, job);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), K::notFound);
    EXPECT_EQ(e.payload(), QString("not/there.txt"));
  }
}

TEST(RarRead, AHardLinkIsNeverReadAsEmpty) {
  REQUIRE_RAR();
  test::TempDir dir;
  test::writeFile(dir.file("in/f"), "content");
  ASSERT_EQ(::link(QFile::encodeName(dir.file("in/f")).constData(),
                   QFile::encodeName(dir.file("in/g")).constData()),
            0);
  const QString archive = dir.file("hard.rar");
  // -oh stores the second name as a hard link to the first, so its entry has no data of its own.
  // The "./" keeps the names from being read as switches.
  ASSERT_EQ(
      test::runTool("/usr/bin/rar", {"a", "-idq", "-oh", "--", archive, "./f", "./g"}, dir.file("in")).status,
      0);
  RarEngine engine{ToolInfo{}};
  Job job;
  const ArchiveRef ref = test::refTo(archive, ArchiveFormat::rar);
  const std::vector<ArchiveEntry> listed = engine.list(ref, job);
  const ArchiveEntry* g = findEntry(listed, "g");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->isSymlink);
  // Two outcomes are right: the true content, or an error when the link cannot be read by itself.
  // Empty bytes without an error would fail the comparison.
  try {
    const QByteArray bytes = engine.readEntry(ref, *g, job);
    EXPECT_EQ(bytes, QByteArray("content"));
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), K::failed);
  }
}

TEST_F(RarRoundTrip, TestPasses) {
  EXPECT_NO_THROW(engine.test(ref, job));
}

TEST_F(RarRoundTrip, DeleteTakesOnlyTheNamedEntry) {
  const QString output = dir.file("out/edited.rar");
  // The names are chosen to be misread: "a" must not take "ab", and those with brackets, "-" or
  // "@" must be neither patterns, switches nor list files.
  ASSERT_TRUE(
      engine.edit(ref, {EditOp::remove({"a", "[x].txt", "-lead.txt", "@at.txt"})}, output, options, job));
  QStringList expected = kTreePaths;
  for (const char* gone : {"a", "[x].txt", "-lead.txt", "@at.txt"}) expected.removeAll(gone);
  EXPECT_EQ(sortedPaths(engine.list(test::refTo(output, ArchiveFormat::rar), job)), sortedCopy(expected));
  // The original stays as it was.
  EXPECT_EQ(sortedPaths(entries()), sortedCopy(kTreePaths));
}

TEST_F(RarRoundTrip, DeleteOfAFolderTakesWhatIsBelowIt) {
  const QString output = dir.file("out/edited.rar");
  ASSERT_TRUE(engine.edit(ref, {EditOp::remove({"dir"})}, output, options, job));
  for (const ArchiveEntry& e : engine.list(test::refTo(output, ArchiveFormat::rar), job))
    EXPECT_FALSE(e.path.startsWith("dir")) << e.path.toStdString();
}

TEST_F(RarRoundTrip, ChangesRarCannotNameExactlyAreLeftToTheRebuild) {
  // For these edit returns false and writes no output, so the caller can rebuild the archive
  // instead. "q*?.txt" would also take "qab.txt", and "sp " would lose its blank. Renaming is
  // stricter than removing: "@at.txt" can be removed, as the test above shows, but a rename from
  // or to a name with a leading "@" is declined.
  const std::vector<std::vector<EditOp>> cases = {
      {EditOp::remove({"q*?.txt"})},
      {EditOp::remove({"sp "})},
      {EditOp::rename("@at.txt", "at.txt")},
      {EditOp::rename("a", "@a")},
      {EditOp::rename("qab.txt", "q*.txt")},
      // The first change could be made, the second not: nothing is written.
      {EditOp::remove({"a"}), EditOp::rename("q*?.txt", "plain.txt")},
  };
  for (const auto& ops : cases) {
    const QString output = dir.file("out/refused.rar");
    // The result is false and not an exception: these changes are valid, just not for rar's own
    // commands.
    EXPECT_FALSE(engine.edit(ref, ops, output, options, job));
    EXPECT_FALSE(QFileInfo::exists(output));
  }
}

TEST_F(RarRoundTrip, RenameOfAFolderMovesItsChildren) {
  const QString output = dir.file("out/edited.rar");
  // The children must follow the folder: "dir/sub/deep.txt" becomes "moved dir/sub/deep.txt". The
  // second rename shows that a leading "-" is accepted on both sides.
  ASSERT_TRUE(engine.edit(ref, {EditOp::rename("dir", "moved dir"), EditOp::rename("-lead.txt", "-z.txt")},
                          output, options, job));
  const QStringList paths = sortedPaths(engine.list(test::refTo(output, ArchiveFormat::rar), job));
  EXPECT_TRUE(paths.contains("moved dir/sub/deep.txt"));
  EXPECT_TRUE(paths.contains("moved dir/link"));
  EXPECT_TRUE(paths.contains("-z.txt"));
  for (const QString& p : paths) EXPECT_FALSE(p.startsWith("dir")) << p.toStdString();
}

TEST_F(RarRoundTrip, AddIntoAFolderAndNewFolder) {
  test::writeFile(dir.file("more/new file.txt"), "new");
  test::writeFile(dir.file("more/w*?.txt"), "wild");
  // As a pattern "w*?.txt" matches this file too, so it would come along if the chosen name were
  // not taken literally.
  test::writeFile(dir.file("more/wab.txt"), "not chosen");
  const QString output = dir.file("out/edited.rar");
  ASSERT_TRUE(engine.edit(ref,
                          {EditOp::add({dir.file("more/new file.txt"), dir.file("more/w*?.txt")}, "dir/sub"),
                           EditOp::newFolder("dir/empty one")},
                          output, options, job));
  const ArchiveRef edited = test::refTo(output, ArchiveFormat::rar);
  const std::vector<ArchiveEntry> listed = engine.list(edited, job);
  const QStringList paths = sortedPaths(listed);
  EXPECT_TRUE(paths.contains("dir/sub/new file.txt"));
  EXPECT_TRUE(paths.contains("dir/sub/w*?.txt"));
  EXPECT_FALSE(paths.contains("dir/sub/wab.txt"));
  // Looks at the top as well, in case the file was added outside the target folder.
  EXPECT_FALSE(paths.contains("wab.txt"));
  const ArchiveEntry* folder = findEntry(listed, "dir/empty one");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDirectory);
  EXPECT_EQ(engine.readEntry(edited, *findEntry(listed, "dir/sub/w*?.txt"), job), QByteArray("wild"));
}

TEST_F(RarRoundTrip, EmptyDeleteRunsNothing) {
  const QString output = dir.file("out/edited.rar");
  // Removing nothing counts as done: edit returns true, and the output must be a complete archive
  // like the original.
  ASSERT_TRUE(engine.edit(ref, {EditOp::remove({})}, output, options, job));
  EXPECT_EQ(sortedPaths(engine.list(test::refTo(output, ArchiveFormat::rar), job)), sortedCopy(kTreePaths));
}

TEST_F(RarRoundTrip, EditOfASplitSetIsLeftToTheRebuild) {
  ArchiveRef split = ref;
  // Two volumes in the reference are enough for the edit to be declined; the second one is not on
  // disk.
  split.volumes = {archive, archive + ".r00"};
  EXPECT_FALSE(engine.edit(split, {EditOp::remove({"a"})}, dir.file("out/e.rar"), options, job));
}

TEST_F(RarRoundTrip, CreateNeverAddsToAnExistingFile) {
  const QString taken = dir.file("out/taken.rar");
  test::writeFile(taken, "mine");
  // rar's add command would try to put the files into whatever stands at this path, so the create
  // has to refuse before the tool touches it.
  EXPECT_THROW(engine.create(taken, ArchiveFormat::rar, inputs, options, job), FileSystemError);
  EXPECT_EQ(test::readFile(taken), QByteArray("mine"));
}

TEST_F(RarRoundTrip, CreateRefusesOtherFormatsAndNoInputs) {
  try {
    engine.create(dir.file("out/x.zip"), ArchiveFormat::zip, inputs, options, job);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), K::unsupported);
    EXPECT_EQ(e.payload(), QString("rar makes RAR archives only."));
  }
  // Without names rar would pack its whole working folder.
  EXPECT_THROW(engine.create(dir.file("out/empty.rar"), ArchiveFormat::rar, {}, options, job), ArchiveError);
  EXPECT_FALSE(QFileInfo::exists(dir.file("out/empty.rar")));
}

TEST_F(RarRoundTrip, ANonRarFileIsUnsupported) {
  test::writeFile(dir.file("notes.rar"), "just text\n");
  try {
    // The captured output of this case ended with status 0, so a listing that trusted the status
    // would give an empty archive instead of an error.
    engine.list(test::refTo(dir.file("notes.rar"), ArchiveFormat::rar), job);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), K::unsupported);
  }
}

TEST_F(RarRoundTrip, ACommentCannotAddEntries) {
  // The comment imitates a complete block of the listing. Were the comment's text parsed with the
  // rest, ghost.txt would appear as an entry.
  test::writeFile(dir.file("comment.txt"), "Name: ghost.txt\nType: File\nSize: 1\n\n");
  ASSERT_EQ(
      test::runTool("/usr/bin/rar", {"c", "-idq", "-z" + dir.file("comment.txt"), "--", archive}).status, 0);
  EXPECT_EQ(sortedPaths(entries()), sortedCopy(kTreePaths));
}

// ---- Inputs --------------------------------------------------------------------------------

TEST(RarCreate, OnlyTheChosenInputsAreTakenFromTheirFolder) {
  REQUIRE_RAR();
  test::TempDir dir;
  // rar's -r would also take sub/report.txt for the input report.txt.
  test::writeFile(dir.file("home/report.txt"), "chosen");
  test::writeFile(dir.file("home/sub/report.txt"), "not chosen");
  test::writeFile(dir.file("home/r*.txt"), "wild");
  test::writeFile(dir.file("home/rx.txt"), "not chosen either");
  RarEngine engine{ToolInfo{}};
  Job job;
  const QString archive = dir.file("a.rar");
  // One plain name and one that is a pattern to rar: "r*.txt" also matches report.txt and rx.txt,
  // and rx.txt must stay out.
  engine.create(archive, ArchiveFormat::rar, {dir.file("home/report.txt"), dir.file("home/r*.txt")}, {}, job);
  EXPECT_EQ(sortedPaths(engine.list(test::refTo(archive, ArchiveFormat::rar), job)),
            QStringList({"r*.txt", "report.txt"}));
}

TEST(RarCreate, InputsFromSeveralFolders) {
  REQUIRE_RAR();
  test::TempDir dir;
  test::writeFile(dir.file("one/a.txt"), "a");
  test::writeFile(dir.file("two/b/c.txt"), "c");
  QFile::link("c.txt", dir.file("two/b/link"));
  RarEngine engine{ToolInfo{}};
  Job job;
  // Runs once as a single file and once with volumes, as both must put the inputs of two folders
  // side by side at the top.
  for (int split : {0, 1}) {
    SCOPED_TRACE(split);
    CreateOptions options;
    options.splitMB = split;
    const QString archive = dir.file(QString("several%1.rar").arg(split));
    engine.create(archive, ArchiveFormat::rar, {dir.file("one/a.txt"), dir.file("two/b")}, options, job);
    // Finds the first part if the archive was written in parts; otherwise the archive's own path
    // is used.
    const QString first = Splitter::firstRarPart(archive).value_or(archive);
    const std::vector<ArchiveEntry> listed = engine.list(test::refTo(first, ArchiveFormat::rar), job);
    EXPECT_EQ(sortedPaths(listed), QStringList({"a.txt", "b", "b/c.txt", "b/link"}));
    const ArchiveEntry* link = findEntry(listed, "b/link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isSymlink);
  }
  // Two inputs of the same name cannot both go at the top.
  test::writeFile(dir.file("two/a.txt"), "other a");
  // Both would be stored as "a.txt", and one would take the place of the other. The create has to
  // refuse and leave no file behind.
  EXPECT_THROW(engine.create(dir.file("same.rar"), ArchiveFormat::rar,
                             {dir.file("one/a.txt"), dir.file("two/a.txt")}, {}, job),
               ArchiveError);
  EXPECT_FALSE(QFileInfo::exists(dir.file("same.rar")));
}

TEST(RarCreate, MacExtrasLeftOutByWholeNameAndSparedWhenChosen) {
  REQUIRE_RAR();
  test::TempDir dir;
  for (const char* p :
       {"in/x.DS_Store", "in/a._b.txt", "in/.DS_Store", "in/._a", "in/sub/.DS_Store", "in/sub/._c",
        "in/sub/__MACOSX/z", "in/__MACOSX/y", "in/keep", ".DS_Store", "__MACOSX/._q", "__MACOSX/r"})
    test::writeFile(dir.file(QString("src/") + p), "x");
  RarEngine engine{ToolInfo{}};
  Job job;
  CreateOptions options;
  options.leaveOutJunk = true;
  const QString archive = dir.file("junk.rar");
  engine.create(archive, ArchiveFormat::rar,
                {dir.file("src/in"), dir.file("src/.DS_Store"), dir.file("src/__MACOSX")}, options, job);
  const ArchiveRef ref = test::refTo(archive, ArchiveFormat::rar);
  // The chosen .DS_Store and __MACOSX stay, since an input named by the user is not junk, but
  // "._q" inside the chosen folder goes. "x.DS_Store" and "a._b.txt" only contain such names and
  // stay. Everything below "in/__MACOSX" goes with its folder.
  EXPECT_EQ(sortedPaths(engine.list(ref, job)),
            QStringList({".DS_Store", "__MACOSX", "__MACOSX/r", "in", "in/a._b.txt", "in/keep", "in/sub",
                         "in/x.DS_Store"}));

  // The same rules when adding into a folder of the archive.
  test::writeFile(dir.file("more/._top"), "chosen");
  test::writeFile(dir.file("more/f/._hidden"), "x");
  test::writeFile(dir.file("more/f/ok"), "x");
  const QString output = dir.file("junk2.rar");
  ASSERT_TRUE(engine.edit(ref, {EditOp::add({dir.file("more/._top"), dir.file("more/f")}, "in")}, output,
                          options, job));
  const QStringList paths = sortedPaths(engine.list(test::refTo(output, ArchiveFormat::rar), job));
  // Chosen by itself, so it is kept; "._hidden" came along with its folder and is left out.
  EXPECT_TRUE(paths.contains("in/._top"));
  EXPECT_TRUE(paths.contains("in/f/ok"));
  EXPECT_FALSE(paths.contains("in/f/._hidden"));
}

TEST(RarCreate, ALinkLoopNeverHangsACreate) {
  REQUIRE_RAR();
  test::TempDir dir;
  test::writeFile(dir.file("loop/file.txt"), "x");
  // One link leads to its own folder and the other out and back in. A tool that followed them
  // would go down without end.
  ASSERT_TRUE(QFile::link(".", dir.file("loop/self")));
  ASSERT_TRUE(QFile::link("../loop", dir.file("loop/up")));
  RarEngine engine{ToolInfo{}};
  Job job;
  // A watchdog stops the job should the tool ever run on; the create must
  // end on its own well before.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> stopped{false};
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    // The wait returns false only if the time ran out with done still unset. Only then is the job
    // cancelled and the test marked as stopped.
    if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
      stopped = true;
      job.cancel();
    }
  });
  const QString archive = dir.file("loop.rar");
  // Any exception is swallowed here so that the thread is joined below: destroying a joinable
  // std::thread ends the whole process. A failed create still shows in the listing that follows.
  try {
    engine.create(archive, ArchiveFormat::rar, {dir.file("loop")}, {}, job);
  } catch (...) {
  }
  {
    // done is changed under the mutex the watchdog waits with; changed without it, the wake-up
    // could fall between its check and its sleep and be lost.
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  ASSERT_FALSE(stopped);
  const std::vector<ArchiveEntry> listed = engine.list(test::refTo(archive, ArchiveFormat::rar), job);
  const ArchiveEntry* self = findEntry(listed, "loop/self");
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->isSymlink);
}

// ---- Split volumes --------------------------------------------------------------------------

TEST(RarSplit, VolumesAreWrittenAndReadFromTheFirstPart) {
  REQUIRE_RAR();
  struct Case {
    qsizetype bytes;
    QString firstPart;
  };
  // rar names its parts .part1.rar below ten parts, .part01.rar from ten on.
  const Case cases[] = {{qsizetype(2.5 * 1048576), "set.part1.rar"},
                        {qsizetype(10.5 * 1048576), "set.part01.rar"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstPart.toStdString());
    test::TempDir dir;
    const QByteArray data = test::randomBytes(c.bytes, 7);
    test::writeFile(dir.file("in/random.bin"), data);
    QDir().mkpath(dir.file("out"));
    RarEngine engine{ToolInfo{}};
    Job job;
    CreateOptions options;
    // Random data stored without packing keeps its size, which makes the number of parts
    // predictable.
    options.level = 0;
    options.splitMB = 1;
    engine.create(dir.file("out/set.rar"), ArchiveFormat::rar, {dir.file("in/random.bin")}, options, job);
    const std::optional<QString> first = Splitter::firstRarPart(dir.file("out/set.rar"));
    ASSERT_TRUE(first);
    EXPECT_EQ(QFileInfo(*first).fileName(), c.firstPart);
    ArchiveRef ref = test::refTo(*first, ArchiveFormat::rar);
    // The reference names the first part as its path and the whole set as its volumes.
    ref.volumes = Splitter::partsWritten(dir.file("out/set.rar"));
    EXPECT_GE(ref.volumes.size(), 3);
    EXPECT_EQ(test::pathsOf(engine.list(ref, job)), QStringList({"random.bin"}));
    QDir().mkpath(dir.file("x"));
    engine.extract(ref, std::nullopt, dir.file("x"), job);
    EXPECT_EQ(test::readFile(dir.file("x/random.bin")), data);
    EXPECT_NO_THROW(engine.test(ref, job));
  }
}

// A set written by rar itself, files crossing from part to part: opened at
// its first part, the rest is found.
TEST(RarSplit, FixtureVolumeSetIsReadWhole) {
  REQUIRE_RAR();
  test::TempDir dir;
  const test::Tree files{{"first.bin", test::randomBytes(70'000, 1)},
                         {"second.bin", test::randomBytes(45'000, 2)},
                         {"small.txt", "small"}};
  test::writeTree(dir.file("in"), files);
  const QStringList parts =
      test::makeRarVolumes(dir.file("set/set.rar"), dir.file("in"), test::namesOf(files), 32);
  ASSERT_GE(parts.size(), 4);
  RarEngine engine{ToolInfo{}};
  Job job;
  const ArchiveRef ref = test::refTo(parts.first(), ArchiveFormat::rar);
  const std::vector<ArchiveEntry> listed = engine.list(ref, job);
  // Every file once, whichever volumes it lies in, with its whole size.
  std::map<QString, qint64> sizes;
  for (const ArchiveEntry& e : listed) {
    // A file that crosses into another part has a block in the listing of each, so it must be
    // checked that the blocks are not taken for separate entries.
    EXPECT_FALSE(sizes.count(e.path)) << e.path.toStdString();
    // A size that is missing becomes -1, which no expected file has, so it cannot pass unnoticed.
    sizes[e.path] = e.size.value_or(-1);
  }
  std::map<QString, qint64> expected;
  for (const auto& [name, content] : files) expected[name] = content.size();
  EXPECT_EQ(sizes, expected);
  EXPECT_NO_THROW(engine.test(ref, job));
  const QString out = dir.file("out");
  QDir().mkpath(out);
  engine.extract(ref, std::nullopt, out, job);
  for (const ArchiveEntry& e : listed)
    EXPECT_TRUE(QFileInfo::exists(out + '/' + e.path)) << e.path.toStdString();
  for (const auto& [name, content] : files) EXPECT_EQ(test::readFile(out + '/' + name), content);
}

// ---- Passwords ------------------------------------------------------------------------------

TEST(RarEdit, DeletingEverythingIsRefusedRatherThanLosingTheArchive) {
  REQUIRE_RAR();
  test::TempDir dir;
  test::writeFile(dir.file("in/a"), "a");
  test::writeFile(dir.file("in/b"), "b");
  RarEngine engine{ToolInfo{}};
  Job job;
  const QString archive = dir.file("two.rar");
  engine.create(archive, ArchiveFormat::rar, {dir.file("in/a"), dir.file("in/b")}, {}, job);
  const ArchiveRef ref = test::refTo(archive, ArchiveFormat::rar);
  // rar deletes an archive once its last entry is gone.
  EXPECT_EQ(errorKindOf([&] {
              engine.edit(ref, {EditOp::remove({"a", "b"})}, dir.file("edited.rar"), {}, job);
            }),
            K::failed);
  // The refused edit must leave the source archive with both entries.
  EXPECT_EQ(sortedPaths(engine.list(ref, job)), QStringList({"a", "b"}));
}

// Solid archives (rar -s), and names stored with a leading "./" (rar
// -ap.), with and without a password: each change takes the names as
// stored, and what it leaves is exactly as protected as it was, tested
// whole by unrar.
TEST(RarEdit, SolidAndDotNamedArchivesChangeAsTheyAreStored) {
  REQUIRE_RAR();
  const QString rar = *Run::findTool({"rar"}, std::nullopt, false);
  struct Made {
    const char* name;
    QStringList switches;
    std::optional<QString> password;
  };
  // -s packs the files as one solid stream and "-ap." stores them as "./a.txt". The bare -p makes
  // rar ask for the password, which the maker below sends twice, for the question and its
  // repetition.
  const Made made[] = {
      {"solid", {"-s"}, std::nullopt},
      {"solid with ./ names", {"-s", "-ap."}, std::nullopt},
      {"not solid with ./ names", {"-ap."}, std::nullopt},
      {"solid with a password", {"-s", "-p"}, QString("pw 1")},
  };
  struct Change {
    const char* name;
    std::vector<EditOp> ops;
    QStringList paths;
  };
  test::TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    test::writeFile(dir.file(QString("in/") + name), QByteArray(name).repeated(4000));
  test::writeFile(dir.file("new.txt"), "new");
  const Change changes[] = {
      {"delete", {EditOp::remove({"a.txt"})}, {"b.txt", "c.txt"}},
      {"rename", {EditOp::rename("b.txt", "z.txt")}, {"a.txt", "c.txt", "z.txt"}},
      {"replace",
       {EditOp::remove({"c.txt"}), EditOp::add({dir.file("new.txt")}, "")},
       {"a.txt", "b.txt", "new.txt"}},
  };
  RarEngine engine{ToolInfo{}};
  Job job;
  for (const Made& m : made) {
    const QString archive = dir.file(QString(m.name) + ".rar");
    ASSERT_TRUE(test::runMaker(
        rar, QStringList{"a", "-idq"} + m.switches + QStringList{archive, "a.txt", "b.txt", "c.txt"},
        dir.file("in"), m.password ? test::passwordTwice(*m.password) : QByteArray()));
    const ArchiveRef ref = test::refTo(archive, ArchiveFormat::rar, m.password);
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.name);
      const QString output = dir.file(QString(m.name) + "-" + c.name + ".rar");
      CreateOptions options;
      options.password = m.password;
      // The samples were made with -p, which leaves the names readable, so the edit is asked for
      // the same protection.
      options.encryptNames = false;
      ASSERT_TRUE(engine.edit(ref, c.ops, output, options, job));
      const ArchiveRef changed = test::refTo(output, ArchiveFormat::rar, m.password);
      const std::vector<ArchiveEntry> listed = engine.list(changed, job);
      // The listing shows "a.txt" even where "./a.txt" is stored, so the operations use the short
      // name while the tool has to be given the stored one.
      EXPECT_EQ(sortedPaths(listed), c.paths);
      for (const ArchiveEntry& e : listed)
        EXPECT_EQ(e.encrypted, m.password.has_value()) << e.path.toStdString();
      EXPECT_NO_THROW(engine.test(changed, job));
    }
  }
}

// The parameter says whether the names are encrypted along with the data.
class RarPasswords : public ::testing::TestWithParam<bool> {};

TEST_P(RarPasswords, MissingAndWrongPasswordsAreTold) {
  REQUIRE_RAR();
  const bool encryptNames = GetParam();
  test::TempDir dir;
  test::writeFile(dir.file("in/secret.txt"), "top secret");
  test::writeFile(dir.file("in/other file.txt"), "other");
  RarEngine engine{ToolInfo{}};
  Job job;
  CreateOptions options;
  options.password = QString("pässwörd 1");
  options.encryptNames = encryptNames;
  const QString archive = dir.file("locked.rar");
  engine.create(archive, ArchiveFormat::rar, {dir.file("in")}, options, job);

  const ArchiveRef none = test::refTo(archive, ArchiveFormat::rar);
  const ArchiveRef wrong = test::refTo(archive, ArchiveFormat::rar, QString("wrong"));
  const ArchiveRef empty = test::refTo(archive, ArchiveFormat::rar, QString(""));
  const ArchiveRef right = test::refTo(archive, ArchiveFormat::rar, QString("pässwörd 1"));

  const std::vector<ArchiveEntry> listed = engine.list(right, job);
  ASSERT_EQ(sortedPaths(listed), QStringList({"in", "in/other file.txt", "in/secret.txt"}));
  // A copy, so it can be used with each of the four references. The ASSERT above has made sure
  // that the entry exists.
  const ArchiveEntry secret = *findEntry(listed, "in/secret.txt");
  EXPECT_TRUE(secret.encrypted);
  EXPECT_EQ(engine.readEntry(right, secret, job), QByteArray("top secret"));
  EXPECT_NO_THROW(engine.test(right, job));

  // With encrypted names the list itself needs the password. Without, it is open to all and must
  // be the same as with the password.
  if (encryptNames) {
    EXPECT_EQ(errorKindOf([&] { engine.list(none, job); }), K::needsPassword);
    EXPECT_EQ(errorKindOf([&] { engine.list(wrong, job); }), K::wrongPassword);
    EXPECT_EQ(errorKindOf([&] { engine.list(empty, job); }), K::wrongPassword);
  } else {
    EXPECT_EQ(sortedPaths(engine.list(none, job)), sortedPaths(listed));
  }
  // The content is encrypted in both forms, so from here on the expected errors do not depend on
  // the parameter.
  EXPECT_EQ(errorKindOf([&] { engine.readEntry(none, secret, job); }), K::needsPassword);
  EXPECT_EQ(errorKindOf([&] { engine.readEntry(wrong, secret, job); }), K::wrongPassword);
  EXPECT_EQ(errorKindOf([&] { engine.test(none, job); }), K::needsPassword);
  EXPECT_EQ(errorKindOf([&] { engine.test(wrong, job); }), K::wrongPassword);
  const QString out = dir.file("x");
  QDir().mkpath(out);
  // Both refused extractions use the same folder as the right one after them, so whatever they
  // leave there must not get in its way.
  EXPECT_EQ(errorKindOf([&] { engine.extract(none, std::nullopt, out, job); }), K::needsPassword);
  EXPECT_EQ(errorKindOf([&] { engine.extract(wrong, std::nullopt, out, job); }), K::wrongPassword);
  engine.extract(right, std::nullopt, out, job);
  EXPECT_EQ(test::readFile(out + "/in/secret.txt"), QByteArray("top secret"));

  // Edits with the archive's password.
  const QString output = dir.file("edited.rar");
  ASSERT_TRUE(engine.edit(right, {EditOp::rename("in/secret.txt", "in/renamed.txt")}, output, options, job));
  EXPECT_TRUE(sortedPaths(engine.list(test::refTo(output, ArchiveFormat::rar, QString("pässwörd 1")), job))
                  .contains("in/renamed.txt"));
}

INSTANTIATE_TEST_SUITE_P(EncryptNames, RarPasswords, ::testing::Bool());

// RAR 4 can no longer be written here: the samples of other writers show it.
TEST(RarPasswordFixtures, EncryptedNamesFromOtherWriters) {
  REQUIRE_RAR();
  SKIP_WITHOUT_OUTSIDE_SAMPLES();
  RarEngine engine{ToolInfo{}};
  Job job;
  for (const char* name :
       {"test_read_format_rar4_encrypted_filenames.rar", "test_read_format_rar5_encrypted_filenames.rar"}) {
    SCOPED_TRACE(name);
    const QString path = test::outsideSample(name);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(errorKindOf([&] { engine.list(test::refTo(path, ArchiveFormat::rar), job); }),
              K::needsPassword);
    EXPECT_EQ(errorKindOf([&] { engine.list(test::refTo(path, ArchiveFormat::rar, QString("nope")), job); }),
              K::wrongPassword);
    // Shows that the files themselves are readable, so the two errors above come from the password
    // and not from damage.
    EXPECT_FALSE(engine.list(test::refTo(path, ArchiveFormat::rar, QString("password")), job).empty());
  }
}

TEST(RarPasswordSafety, NoCommandLineHoldsThePassword) {
  REQUIRE_RAR();
  test::TempDir dir;
  // 24 MiB of random data keep the programs busy long enough for their command lines to be
  // observed.
  test::writeFile(dir.file("in/big.bin"), test::randomBytes(24 * 1048576, 3));
  test::writeFile(dir.file("in/small.txt"), "small");
  const QString password = "Wätch-Me-42";
  RarEngine engine{ToolInfo{}};
  Job job;
  // Starts before the first command, so that all six operations below are observed.
  test::ArgvWatcher watch(password.toUtf8(), {"/rar", "/unrar"});
  CreateOptions options;
  options.password = password;
  options.level = 3;
  const QString archive = dir.file("watched.rar");
  engine.create(archive, ArchiveFormat::rar, {dir.file("in")}, options, job);
  const ArchiveRef ref = test::refTo(archive, ArchiveFormat::rar, password);
  const std::vector<ArchiveEntry> listed = engine.list(ref, job);
  engine.test(ref, job);
  QDir().mkpath(dir.file("x"));
  engine.extract(ref, std::nullopt, dir.file("x"), job);
  engine.readEntry(ref, *findEntry(listed, "in/small.txt"), job);
  engine.edit(ref, {EditOp::remove({"in/small.txt"})}, dir.file("edited.rar"), options, job);
  watch.stop();
  // Without this the next check would pass even if no rar or unrar process had been observed at
  // all.
  EXPECT_GT(watch.programSeen(), 0);
  EXPECT_FALSE(watch.sawSecret());
}

// ---- Safety of unpacking -----------------------------------------------------------------------

TEST(RarUnpackSafety, NothingIsWrittenOutsideTheDestination) {
  REQUIRE_RAR();
  test::TempDir dir;
  // A link that leads out, then a file written "through" it.
  QDir().mkpath(dir.file("outside"));
  QDir().mkpath(dir.file("a"));
  // One link has an absolute target and the next a relative one, as the two may be handled
  // differently.
  ASSERT_TRUE(QFile::link(dir.file("outside"), dir.file("a/l")));
  ASSERT_TRUE(QFile::link("../../outside", dir.file("a/rel")));
  test::writeFile(dir.file("b/l/f"), "pwned");
  test::writeFile(dir.file("b/l/q*?"), "pwned");
  const QString archive = dir.file("evil.rar");
  // The archive is built in two steps from two folders: first "l" as a link, kept as one by -ol,
  // then files stored below the same name. An unpacker that creates the link and then writes "l/f"
  // would write into the folder outside.
  ASSERT_EQ(
      test::runTool("/usr/bin/rar", {"a", "-idq", "-ol", "--", archive, "l", "rel"}, dir.file("a")).status,
      0);
  ASSERT_EQ(test::runTool("/usr/bin/rar", {"a", "-idq", "--", archive, "l/f", "l/q*?"}, dir.file("b")).status,
            0);
  RarEngine engine{ToolInfo{}};
  Job job;
  const ArchiveRef ref = test::refTo(archive, ArchiveFormat::rar);
  const std::vector<ArchiveEntry> listed = engine.list(ref, job);
  // Three ways into the unpacking: no selection, a selection of literal names only, and a
  // selection of all entries including one that rar would read as a pattern.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const QString out = dir.file(QString("dest%1").arg(round));
    QDir().mkpath(out);
    try {
      if (round == 0) engine.extract(ref, std::nullopt, out, job);
      // Round 1 names literally; round 2 takes the work-folder way ("q*?").
      if (round == 1) {
        std::vector<ArchiveEntry> literal;
        for (const ArchiveEntry& e : listed)
          if (RarEngine::isLiteralName(e.path)) literal.push_back(e);
        engine.extract(ref, literal, out, job);
      }
      if (round == 2) engine.extract(ref, listed, out, job);
    } catch (const ArchiveError& e) {
      // An error is allowed but not required; what must hold in every round is the check that
      // follows, that the folder outside stays empty.
      EXPECT_TRUE(e.kind() == K::unsafePath || e.kind() == K::failed) << e.description().toStdString();
    }
    EXPECT_TRUE(test::filesBelow(dir.file("outside")).isEmpty());
  }
}

}  // namespace
}  // namespace tarnwell
