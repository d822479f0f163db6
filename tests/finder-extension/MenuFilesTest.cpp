#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "FinderTestSupport.h"
#include "TestSupport.h"
#include "finder-extension/FinderMenu.h"
#include "finder-extension/MenuFiles.h"
#include "platform/FinderRequest.h"
#include "platform/RequestServer.h"

namespace tarnwell {
namespace {

const QString usersActions = QStringLiteral(
    "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n"
    "<actions>\n"
    "<action>\n"
    "\t<icon>utilities-terminal</icon>\n"
    "\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1612345678901234-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description>Example for a custom action</description>\n"
    "\t<patterns>*</patterns>\n"
    "\t<startup-notify/>\n"
    "\t<directories/>\n"
    "</action>\n"
    "<action>\n"
    "\t<icon></icon>\n"
    "\t<name>Mine &amp; “yours”</name>\n"
    "\t<unique-id>com.orbelinworks.tarnwell.finderish-2</unique-id>\n"
    "\t<command>echo %F</command>\n"
    "\t<description></description>\n"
    "\t<patterns>*.txt</patterns>\n"
    "\t<text-files/>\n"
    "</action>\n"
    "</actions>\n");

int ourThunarActions(const QString& text) {
  return int(text.count("<unique-id>" + thunarIdPrefix()));
}

class MenuFiles : public ::testing::Test {
protected:
  test::TempDir temp;
  MenuFileTargets targets{temp.file("data"), temp.file("config")};
  QString uca() const { return thunarActionsFile(targets); }
  QString read(const QString& path) const { return QString::fromUtf8(test::readFile(path)); }
};

TEST_F(MenuFiles, DolphinServiceMenusValidate) {
  // A program path that needs quoting in an Exec line.
  const QString program = QStringLiteral("/opt/Tarnwell Apps/$HOME \"x\"/TarnwellFinder");
  ASSERT_EQ(writeMenuFiles(program, targets), QStringList());
  for (const QString& file : dolphinMenuFiles(targets)) {
    SCOPED_TRACE(file.toStdString());
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_TRUE(QFileInfo(file).isExecutable());  // Dolphin runs only executable service menus
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {file});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll(), "");
    EXPECT_TRUE(
        read(file).contains("Exec=\"/opt/Tarnwell Apps/\\\\$HOME \\\\\"x\\\\\"/TarnwellFinder\" --tag "));
  }
  // The archive items appear for archive types only; the others for everything.
  EXPECT_TRUE(read(dolphinMenuFiles(targets)[0]).contains("MimeType=application/zip;"));
  EXPECT_TRUE(read(dolphinMenuFiles(targets)[0]).contains("Actions=tag-1;tag-2;tag-3;tag-4;tag-6;\n"));
  EXPECT_TRUE(read(dolphinMenuFiles(targets)[1]).contains("inode/directory;"));
  EXPECT_TRUE(read(dolphinMenuFiles(targets)[1]).contains("Name=Compress…  (type, password, split)\n"));
}

TEST_F(MenuFiles, NautilusScriptsHandTheSelectionOnUnchanged) {
  ASSERT_EQ(writeMenuFiles(test::finderProgram(), targets), QStringList());
  const QString script = nautilusScriptsFolder(targets) + "/Unpack Here";
  ASSERT_TRUE(QFileInfo(script).isExecutable());
  EXPECT_EQ(QDir(nautilusScriptsFolder(targets)).entryList(QDir::Files).size(), staticMenuEntries().size());

  RequestServer server;
  ASSERT_EQ(server.start(), RequestServer::Start::listening);
  const QStringList paths{temp.file("a b $(touch pwned) `touch pwned`.zip"),
                          temp.file("it's \"here\"; *.rar"), QStringLiteral("-rf")};
  QProcess run;
  run.setWorkingDirectory(temp.path());
  run.start(script, paths);
  ASSERT_TRUE(run.waitForFinished(30000));
  EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
  const std::optional<QByteArray> bytes = server.receive(3000);
  ASSERT_TRUE(bytes);
  const std::optional<FinderRequest> request = FinderRequest::fromJson(*bytes);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->verb, "unpackHere");
  EXPECT_EQ(request->paths, (QStringList{paths[0], paths[1], temp.file("-rf")}));
  EXPECT_FALSE(QFile::exists(temp.file("pwned")));
}

TEST_F(MenuFiles, NemoActionsRunTheirTagWithTheSelection) {
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/lib/tarnwell/TarnwellFinder"), targets), QStringList());
  const QStringList files =
      QDir(nemoActionsFolder(targets)).entryList({"*.nemo_action"}, QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), staticMenuEntries().size());
  const QString unpack = read(nemoActionsFolder(targets) + "/" + files[1]);
  EXPECT_TRUE(unpack.contains("Name=Unpack Here\n"));
  EXPECT_TRUE(unpack.contains("Exec='/usr/lib/tarnwell/TarnwellFinder' --tag 2 -- %F\n"));
  EXPECT_TRUE(unpack.contains("Extensions=zip;zipx;7z;rar;"));
  const QString compress = read(nemoActionsFolder(targets) + "/" + files[12]);
  EXPECT_TRUE(compress.contains("--tag 5 -- %F\n"));
  EXPECT_TRUE(compress.contains("Extensions=any;\n"));
}

TEST_F(MenuFiles, ThunarMergeKeepsTheUsersOwnActionsAndTakesOutOnlyOurs) {
  test::writeFile(uca(), usersActions.toUtf8());
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/lib/tarnwell/TarnwellFinder"), targets), QStringList());
  const QString merged = read(uca());
  EXPECT_TRUE(merged.startsWith(usersActions.left(usersActions.indexOf("</actions>"))));
  EXPECT_TRUE(merged.endsWith("</action>\n</actions>\n"));
  EXPECT_EQ(ourThunarActions(merged), staticMenuEntries().size());
  EXPECT_TRUE(merged.contains("<command>'/usr/lib/tarnwell/TarnwellFinder' --tag 2 -- %F</command>"));

  // Written again: still one copy of ours.
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/lib/tarnwell/TarnwellFinder"), targets), QStringList());
  EXPECT_EQ(read(uca()), merged);

  // The user adds an action after ours; writing and removing leave it alone.
  QString withLater = merged;
  const QString later =
      QStringLiteral("<action>\n\t<name>Later</name>\n\t<unique-id>99-1</unique-id>\n</action>\n");
  withLater.insert(withLater.lastIndexOf("</actions>"), later);
  test::writeFile(uca(), withLater.toUtf8());
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/lib/tarnwell/TarnwellFinder"), targets), QStringList());
  EXPECT_TRUE(read(uca()).contains(later));
  EXPECT_EQ(ourThunarActions(read(uca())), staticMenuEntries().size());

  ASSERT_EQ(removeMenuFiles(targets), QStringList());
  QString expected = usersActions;
  expected.insert(expected.lastIndexOf("</actions>"), later);
  EXPECT_EQ(read(uca()), expected);
}

TEST_F(MenuFiles, ThunarFileThatIsNotXmlIsLeftAsItIs) {
  const QByteArray broken = "<actions>\n<action><name>Half</name>\n";
  test::writeFile(uca(), broken);
  const QStringList problems = writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets);
  ASSERT_EQ(problems.size(), 2);  // the removal first, then the writing
  EXPECT_TRUE(problems[0].contains("uca.xml")) << problems[0].toStdString();
  EXPECT_EQ(test::readFile(uca()), broken);
  EXPECT_TRUE(QFileInfo(dolphinMenuFiles(targets)[0]).isFile());  // the others are still written
}

TEST_F(MenuFiles, NewThunarFileHoldsOnlyOurs) {
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
  EXPECT_TRUE(read(uca()).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"));
  EXPECT_EQ(ourThunarActions(read(uca())), staticMenuEntries().size());
}

TEST_F(MenuFiles, RemovingTakesAwayOnlyOurFiles) {
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
  const QString mine = nautilusScriptsFolder(targets) + "/My own script";
  test::writeFile(mine, "#!/bin/sh\necho mine\n");
  const QString otherMenu = targets.dataHome + "/kio/servicemenus/other.desktop";
  test::writeFile(otherMenu, "[Desktop Entry]\n");
  const QString otherAction = nemoActionsFolder(targets) + "/user.nemo_action";
  test::writeFile(otherAction, "[Nemo Action]\n");

  ASSERT_EQ(removeMenuFiles(targets), QStringList());
  EXPECT_EQ(QDir(nautilusScriptsFolder(targets)).entryList(QDir::Files), QStringList{"My own script"});
  EXPECT_EQ(QDir(targets.dataHome + "/kio/servicemenus").entryList(QDir::Files),
            QStringList{"other.desktop"});
  EXPECT_EQ(QDir(nemoActionsFolder(targets)).entryList(QDir::Files), QStringList{"user.nemo_action"});
  EXPECT_EQ(ourThunarActions(read(uca())), 0);

  QFile::remove(mine);
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
  ASSERT_EQ(removeMenuFiles(targets), QStringList());
  EXPECT_FALSE(QDir(nautilusScriptsFolder(targets)).exists());
}

TEST_F(MenuFiles, AProgramPathNoMenuCanCarryIsRefused) {
  for (const QString& program :
       {QStringLiteral("/opt/100%/TarnwellFinder"), QStringLiteral("/opt/a\nb/TarnwellFinder"),
        QStringLiteral("TarnwellFinder")}) {
    SCOPED_TRACE(program.toStdString());
    EXPECT_EQ(writeMenuFiles(program, targets).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dolphinMenuFiles(targets)[0]));
  }
}

}  // namespace
}  // namespace tarnwell
