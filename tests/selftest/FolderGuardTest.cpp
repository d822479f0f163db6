// The self-test empties its folder, so it must refuse any folder that holds
// what it did not make, and never take the root or the home folder.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include "TestSupport.h"
#include "selftest/SelfTestFolder.h"

using namespace tarnwell;

namespace {

// Puts a folder into one state after another and asks selfTestFolderRefusal whether the self-test
// may empty it; no value means accepted, a value holds the reason for refusing. The first test
// runs a table that pairs a preparing function with the expected verdict, and the second tries
// several spellings of the root and home folders. When TARNWELL_PROGRAM is defined, the rule is
// also checked through the real program, where a refusal means exit status 2, one line on stderr,
// nothing on stdout and the files still in place.
struct GuardCase {
  const char* name;
  // Prepares the folder "F" inside the given root.
  void (*prepare)(const QString& folder);
  bool accepted;
};

// Leaves "F" missing, so the guard is asked about a path that does not exist yet.
void nothing(const QString&) {}
void empty(const QString& f) {
  QDir().mkpath(f);
}
// The marker file is what sets this folder apart from the foreign ones below: other items are
// accepted beside it.
void earlierRun(const QString& f) {
  test::writeFile(f + "/.tarnwell-selftest", "made by a self-test\n");
  test::writeFile(f + "/w-libarchive-zip/test.zip", "PK");
}
void foreignFile(const QString& f) {
  test::writeFile(f + "/thesis.docx", "years of work");
}
void foreignHiddenFile(const QString& f) {
  test::writeFile(f + "/.profile", "export X=1");
}
void markerIsAFolder(const QString& f) {
  QDir().mkpath(f + "/.tarnwell-selftest");
}
// The link's target lies beside the folder, not in it, so the link is the folder's only item. An
// ASSERT needs a function returning void, and a failing one leaves just this function, not the
// test that called it.
void markerIsALink(const QString& f) {
  QDir().mkpath(f);
  test::writeFile(f + "-elsewhere", "x");
  ASSERT_EQ(::symlink(QFile::encodeName(f + "-elsewhere").constData(),
                      QFile::encodeName(f + "/.tarnwell-selftest").constData()),
            0);
}
void aFile(const QString& f) {
  test::writeFile(f, "not a folder");
}
// The target is an empty folder, which would be accepted under its own path, so the link itself
// must be the reason for the refusal.
void linkToEmptyFolder(const QString& f) {
  QDir().mkpath(f + "-target");
  ASSERT_EQ(::symlink(QFile::encodeName(f + "-target").constData(), QFile::encodeName(f).constData()), 0);
}

const GuardCase guardCases[] = {
    {"MissingFolderIsTaken", nothing, true},
    {"EmptyFolderIsTaken", empty, true},
    {"FolderOfAnEarlierRunIsTaken", earlierRun, true},
    {"ForeignFileIsRefused", foreignFile, false},
    {"ForeignHiddenFileIsRefused", foreignHiddenFile, false},
    {"MarkerThatIsAFolderIsRefused", markerIsAFolder, false},
    {"MarkerThatIsALinkIsRefused", markerIsALink, false},
    {"FileIsRefused", aFile, false},
    {"LinkToAFolderIsRefused", linkToEmptyFolder, false},
};

}  // namespace

TEST(SelfTestFolderGuard, TakesOnlyFoldersItMayEmpty) {
  for (const GuardCase& c : guardCases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each row, so that nothing made at "F" by one case is seen by the next.
    test::TempDir root;
    const QString folder = root.file("F");
    c.prepare(folder);
    // The home path given here is another one than "F", so the verdict depends on the state of the
    // folder and not on the home rule.
    const auto refusal = selfTestFolderRefusal(folder, root.file("home"));
    EXPECT_EQ(!refusal.has_value(), c.accepted) << (refusal ? refusal->toStdString() : "accepted");
  }
}

TEST(SelfTestFolderGuard, NeverTakesRootOrHome) {
  test::TempDir root;
  // Home exists and is empty, a state the table above accepts, so its refusal has to come from
  // which folder it is.
  const QString home = root.file("home");
  QDir().mkpath(home);
  ASSERT_EQ(
      ::symlink(QFile::encodeName(home).constData(), QFile::encodeName(root.file("home-link")).constData()),
      0);
  // Comparing the plain strings would not be enough: "/." and "//" both name the root, and home +
  // "/../home" leads back to home.
  const QString spellings[] = {QStringLiteral("/"), QStringLiteral("/."), QStringLiteral("//"),  home,
                               home + "/",          home + "/../home",    root.file("home-link")};
  for (const QString& folder : spellings) {
    SCOPED_TRACE(folder.toStdString());
    EXPECT_TRUE(selfTestFolderRefusal(folder, home).has_value());
  }
  // Even an empty home folder carrying the marker.
  test::writeFile(home + "/.tarnwell-selftest", "x");
  // A marker makes an ordinary folder acceptable, so the home rule has to win over it.
  EXPECT_TRUE(selfTestFolderRefusal(home, home).has_value());
}

#ifdef TARNWELL_PROGRAM
namespace {

struct ProgramRun {
  int status = -1;
  QByteArray out;
  QByteArray err;
};

ProgramRun runProgram(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(TARNWELL_PROGRAM), args);
  // EXPECT rather than ASSERT, because this function returns a value; after a timeout the failure
  // is recorded and the caller's checks still run.
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

}  // namespace

TEST(SelfTestFolderGuard, ProgramLeavesForeignFolderUntouchedAndSaysWhy) {
  test::TempDir root;
  const QString folder = root.file("Documents");
  test::writeFile(folder + "/thesis.docx", "years of work");
  test::writeFile(folder + "/sub/notes.txt", "more");

  const ProgramRun run = runProgram({QStringLiteral("--selftest"), folder});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  // One newline in all, together with one at the very end, means exactly one complete line.
  EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
  EXPECT_TRUE(run.err.endsWith('\n'));
  EXPECT_TRUE(QString::fromUtf8(run.err).contains(folder));
  EXPECT_EQ(test::readFile(folder + "/thesis.docx"), "years of work");
  EXPECT_EQ(test::readFile(folder + "/sub/notes.txt"), "more");
  // The two items are thesis.docx and sub. Hidden entries are counted too, so a marker left behind
  // would make it three.
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

TEST(SelfTestFolderGuard, ProgramRefusesTheHomeFolder) {
  // The test main points HOME at a private folder.
  const QString home = QDir::homePath();
  test::writeFile(home + "/keep.txt", "mine");
  const ProgramRun run = runProgram({QStringLiteral("--selftest"), home});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.isEmpty());
  EXPECT_EQ(run.err.count('\n'), 1);
  EXPECT_EQ(test::readFile(home + "/keep.txt"), "mine");
}

TEST(SelfTestFolderGuard, SelftestWithoutFolderIsIgnored) {
  // The launch goes on as a normal one: the start window comes up (offscreen)
  // and no self-test runs; a SIGTERM ends it.
  test::TempDir root;
  const QString log = root.file("windows.log");
  QProcess p;
  // setProcessEnvironment replaces the whole environment, so the copy starts from the current one
  // and keeps its HOME; it has to be set before start.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("TARNWELL_WINDOW_LOG"), log);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(TARNWELL_PROGRAM), {QStringLiteral("--selftest")});
  ASSERT_TRUE(p.waitForStarted(10000));
  QDeadlineTimer deadline(30000);
  // The log lies in a fresh folder, so a matching line can only come from this launch. The file is
  // read only once it exists.
  while (!QFile(log).exists() || !test::readFile(log).contains("shown\tTarnwell\n")) {
    ASSERT_FALSE(deadline.hasExpired()) << "no start window";
    // A program that ends early fails the test at once and shows its stderr, instead of using up
    // the 30 seconds.
    ASSERT_NE(p.state(), QProcess::NotRunning) << p.readAllStandardError().toStdString();
    QThread::msleep(20);
  }
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0);
  // The absence of "TOOL  " from the output stands for no self-test having run.
  EXPECT_FALSE(p.readAllStandardOutput().contains("TOOL  "));
}
#endif
