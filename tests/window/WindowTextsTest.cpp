// The texts of the window: status line, banner, cells, questions and the
// password prompt.
#include "WindowTestSupport.h"
#include "window/WindowTexts.h"

namespace tarnwell::test {
namespace {

using namespace windowText;

// An absent size and a size of 0 are two things: nullopt means not known and leaves a blank cell,
// while 0 is shown as "0 KB".
ArchiveEntry file(std::optional<qint64> size, std::optional<qint64> packed) {
  ArchiveEntry e(QStringLiteral("f"));
  e.size = size;
  e.packed = packed;
  return e;
}

// Checks whole lines, so the order of the parts and the separators between them count as much as
// the words.
TEST(WindowTexts, StatusLineHoldsThePartsThatApply) {
  struct Case {
    const char* what;
    StatusParts parts;
    QString expected;
  };
  // The base for the two tool cases below. It has no packed sizes, tools or selection, and those
  // parts must be missing from the line without a stray separator.
  StatusParts one;
  one.rows = 1;
  one.fileCount = 1;
  one.totalSize = 5;
  // Sets every part at once. Units are decimal and rounded: 1200 bytes read as "1 KB", 1200000 as
  // "1.2 MB" and 400000 as "400 KB".
  StatusParts all;
  all.rows = 3;
  all.hidden = 2;
  all.selected = 1;
  all.selectedBytes = 1200;
  all.fileCount = 7;
  all.totalSize = 1200000;
  all.hasPackedSizes = true;
  all.totalPacked = 400000;
  all.readWith = QStringLiteral("libarchive");
  all.changesWith = QStringLiteral("Info-ZIP");
  all.memoryBytes = 10000;
  all.busy = true;
  // Equal names for reading and changing merge into one part, and the note in brackets after the
  // name is left out of the line.
  StatusParts sameTool = one;
  sameTool.readWith = sameTool.changesWith = QStringLiteral("7-Zip 7zz (command line)");
  StatusParts twoTools = one;
  twoTools.readWith = QStringLiteral("libarchive (API)");
  twoTools.changesWith = QStringLiteral("7-Zip 7zz (command line)");
  const std::vector<Case> cases{
      {"one row, one file: “item” and “file”", one, "1 item  ·  Archive: 1 file, 5 bytes"},
      {"one tool reads and changes", sameTool,
       "1 item  ·  Archive: 1 file, 5 bytes  ·  read and changed with 7-Zip 7zz"},
      {"two tools", twoTools,
       "1 item  ·  Archive: 1 file, 5 bytes  ·  read with libarchive  ·  changes with 7-Zip 7zz"},
      {"every part", all,
       "3 items  ·  2 hidden (Ctrl+Shift+. shows them)  ·  1 selected (1 KB)  ·  Archive: 7 files, 1.2 MB, "
       "packed 400 KB  ·  read with libarchive  ·  changes with Info-ZIP  ·  in memory 10 KB  ·  working…"},
      {"nothing", StatusParts{}, "0 items  ·  Archive: 0 files, 0 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(statusLine(c.parts), c.expected);
  }
}

TEST(WindowTexts, BannerSaysReadOnlyInsideNewAndLocked) {
  EXPECT_EQ(banner(std::nullopt, 1, "a.zip", false, false), "");
  // A reason for being read only takes the place of the text about the outer archive, although the
  // level is 2 here as in the next case.
  EXPECT_EQ(banner(QString("No tool can."), 2, "a.zip", false, false), "Read only — No tool can.");
  // Level 2 brings the "Inside" text, and the lock text follows it after two spaces; the parts add
  // up instead of replacing each other.
  EXPECT_EQ(
      banner(std::nullopt, 2, "a.zip", false, true),
      "Inside “a.zip”: changes made here are saved back into it.  🔒 Some files are protected by a password.");
  EXPECT_EQ(banner(std::nullopt, 1, "n.zip", true, false),
            "New archive: it is made when you add the first files.");
  // The invitation to drop files appears for false alone; the other text promises nothing that the
  // archive could not do.
  EXPECT_EQ(emptyNote(false), "Drag files and folders here to add them.");
  EXPECT_EQ(emptyNote(true), "This archive is empty.");
}

TEST(WindowTexts, CellsShowSizesAndRatios) {
  struct Case {
    ArchiveEntry entry;
    const char* size;
    const char* packed;
    const char* ratio;
  };
  // Has sizes on purpose: a folder shows "--" and blank cells even when the entry carries numbers.
  ArchiveEntry dir(QStringLiteral("d"));
  dir.isDirectory = true;
  dir.size = 10;
  dir.packed = 5;
  // A link with size 0 shows a dash and no ratio, though 13 packed bytes are known. With a size of
  // 13, as in the next link, it is treated like a file.
  ArchiveEntry link = file(0, 13);
  link.isSymlink = true;
  ArchiveEntry namedLink = file(13, 13);
  namedLink.isSymlink = true;
  ArchiveEntry sizelessLink = file(std::nullopt, std::nullopt);
  sizelessLink.isSymlink = true;
  // The ratio is the share saved: 1000 bytes packed to 250 save 750, so 75%. Growing from 10 to 20
  // would give -100% and is held at 0%. From 200 to 1 it is 99.5%, shown as 100%. If either size
  // is unknown, the ratio stays blank.
  const std::vector<Case> cases{
      {file(1000, 250), "1 KB", "250 bytes", "75%"},
      {link, "—", "13 bytes", ""},
      {namedLink, "13 bytes", "13 bytes", "0%"},
      {sizelessLink, "—", "", ""},
      {file(10, 20), "10 bytes", "20 bytes", "0%"},   // grew when packed
      {file(0, 0), "0 KB", "0 KB", ""},         // no ratio of nothing
      {file(200, 1), "200 bytes", "1 byte", "100%"},  // 99.5 rounds up
      {file(std::nullopt, 5), "", "5 bytes", ""},
      {file(8, std::nullopt), "8 bytes", "", ""},
      {dir, "--", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The expected texts hold characters outside ASCII, such as the long dash, so they are decoded
    // as UTF-8.
    EXPECT_EQ(sizeText(c.entry), QString::fromUtf8(c.size));
    EXPECT_EQ(packedText(c.entry), QString::fromUtf8(c.packed));
    EXPECT_EQ(ratioText(c.entry), QString::fromUtf8(c.ratio));
  }
  EXPECT_EQ(nameText("a.txt", true), "a.txt 🔒");
}

TEST(WindowTexts, QuestionsNameTheFilesAndTheirButtons) {
  // Folders are cut from the names in the list: "docs/a.txt" becomes "a.txt". The flag chooses
  // between going out of an inner archive and closing, and changes the last sentence and two of
  // the buttons; Cancel stays last in both.
  const AlertSpec out = changedFilesQuestion({"docs/a.txt"}, true, "inner.zip");
  EXPECT_EQ(out.message, "1 opened file was changed but not put back.");
  EXPECT_EQ(out.informative, "• a.txt\n\nGoing out of “inner.zip” removes Tarnwell’s temporary copies.");
  EXPECT_EQ(out.buttons, (QStringList{"Update Archive and Go Out", "Go Out Without Updating", "Cancel"}));
  // Two files switch the message to the plural and give one bullet line each. The archive's name
  // does not appear when closing.
  const AlertSpec closing = changedFilesQuestion({"a.txt", "b/c.txt"}, false, "x");
  EXPECT_EQ(closing.message, "2 opened files were changed but not put back.");
  EXPECT_EQ(closing.informative, "• a.txt\n• c.txt\n\nClosing removes Tarnwell’s temporary copies.");
  EXPECT_EQ(closing.buttons, (QStringList{"Update Archive and Close", "Close Without Updating", "Cancel"}));

  const AlertSpec watcher = changedFileQuestion("docs/a.txt", "big.zip");
  EXPECT_EQ(watcher.message, "“a.txt” was changed.");
  EXPECT_EQ(
      watcher.informative,
      "It was opened from “big.zip” and saved in another app. Put the changed file back into the archive?");
  EXPECT_EQ(watcher.buttons, (QStringList{"Update Archive", "Not Now", "Don’t Ask for This File"}));

  // One file is named in the title; with two the names are dropped and "Updating" stands alone.
  EXPECT_EQ(updatingTitle({"docs/a.txt"}), "Updating a.txt");
  EXPECT_EQ(updatingTitle({"a", "b"}), "Updating");
  // Built from the title, so the failure message names the same file as the title did.
  EXPECT_EQ(didNotFinish(updatingTitle({"a.txt"})), "Updating a.txt did not finish.");
  EXPECT_EQ(cannotOpenTitle("x.zip"), "Tarnwell cannot open “x.zip”.");
  EXPECT_EQ(joinInstead("movie.mkv", 3).message, "“movie.mkv” is split into 3 parts.");
  EXPECT_EQ(insideReadOnly("a.cab"),
            "It is inside “a.cab”, which cannot be changed. You can open, drag out and unpack.");
}

// The flag tells a first prompt from a repeated one. Both the message and the line below it must
// change with it, or the user would not learn that the first password failed.
TEST(WindowTexts, PasswordPromptWordsTheSecondTry) {
  EXPECT_EQ(passwordMessage("a.zip", false), "“a.zip” is protected by a password.");
  EXPECT_EQ(passwordInformative(false), "Type the password to open it.");
  EXPECT_EQ(passwordMessage("a.zip", true), "That password did not work for “a.zip”.");
  EXPECT_EQ(passwordInformative(true), "Type it again (it is case-sensitive).");
}

}  // namespace
}  // namespace tarnwell::test
