// What a changed archive must still hold: every entry the change did not
// remove, under the name a rename gave it, as it was; what was added; the new
// folders.
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

#include "session/KeptEntries.h"

namespace tarnwell::test {
namespace {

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

ArchiveEntry link(const QString& path, qint64 size) {
  ArchiveEntry e(path);
  e.isSymlink = true;
  e.size = size;
  return e;
}

ArchiveEntry implied(const QString& path) {
  ArchiveEntry e = folder(path);
  e.synthesized = true;
  return e;
}

struct Case {
  const char* name;
  std::vector<ArchiveEntry> before;
  std::vector<EditOp> changes;
  std::vector<ArchiveEntry> after;
  // The finding; none when the changed archive holds everything.
  std::optional<QString> missing;
};

TEST(KeptEntries, TheChangedListingMustHoldEverythingTheChangeKept) {
  const std::vector<ArchiveEntry> start = {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2),
                                           file("d/sub/deep.txt", 4), implied("d/sub")};
  const Case cases[] = {
      {"a delete of a folder takes what is below it", start, {EditOp::remove({"d", "d/in.txt", "d/sub/deep.txt"})},
       {file("a.txt", 3, 0xAAAA)}, std::nullopt},
      {"an entry left out is missing", start, {EditOp::remove({"d/in.txt"})},
       {file("a.txt", 3, 0xAAAA), folder("d")}, QStringLiteral("“d/sub/deep.txt” is missing.")},
      {"a size that changed", start, {EditOp::newFolder("n")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 5), file("d/sub/deep.txt", 4), folder("n")},
       QStringLiteral("“d/in.txt” does not hold what it held before.")},
      {"a checksum that changed", start, {EditOp::newFolder("n")},
       {file("a.txt", 3, 0xBBBB), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4), folder("n")},
       QStringLiteral("“a.txt” does not hold what it held before.")},
      {"a reader without checksums or sizes judges by what it gives", start, {EditOp::newFolder("n")},
       {file("a.txt", 3), folder("d"), file("d/in.txt", std::nullopt), file("d/sub/deep.txt", 4), folder("n")},
       std::nullopt},
      {"a renamed folder's entries are under the new name", start, {EditOp::rename("d", "e")},
       {file("a.txt", 3, 0xAAAA), folder("e"), file("e/in.txt", 2), file("e/sub/deep.txt", 4)}, std::nullopt},
      {"a renamed folder's entry left behind", start, {EditOp::rename("d", "e")},
       {file("a.txt", 3, 0xAAAA), folder("e"), file("d/in.txt", 2), file("e/sub/deep.txt", 4)},
       QStringLiteral("“e/in.txt” is missing.")},
      {"a folder may be implied by what is below it", start, {EditOp::remove({"a.txt"})},
       {file("d/in.txt", 2), file("d/sub/deep.txt", 4)}, std::nullopt},
      {"a folder that became a file is missing", start, {EditOp::remove({"a.txt"})},
       {file("d", 1), file("d/in.txt", 2)}, QStringLiteral("“d/sub/deep.txt” is missing.")},
      {"a file that became a folder is missing", start, {EditOp::remove({"d", "d/in.txt", "d/sub/deep.txt"})},
       {folder("a.txt")}, QStringLiteral("“a.txt” is missing.")},
      {"an implied folder goes with its last entry", {file("x/only.txt", 1), implied("x")},
       {EditOp::remove({"x/only.txt"})}, {}, std::nullopt},
      {"an add that replaces an entry may change it", start,
       {EditOp::remove({"a.txt"}), EditOp::add({"/home/me/a.txt"}, "")},
       {file("a.txt", 99, 0x1234), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4)}, std::nullopt},
      {"what was added is there", start, {EditOp::add({"/home/me/new.txt", "/home/me/tree"}, "d")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4),
        file("d/new.txt", 7), file("d/tree/t.txt", 1)},
       std::nullopt},
      {"what was added and is not there", start, {EditOp::add({"/home/me/new.txt"}, "d")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4)},
       QStringLiteral("“d/new.txt” is missing.")},
      {"a new folder that is not there", start, {EditOp::newFolder("d/New Folder")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4)},
       QStringLiteral("“d/New Folder” is missing.")},
      {"a new folder renamed in the same change", start,
       {EditOp::newFolder("New Folder"), EditOp::rename("New Folder", "Kept")},
       {file("a.txt", 3, 0xAAAA), folder("d"), file("d/in.txt", 2), file("d/sub/deep.txt", 4), folder("Kept")},
       std::nullopt},
      {"a link is judged by its being there", {link("l", 5), file("f", 1)}, {EditOp::remove({"f"})},
       {link("l", 0)}, std::nullopt},
      {"a hard link that lost its content", {file("t/hard", 10), file("t/a.txt", 10)},
       {EditOp::remove({"t/hard"})}, {file("t/a.txt", 0)},
       QStringLiteral("“t/a.txt” does not hold what it held before.")},
      {"a path held twice keeps both versions", {file("twice", 1), file("twice", 2), file("other", 1)},
       {EditOp::remove({"other"})}, {file("twice", 2)}, QStringLiteral("“twice” does not hold what it held before.")},
      {"a path held twice, both kept", {file("twice", 1), file("twice", 2), file("other", 1)},
       {EditOp::remove({"other"})}, {file("twice", 2), file("twice", 1)}, std::nullopt},
      {"a delete of a name does not take a longer name", {file("ab", 1), file("a", 1)}, {EditOp::remove({"a"})},
       {}, QStringLiteral("“ab” is missing.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeptEntries(c.before, c.changes).missingFrom(c.after), c.missing);
  }
}

TEST(KeptEntries, TheRefusalSaysTheOriginalWasKept) {
  EXPECT_EQ(KeptEntries::refusal(QStringLiteral("“x” is missing.")),
            QStringLiteral("The changed archive did not hold everything it should, so the original was kept as "
                           "it was.\n“x” is missing."));
}

}  // namespace
}  // namespace tarnwell::test
