/*
 * Checks the helpers that turn a list of input files into a working folder and arguments for a
 * command-line archiver. Inputs from one folder run in that folder; inputs from several are first
 * gathered as links in a staging folder, and the names then get a "./" prefix. The remaining cases
 * cover name lists, wildcard escaping, entry names and working copies.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "engines/commandline/CommandLineTools.h"

using namespace tarnwell;
namespace CLT = tarnwell::CommandLineTools;

TEST(CommandLineTools, StageLinksInputsUnderTheFolderPath) {
  test::TempDir dir;
  test::writeFile(dir.file("a/Report.pdf"), "pdf");
  QDir().mkpath(dir.file("a/Photos"));
  const auto stage = CLT::stageInputs({dir.file("a/Report.pdf"), dir.file("a/Photos")}, "docs/2024");
  EXPECT_EQ(stage.names, (QStringList{"docs/2024/Report.pdf", "docs/2024/Photos"}));
  const QFileInfo link(stage.folder + "/docs/2024/Report.pdf");
  ASSERT_TRUE(link.isSymLink());
  EXPECT_EQ(link.symLinkTarget(), dir.file("a/Report.pdf"));
  EXPECT_TRUE(QFileInfo(stage.folder + "/docs/2024/Photos").isSymLink());
}

TEST(CommandLineTools, StageRefusesTwoInputsWithOneName) {
  test::TempDir dir;
  test::writeFile(dir.file("x/n.txt"), "1");
  test::writeFile(dir.file("y/n.txt"), "2");
  // Both links would be n.txt in the same stage, so the call has to throw rather than drop one
  // input.
  EXPECT_ANY_THROW(CLT::stageInputs({dir.file("x/n.txt"), dir.file("y/n.txt")}, ""));
}

TEST(CommandLineTools, InputsFromOneFolderRunThereWithDotSlashNames) {
  test::TempDir dir;
  test::writeFile(dir.file("src/-sdel"), "1");
  test::writeFile(dir.file("src/@list"), "2");
  const auto in = CLT::prepareInputs({dir.file("src/-sdel"), dir.file("src/@list")});
  EXPECT_EQ(in.workingDir, dir.file("src"));
  // The "./" keeps a tool from reading -sdel as a switch or @list as a list file.
  EXPECT_EQ(in.names, (QStringList{"./-sdel", "./@list"}));
  EXPECT_FALSE(in.stage.has_value());
}

TEST(CommandLineTools, InputsFromSeveralFoldersAreStaged) {
  test::TempDir dir;
  test::writeFile(dir.file("x/a.txt"), "1");
  test::writeFile(dir.file("y/b.txt"), "2");
  const auto in = CLT::prepareInputs({dir.file("x/a.txt"), dir.file("y/b.txt")});
  ASSERT_TRUE(in.stage.has_value());
  EXPECT_EQ(in.workingDir, *in.stage);
  EXPECT_EQ(in.names, (QStringList{"./a.txt", "./b.txt"}));
  EXPECT_TRUE(QFileInfo(*in.stage + "/a.txt").isSymLink());
}

TEST(CommandLineTools, NameListEndsEveryLine) {
  const QString path = CLT::writeNameList({"a.txt", "dir/b.txt"});
  EXPECT_EQ(test::readFile(path), QByteArray("a.txt\ndir/b.txt\n"));
  const QString nul = CLT::writeNameList({"a", "b"}, true);
  // The explicit length of 4 is needed because a plain literal would stop at the first NUL.
  EXPECT_EQ(test::readFile(nul), QByteArray("a\0b\0", 4));
}

TEST(CommandLineTools, EscapesWildcards) {
  // Each of [, * and ? is wrapped in brackets of its own; the closing ] stays as it is.
  EXPECT_EQ(CLT::escapeWildcards("photo[1]*?.jpg"), QString("photo[[]1][*][?].jpg"));
  EXPECT_EQ(CLT::escapeWildcards("plain"), QString("plain"));
}

TEST(CommandLineTools, ToolNamesPreferRawAndSkipSynthesized) {
  ArchiveEntry a("dir/sub/f");
  a.raw = "dir\\sub\\f";
  ArchiveEntry b("dir");
  b.isDirectory = true;
  b.synthesized = true;
  ArchiveEntry c("x.txt");
  EXPECT_EQ(CLT::toolNames({a, b, c}), (QStringList{"dir\\sub\\f", "x.txt"}));
}

TEST(CommandLineTools, WorkingCopyReplacesTarget) {
  test::TempDir dir;
  test::writeFile(dir.file("src.zip"), "new");
  // Longer than the new text, so an overwrite without truncation would show up as "new contents".
  test::writeFile(dir.file("dst.zip"), "old contents");
  CLT::workingCopy(dir.file("src.zip"), dir.file("dst.zip"));
  EXPECT_EQ(test::readFile(dir.file("dst.zip")), QByteArray("new"));
}

TEST(CommandLineTools, UniquedKeepsFirstPlaces) {
  EXPECT_EQ(CLT::uniqued({"rar", "unrar", "rar"}), (QStringList{"rar", "unrar"}));
}
