// What a changed archive must still hold: every entry the change did not
// remove, under the name a rename gave it, as it was; what was added; the new
// folders.
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

#include "TestSupport.h"
#include "session/KeptEntries.h"

namespace tarnwell::test {
namespace {

// Without a CRC-32 the entry stands for a listing that gives none, and a size of nullopt does the
// same for sizes. The default size of 1 is for cases in which the size does not matter.
ArchiveEntry file(const QString& path, std::optional<qint64> size = 1, std::optional<quint32> crc = {}) {
  ArchiveEntry e(path);
  e.size = size;
  e.crc = crc;
  return e;
}

ArchiveEntry folder(const QString& path) {
  ArchiveEntry e(path);
  e.isDirectory = true;
  return e;
}

// The size must be given, because the case that uses links lets it go from 5 to 0 and expects no
// finding.
ArchiveEntry link(const QString& path, qint64 size) {
  ArchiveEntry e(path);
  e.isSymlink = true;
  e.size = size;
  return e;
}

// A folder the archive has no entry of its own for, known just from the paths below it. The change
// need not keep it: it may go with the last entry it held.
ArchiveEntry implied(const QString& path) {
  ArchiveEntry e = folder(path);
  e.synthesized = true;
  return e;
}

// Shared by the two tests below. In the first, missing is the bare finding of missingFrom(); in
// the second it is the whole message of refusalOf(), with the sentence about the original.
struct Case {
  const char* name;
  std::vector<ArchiveEntry> before;
  std::vector<EditOp> changes;
  std::vector<ArchiveEntry> after;
  // The finding; none when the changed archive holds everything.
  std::optional<QString> missing;
};

// Sizes and checksums count where both listings give them. “d/in.txt” going from 2 to 5 is a
// finding, while a size of nullopt is accepted; “a.txt” keeps its size of 3, but 0xBBBB in place
// of 0xAAAA is a finding. A file that drops from 10 to 0 has lost its content, though a link from
// 5 to 0 passes.
TEST(KeptEntries, TheChangedListingMustHoldEverythingTheChangeKept) {
  // Just “a.txt” has a checksum, so the other files are judged by size. The implied “d/sub” is in
  // none of the changed listings below, and no case expects it to be missed.
  const std::vector<ArchiveEntry> start = {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2),
                                           file("d/sub/deep.txt", 4), implied("d/sub")};
  // The expected names come from replaying the changes on the old listing. Renaming “d” to “e”
  // makes “d/in.txt” wanted as “e/in.txt”, so finding it under the old name counts as missing.
  // Adding “/home/me/new.txt” to “d” wants “d/new.txt”. A path held twice is matched as a set:
  // sizes 1 and 2 may come back in either order, but a lone 2 is a finding. Names match whole path
  // parts, so deleting “a” does not excuse a lost “ab”.
  const Case cases[] = {
      {"a delete of a folder takes what is below it",
       start,
       {EditOp::remove({"d", "d/in.txt", "d/sub/deep.txt"})},
       {file("a.txt", 3, 0xAAAA)},
       std::nullopt},
      {"an entry left out is missing",
       start,
       {EditOp::remove({"d/in.txt"})},
       {file("a.txt", 3, 0xAAAA), folder("d")},
       QStringLiteral("“d/sub/deep.txt” is missing.")},
      {"a size that changed",
       start,
       {EditOp::newFolder("n")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 5), file("d/sub/deep.txt", 4), folder("n")},
       QStringLiteral("“d/in.txt” does not hold what it held before.")},
      {"a checksum that changed",
       start,
       {EditOp::newFolder("n")},
       {file("a.txt", 3, 0xBBBB), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4), folder("n")},
       QStringLiteral("“a.txt” does not hold what it held before.")},
      {"a reader without checksums or sizes judges by what it gives",
       start,
       {EditOp::newFolder("n")},
       {file("a.txt", 3), folder("d"), file("d/in.txt", std::nullopt), file("d/sub/deep.txt", 4),
        folder("n")},
       std::nullopt},
      {"a renamed folder's entries are under the new name",
       start,
       {EditOp::rename("d", "e")},
       {file("a.txt", 3, 0xAAAA), folder("e"), file("e/in.txt", 2), file("e/sub/deep.txt", 4)},
       std::nullopt},
      {"a renamed folder's entry left behind",
       start,
       {EditOp::rename("d", "e")},
       {file("a.txt", 3, 0xAAAA), folder("e"), file("d/in.txt", 2), file("e/sub/deep.txt", 4)},
       QStringLiteral("“e/in.txt” is missing.")},
      {"a folder may be implied by what is below it",
       start,
       {EditOp::remove({"a.txt"})},
       {file("d/in.txt", 2), file("d/sub/deep.txt", 4)},
       std::nullopt},
      {"a folder that became a file is missing",
       start,
       {EditOp::remove({"a.txt"})},
       {file("d", 1), file("d/in.txt", 2)},
       QStringLiteral("“d/sub/deep.txt” is missing.")},
      {"a file that became a folder is missing",
       start,
       {EditOp::remove({"d", "d/in.txt", "d/sub/deep.txt"})},
       {folder("a.txt")},
       QStringLiteral("“a.txt” is missing.")},
      {"an implied folder goes with its last entry",
       {file("x/only.txt", 1), implied("x")},
       {EditOp::remove({"x/only.txt"})},
       {},
       std::nullopt},
      {"an add that replaces an entry may change it",
       start,
       {EditOp::remove({"a.txt"}), EditOp::add({"/home/me/a.txt"}, "")},
       {file("a.txt", 99, 0x1234), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4)},
       std::nullopt},
      {"what was added is there",
       start,
       {EditOp::add({"/home/me/new.txt", "/home/me/tree"}, "d")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4),
        file("d/new.txt", 7), file("d/tree/t.txt", 1)},
       std::nullopt},
      {"what was added and is not there",
       start,
       {EditOp::add({"/home/me/new.txt"}, "d")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4)},
       QStringLiteral("“d/new.txt” is missing.")},
      {"a new folder that is not there",
       start,
       {EditOp::newFolder("d/New Folder")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4)},
       QStringLiteral("“d/New Folder” is missing.")},
      {"a new folder renamed in the same change",
       start,
       {EditOp::newFolder("New Folder"), EditOp::rename("New Folder", "Kept")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4),
        folder("Kept")},
       std::nullopt},
      {"a link is judged by its being there",
       {link("l", 5), file("f", 1)},
       {EditOp::remove({"f"})},
       {link("l", 0)},
       std::nullopt},
      {"a hard link that lost its content",
       {file("t/hard", 10), file("t/a.txt", 10)},
       {EditOp::remove({"t/hard"})},
       {file("t/a.txt", 0)},
       QStringLiteral("“t/a.txt” does not hold what it held before.")},
      {"a path held twice keeps both versions",
       {file("twice", 1), file("twice", 2), file("other", 1)},
       {EditOp::remove({"other"})},
       {file("twice", 2)},
       QStringLiteral("“twice” does not hold what it held before.")},
      {"a path held twice, both kept",
       {file("twice", 1), file("twice", 2), file("other", 1)},
       {EditOp::remove({"other"})},
       {file("twice", 2), file("twice", 1)},
       std::nullopt},
      {"a delete of a name does not take a longer name",
       {file("ab", 1), file("a", 1)},
       {EditOp::remove({"a"})},
       {},
       QStringLiteral("“ab” is missing.")},
  };
  for (const Case& c : cases) {
    // All cases fail at the same line, so the trace is what tells them apart. EXPECT_EQ lets the
    // remaining cases run after a failure.
    SCOPED_TRACE(c.name);
    // The result is one finding at most, so a case with several differences has to expect the one
    // that is told.
    EXPECT_EQ(KeptEntries(c.before, c.changes).missingFrom(c.after), c.missing);
  }
}

// What the changed listing must show of the change itself: nothing
// deleted, nor renamed away, is still there under the name it had, unless
// the change put something there again.
TEST(KeptEntries, TheChangedListingMustShowTheChangeItself) {
  // The same listing serves as before and, in several cases, as after: a tool that reports success
  // but changed nothing gives exactly that.
  const std::vector<ArchiveEntry> start = {file("a.txt", 3), folder("d"), file("d/in.txt", 2),
                                           file("b.txt", 1)};
  // The ending shared by the findings about a change that did not happen. A missing entry is
  // worded differently, through refusal(), as the last case shows.
  const QString kept = QStringLiteral(", so the original was kept as it was.");
  // An old name may still be there if the change itself put it back: by an add, by a rename onto
  // it, or as the folder a rename made, as when “x” becomes “x/y” and “x” is now implied.
  // Otherwise it is a finding, and a folder counts as still there while something below it is:
  // with just “d/in.txt” left, the message names “d”.
  const Case cases[] = {
      {"a delete that deleted nothing",
       start,
       {EditOp::remove({"a.txt"})},
       start,
       QStringLiteral("“a.txt” was still in the changed archive, though it was deleted") + kept},
      {"a delete of a folder that left its entry",
       start,
       {EditOp::remove({"d", "d/in.txt"})},
       {file("a.txt", 3), file("b.txt", 1), folder("d")},
       QStringLiteral("“d” was still in the changed archive, though it was deleted") + kept},
      {"a delete of a folder whose file stayed",
       start,
       {EditOp::remove({"d", "d/in.txt"})},
       {file("a.txt", 3), file("b.txt", 1), file("d/in.txt", 2)},
       QStringLiteral("“d” was still in the changed archive, though it was deleted") + kept},
      {"a rename that copied",
       start,
       {EditOp::rename("b.txt", "z.txt")},
       {file("a.txt", 3), folder("d"), file("d/in.txt", 2), file("b.txt", 1), file("z.txt", 1)},
       QStringLiteral(
           "“b.txt” was still in the changed archive under its old name, though it was renamed “z.txt”") +
           kept},
      {"a folder's rename that left an entry behind",
       start,
       {EditOp::rename("d", "e")},
       {file("a.txt", 3), folder("e"), file("e/in.txt", 2), file("b.txt", 1), folder("d")},
       QStringLiteral("“d” was still in the changed archive under its old name, though it was renamed “e”") +
           kept},
      {"a delete and an add of the same name",
       start,
       {EditOp::remove({"a.txt"}), EditOp::add({"/home/me/a.txt"}, "")},
       start,
       std::nullopt},
      {"a replaced folder holds what was added",
       start,
       {EditOp::remove({"d", "d/in.txt"}), EditOp::add({"/home/me/d"}, "")},
       start,
       std::nullopt},
      {"a rename onto a deleted name",
       start,
       {EditOp::remove({"a.txt"}), EditOp::rename("b.txt", "a.txt")},
       {file("a.txt", 1), folder("d"), file("d/in.txt", 2)},
       std::nullopt},
      {"a rename into a folder of its old name",
       {file("x", 1)},
       {EditOp::rename("x", "x/y")},
       {file("x/y", 1)},
       std::nullopt},
      {"a rename that did nothing",
       start,
       {EditOp::rename("b.txt", "z.txt")},
       start,
       QStringLiteral(
           "“b.txt” was still in the changed archive under its old name, though it was renamed “z.txt”") +
           kept},
      {"what did not happen is told before what is missing",
       start,
       {EditOp::remove({"a.txt"})},
       {file("a.txt", 3), folder("d"), file("d/in.txt", 2)},
       QStringLiteral("“a.txt” was still in the changed archive, though it was deleted") + kept},
      {"what is missing is told when the change happened",
       start,
       {EditOp::remove({"a.txt"})},
       {folder("d"), file("d/in.txt", 2)},
       KeptEntries::refusal(QStringLiteral("“b.txt” is missing."))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers are looked for before losses. Where “a.txt” stayed despite its delete and “b.txt”
    // is gone too, the message is about “a.txt”; once “a.txt” is really gone, the same loss of
    // “b.txt” is told.
    EXPECT_EQ(KeptEntries(c.before, c.changes).refusalOf(c.after), c.missing);
  }
}

// An added file is there with the size and, where the listing gives one,
// the CRC-32 it has on disk.
TEST(KeptEntries, AnAddedFileHoldsWhatIsOnDisk) {
  TempDir dir;
  // Six bytes with the newline, which is the size the cases below count on.
  writeFile(dir.file("new.txt"), "hello\n");
  const quint32 crc = 0x363a3020;  // of "hello\n"
  const std::vector<ArchiveEntry> start = {file("a.txt", 3)};
  // This path exists on disk, so there is something to compare the new entry with. The “/home/me”
  // paths of the other tests are never created here, and those cases turn on names alone.
  const std::vector<EditOp> add = {EditOp::add({dir.file("new.txt")}, "")};
  // The size is compared even without a checksum: 6 passes and 5 does not. Flipping the lowest bit
  // of the CRC-32 keeps the size right, so that case can fail on the checksum alone. A folder
  // under the file's name counts as a missing file, not as a changed one.
  const struct {
    const char* name;
    std::vector<ArchiveEntry> after;
    std::optional<QString> missing;
  } cases[] = {
      {"as on disk", {file("a.txt", 3), file("new.txt", 6, crc)}, std::nullopt},
      {"without a CRC-32 in the listing", {file("a.txt", 3), file("new.txt", 6)}, std::nullopt},
      {"of another size",
       {file("a.txt", 3), file("new.txt", 5)},
       QStringLiteral("“new.txt” does not hold what was added.")},
      {"of another CRC-32",
       {file("a.txt", 3), file("new.txt", 6, crc ^ 1)},
       QStringLiteral("“new.txt” does not hold what was added.")},
      {"a folder instead", {file("a.txt", 3), folder("new.txt")}, QStringLiteral("“new.txt” is missing.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeptEntries(start, add).missingFrom(c.after), c.missing);
  }
}

// Takes the entry by value and returns the marked copy, so it can wrap file() inside a listing.
ArchiveEntry locked(ArchiveEntry e) {
  e.encrypted = true;
  return e;
}

// No entry that holds data gains or loses its password: what was kept is as
// protected as it was, what was added as protected as the archive.
TEST(KeptEntries, NoEntryGainsOrLosesItsPassword) {
  // “empty” has size 0, for the case in which it comes back encrypted: with no data there is
  // nothing to protect, and that is no finding.
  const std::vector<ArchiveEntry> plain = {file("a.txt", 3), file("b.txt", 3), file("empty", 0)};
  // Protection is a matter of the single entry, so “b.txt” must stay open although the archive has
  // a password. Packing everything again with that password would break this.
  const std::vector<ArchiveEntry> mixed = {locked(file("a.txt", 3)), file("b.txt", 3)};
  const std::vector<EditOp> add = {EditOp::add({"/home/me/new.txt"}, "")};
  // A renamed entry is compared with what it was under its old name: “z.txt” must be as open as
  // “b.txt” was, and the message uses the new name.
  const std::vector<EditOp> rename = {EditOp::rename("b.txt", "z.txt")};
  const struct {
    const char* name;
    std::vector<ArchiveEntry> before;
    std::vector<EditOp> changes;
    // Decides for added entries, which have no earlier state to compare with: “new.txt” must be
    // encrypted if this is true and must not be if it is false. Kept entries are held to their own
    // state in before.
    bool protectedArchive;
    std::vector<ArchiveEntry> after;
    // Concerns passwords alone. One changed listing below also lacks “empty”, and the expected
    // message is still the one about “new.txt”; losses are for missingFrom() to find.
    std::optional<QString> refusal;
  } cases[] = {
      {"a plain archive stays plain",
       plain,
       add,
       false,
       {file("a.txt", 3), file("b.txt", 3), file("empty", 0), file("new.txt", 4)},
       std::nullopt},
      {"a password put on what was kept",
       plain,
       {EditOp::remove({"a.txt"})},
       false,
       {locked(file("b.txt", 3)), file("empty", 0)},
       QStringLiteral(
           "The change would have put a password on “b.txt”, which had none, so the original was kept "
           "as it was.")},
      {"a password put on what was added to a plain archive",
       plain,
       add,
       false,
       {file("a.txt", 3), file("b.txt", 3), locked(file("new.txt", 4))},
       QStringLiteral(
           "The change would have put a password on “new.txt”, which had none, so the original was "
           "kept as it was.")},
      {"an empty file holds nothing to protect",
       plain,
       add,
       false,
       {file("a.txt", 3), file("b.txt", 3), locked(file("empty", 0)), file("new.txt", 4)},
       std::nullopt},
      {"a mixed archive stays mixed, renamed too",
       mixed,
       rename,
       true,
       {locked(file("a.txt", 3)), file("z.txt", 3)},
       std::nullopt},
      {"a mixed archive packed again with the password",
       mixed,
       rename,
       true,
       {locked(file("a.txt", 3)), locked(file("z.txt", 3))},
       QStringLiteral(
           "The change would have put a password on “z.txt”, which had none, so the original was kept "
           "as it was.")},
      {"an encrypted entry kept without it",
       mixed,
       rename,
       true,
       {file("a.txt", 3), file("z.txt", 3)},
       QStringLiteral(
           "The change would have stored “a.txt” without the archive’s password, so the original was "
           "kept as it was.")},
      {"what was added to a protected archive without it",
       mixed,
       add,
       true,
       {locked(file("a.txt", 3)), file("b.txt", 3), file("new.txt", 4)},
       QStringLiteral(
           "The change would have stored “new.txt” without the archive’s password, so the original was "
           "kept as it was.")},
      {"what was added to a protected archive with it",
       mixed,
       add,
       true,
       {locked(file("a.txt", 3)), file("b.txt", 3), locked(file("new.txt", 4))},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Here the changed listing comes before the changes, unlike the order of the fields above. The
    // two listings have the same type, so swapping them would compile and turn a gained password
    // into a lost one.
    EXPECT_EQ(KeptEntries::protectionChanged(c.before, c.after, c.changes, c.protectedArchive), c.refusal);
  }
}

// The fixed sentence comes first and the finding follows on a line of its own, unaltered. The
// wording is compared in full, so changing it in KeptEntries means changing it here too.
TEST(KeptEntries, TheRefusalSaysTheOriginalWasKept) {
  EXPECT_EQ(
      KeptEntries::refusal(QStringLiteral("“x” is missing.")),
      QStringLiteral("The changed archive did not hold everything it should, so the original was kept as "
                     "it was.\n“x” is missing."));
}

}  // namespace
}  // namespace tarnwell::test
