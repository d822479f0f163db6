#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include "FinderTestSupport.h"
#include "TestSupport.h"
#include "platform/FinderRequest.h"
#include "platform/RequestChannel.h"
#include "platform/RequestServer.h"

namespace tarnwell {
namespace {

// Points XDG_RUNTIME_DIR at a fresh private folder for one test (the
// programs the test starts inherit it), and back afterwards.
class FreshRuntimeFolder {
public:
  // The old value is saved before the variable is overwritten. The folder gets mode 0700 whatever
  // the umask, since mkpath alone would leave that to the umask.
  FreshRuntimeFolder() : saved_(qgetenv("XDG_RUNTIME_DIR")) {
    QDir().mkpath(temp_.file("run"));
    ::chmod(QFile::encodeName(temp_.file("run")).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", temp_.file("run").toUtf8());
  }
  // This body runs before temp_ is destroyed, so the variable no longer points at the folder by
  // the time its owner goes.
  ~FreshRuntimeFolder() { qputenv("XDG_RUNTIME_DIR", saved_); }
  QString path() const { return temp_.file("run"); }

private:
  test::TempDir temp_;
  QByteArray saved_;
};

std::optional<FinderRequest> requestFromLine(const QByteArray& line) {
  if (!line.startsWith("request ")) return std::nullopt;
  return FinderRequest::fromJson(line.mid(8));
}

class FinderProgram : public ::testing::Test {
protected:
  // Creates the file and returns its absolute path, ready to be passed as an argument.
  QString item(const QString& relative) {
    test::writeFile(tree.file(relative), "x");
    return tree.file(relative);
  }
  test::TempDir tree;
  FreshRuntimeFolder runtime;
};

TEST_F(FinderProgram, DeliversTheRequestToTheListenerUnchanged) {
  const QString zip = item("My Archives/Zoë 1.zip");
  // Letters beyond ASCII, an emoji, curly quotes and shell syntax must all come through as plain
  // text. None of them needs escaping in JSON, which is why the path can be searched for verbatim
  // below.
  const QString rar = item("My Archives/Ünïcödé 😀 “quoted” $(x).rar");
  RequestServer server;
  ASSERT_EQ(server.start(), RequestServer::Start::listening) << server.problem().toStdString();

  const test::ProcessResult run = test::runFinder({"--tag", "2", "--", zip, rar});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  const std::optional<QByteArray> bytes = server.receive(3000);
  ASSERT_TRUE(bytes);

  EXPECT_FALSE(bytes->contains('\n'));
  EXPECT_FALSE(bytes->contains("\\u"));  // non-ASCII letters travel as UTF-8
  EXPECT_TRUE(bytes->contains('"' + zip.toUtf8() + '"'));
  EXPECT_TRUE(bytes->contains('"' + rar.toUtf8() + '"'));
  // QJsonObject returns its keys sorted, so this also proves that no "format" key is sent for tag
  // 2.
  EXPECT_EQ(QJsonDocument::fromJson(*bytes).object().keys(), (QStringList{"name", "paths", "verb"}));
  EXPECT_EQ(FinderRequest::fromJson(*bytes), (FinderRequest{"unpackHere", {zip, rar}, "My Archives", {}}));
}

TEST_F(FinderProgram, AddCarriesTheFormatAndRelativePathsBecomeAbsolute) {
  item("Photos/a.jpg");
  RequestServer server;
  ASSERT_EQ(server.start(), RequestServer::Start::listening);
  // The path "Photos" is relative to the working folder given as the last argument, and the
  // request must hold it as an absolute path. Tag 103 travels as the format "tgz".
  const test::ProcessResult run = test::runFinder({"--tag", "103", "--", "Photos"}, tree.path());
  EXPECT_EQ(run.exitCode, 0);
  const std::optional<QByteArray> bytes = server.receive(3000);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(FinderRequest::fromJson(*bytes),
            (FinderRequest{"add", {tree.file("Photos")}, "Photos", QStringLiteral("tgz")}));
}

TEST_F(FinderProgram, RefusesAPathThatIsNotUtf8) {
  RequestServer server;
  ASSERT_EQ(server.start(), RequestServer::Start::listening);
  // The byte E9 followed by a dot is not valid UTF-8, so the arguments go through runRaw as bytes.
  // A valid path stands beside it to show that one bad name stops the whole request.
  const test::ProcessResult run = test::runRaw({QFile::encodeName(test::finderProgram()), "--tag", "2", "--",
                                                tree.file("ok.zip").toUtf8(), "/tmp/caf\xe9.zip"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains("/tmp/caf\\xe9.zip")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("not valid UTF-8")) << run.err.toStdString();
  // A short wait is enough, since the program has already exited and anything it sent would be
  // waiting.
  EXPECT_EQ(server.receive(300), std::nullopt);
}

TEST_F(FinderProgram, PrintsTheMenuOneItemPerLineWithItsIcon) {
  QDir().mkpath(tree.file("Docs"));
  const test::ProcessResult run = test::runFinder({"--menu", "--", tree.file("Docs")});
  EXPECT_EQ(run.exitCode, 0);
  const QList<QByteArray> lines = run.out.split('\n');
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], "0\tsubmenu\t-\tpackage-x-generic\tTarnwell");
  EXPECT_EQ(QString::fromUtf8(lines[1]), "1\tcommand\t100\tpackage-x-generic\tAdd to “Docs.zip”");
  EXPECT_EQ(QString::fromUtf8(lines[2]), "1\tcommand\t101\tpackage-x-generic\tAdd to “Docs.7z”");
  EXPECT_EQ(lines[3], "1\tsubmenu\t-\tlist-add\tAdd to");
  EXPECT_EQ(QString::fromUtf8(lines[7]), "2\tcommand\t103\tpackage-x-generic\tDocs.tar.gz   (TAR.GZ)");
}

// A tab or a line break in a file name would end a field or a line of the
// menu early: titles show them written out, as every control character.
TEST_F(FinderProgram, KeepsEachTitleOnItsLine) {
  const QString zip = tree.file("a\tb\nc.zip");
  const test::ProcessResult run = test::runFinder({"--menu", "--", zip});
  EXPECT_EQ(run.exitCode, 0);
  const QList<QByteArray> lines = run.out.split('\n');
  // The 28 are the top item, 5 archive lines with their separator, 6 further first-level lines, 7
  // formats and 9 licence lines.
  ASSERT_EQ(lines.size(), 29);  // 28 items and the end of the last line
  // Four tabs make five fields; a raw tab from the name would add a fifth tab.
  for (const QByteArray& line : lines.mid(0, 28)) EXPECT_EQ(line.count('\t'), 4) << line.toStdString();
  EXPECT_EQ(QString::fromUtf8(lines[3]), "1\tcommand\t3\tfolder-new\tUnpack to “a\\u0009b\\u000Ac”");
}

TEST_F(FinderProgram, StartsTheApplicationWhenNoOneListensAndThenDelivers) {
  const QString zip = item("In Box/ä b.zip");
  test::StandIn app(tree.file("standin.log"), "serve", 300);
  const test::ProcessResult run = test::runFinder({"--app", test::standInApp(), "--tag", "1", "--", zip});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(app.waitUntilDone());
  const QList<QByteArray> lines = app.lines();
  // One line each for the start, the request and the end. A second start or a repeated delivery
  // would change the count.
  ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
  EXPECT_EQ(lines[0], "started --finder-request tarnwell-finder:launch");
  EXPECT_EQ(requestFromLine(lines[1]), (FinderRequest{"open", {zip}, "ä b", {}}));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(runtime.path() + "/tarnwell").constData(), &st), 0);
  // The mask 07777 drops the file type and keeps the permission bits together with setuid, setgid
  // and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(FinderProgram, FiveChoicesAtOnceStartOneApplication) {
  test::StandIn app(tree.file("standin.log"), "serve", 500);
  QList<QProcess*> runs;
  QSet<QString> paths;
  for (int i = 0; i < 5; ++i) {
    const QString path = item(QStringLiteral("many/archive %1.zip").arg(i));
    paths << path;
    auto* process = new QProcess;
    process->start(test::finderProgram(), {"--app", test::standInApp(), "--tag", "2", "--", path});
    runs << process;
  }
  for (QProcess* process : runs) {
    EXPECT_TRUE(process->waitForFinished(30000));
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    delete process;
  }
  ASSERT_TRUE(app.waitUntilDone());
  EXPECT_EQ(app.count("started"), 1);
  // Sets are compared because the order in which the five requests arrive is not fixed.
  QSet<QString> received;
  for (const QByteArray& line : app.lines())
    if (const auto request = requestFromLine(line)) received << request->paths.value(0);
  EXPECT_EQ(received, paths);
}

TEST_F(FinderProgram, GivesUpAfterAboutFifteenSecondsWithOneLineAndOneStart) {
  const QString zip = item("a.zip");
  test::StandIn app(tree.file("standin.log"), "silent");
  const test::ProcessResult run =
      test::runFinder({"--app", test::standInApp(), "--tag", "2", "--", zip}, {}, 60000);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Tarnwell did not answer the file manager’s menu.\n");
  EXPECT_GE(run.elapsedMs, 14500);
  EXPECT_LT(run.elapsedMs, 30000);
  ASSERT_TRUE(app.waitUntilDone());
  EXPECT_EQ(app.count("started"), 1);
}

TEST_F(FinderProgram, OpensLicencePagesThroughXdgOpen) {
  // A stand-in xdg-open first in PATH notes the address it is given.
  const QString noted = tree.file("opened.txt");
  test::writeFile(tree.file("bin/xdg-open"),
                  ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + noted + "'\n").toUtf8());
  QFile::setPermissions(tree.file("bin/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", (tree.file("bin") + ":").toUtf8() + path);
  const test::ProcessResult open = test::runFinder({"--link", "0"});
  const test::ProcessResult outside = test::runFinder({"--link", "7"});
  qputenv("PATH", path);

  EXPECT_EQ(open.exitCode, 0);
  // The page opener may still be writing after the program has exited, so the test waits for the
  // line break that ends the note.
  ASSERT_TRUE(test::waitUntil([&] { return test::readFile(noted).endsWith('\n'); }, 30000));
  EXPECT_EQ(test::readFile(noted), "https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html\n");
  QFile::remove(noted);
  EXPECT_EQ(outside.exitCode, 0);  // a tag outside the table does nothing
  EXPECT_EQ(outside.err, "");
}

TEST_F(FinderProgram, SendsNothingThroughAFolderItCannotTrust) {
  QDir().mkpath(tree.file("elsewhere"));
  // The name of the program's own runtime folder is taken by a symbolic link to another folder.
  // The refusal comes before an application is started, hence the count of 0 below; a log that
  // does not exist also counts as 0.
  ASSERT_TRUE(QFile::link(tree.file("elsewhere"), runtime.path() + "/tarnwell"));
  test::StandIn app(tree.file("standin.log"), "serve");
  const test::ProcessResult run =
      test::runFinder({"--app", test::standInApp(), "--tag", "2", "--", item("a.zip")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains("symbolic link")) << run.err.toStdString();
  EXPECT_EQ(app.count("started"), 0);
}

}  // namespace
}  // namespace tarnwell
