/*
 * Sends requests over a Unix domain socket and checks what the sender reports, what the server
 * receives, and which folder is chosen to hold the socket. The fixture only names a folder in a
 * temporary directory, so each test decides who makes it: start(), privateFolderProblem() or the
 * test itself. Requests are sent before receive() is called, in the same thread, so a small one
 * has to wait on the server's side. The refusal tests leave a single thing wrong, so the result
 * can be put down to that. The last two tests change XDG_RUNTIME_DIR for the whole process and put
 * it back at their end.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FinderTestSupport.h"

#include "TestSupport.h"
#include "platform/RequestChannel.h"
#include "platform/RequestServer.h"

namespace tarnwell {
namespace {

// Serves as user and as group. Giving a file to it, or becoming it, takes root, so the tests that
// use it are skipped for other users.
constexpr uid_t nobody = 65534;

// Uses lstat() so that a symbolic link would show its own mode and not its target's. A path that
// is not there leaves the zeroed struct and gives 0, which matches none of the modes expected
// here.
mode_t modeOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  // Drops the file type and keeps the special bits: a socket's 0140600 becomes 0600, while a
  // folder with the sticky bit would give 01700 and not pass for 0700.
  return st.st_mode & 07777;
}

class RequestChannel : public ::testing::Test {
protected:
  QString folder() const { return temp.file("tarnwell"); }
  // Hides the system call of the same name inside the fixture, so the tests that need the call
  // write ::socket.
  QString socket() const { return folder() + "/" + requestSocketName(); }
  test::TempDir temp;
};

TEST_F(RequestChannel, ServerMakesAPrivateFolderAndReceivesWhatIsSent) {
  RequestServer server(socket());
  ASSERT_EQ(server.start(), RequestServer::Start::listening) << server.problem().toStdString();
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(socket()), 0600u);

  // The channel takes any bytes, as the plain words in the other tests show; the space and the
  // two-byte "ë" are here to prove that they come through unchanged.
  const QByteArray request = R"({"verb":"open","paths":["/tmp/Zoë 1.zip"],"name":"Zoë 1"})";
  EXPECT_EQ(sendRequest(request, 5000, socket()), SendResult::sent);
  EXPECT_EQ(server.receive(2000), std::optional<QByteArray>(request));
}

// Both sends finish before the first receive(), so the requests must be kept apart and in order
// while they wait. The last receive() runs out its 100 ms, which shows that neither was delivered
// twice.
TEST_F(RequestChannel, OneRequestPerConnectionInOrder) {
  RequestServer server(socket());
  ASSERT_EQ(server.start(), RequestServer::Start::listening);
  EXPECT_EQ(sendRequest("first", 5000, socket()), SendResult::sent);
  EXPECT_EQ(sendRequest("second", 5000, socket()), SendResult::sent);
  EXPECT_EQ(server.receive(2000), std::optional<QByteArray>("first"));
  EXPECT_EQ(server.receive(2000), std::optional<QByteArray>("second"));
  EXPECT_EQ(server.receive(100), std::nullopt);
}

TEST_F(RequestChannel, NothingThereIsNoServer) {
  EXPECT_EQ(sendRequest("x", 5000, socket()), SendResult::noServer);  // no folder yet
  // Makes the folder as well as checking it; an empty answer means that there is no problem with
  // it.
  ASSERT_TRUE(privateFolderProblem(folder(), true).isEmpty());
  EXPECT_EQ(sendRequest("x", 5000, socket()), SendResult::noServer);  // no socket
  {
    // Lives only to the end of this block, so its destructor has run before the checks that
    // follow.
    RequestServer server(socket());
    ASSERT_EQ(server.start(), RequestServer::Start::listening);
  }
  EXPECT_FALSE(QFile::exists(socket()));  // the server took its socket away
  EXPECT_EQ(sendRequest("x", 5000, socket()), SendResult::noServer);
}

TEST_F(RequestChannel, AStaleSocketIsReplacedAndASecondServerIsRefused) {
  ASSERT_TRUE(privateFolderProblem(folder(), true).isEmpty());
  // A socket left behind by a copy that ended without cleaning up.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, QFile::encodeName(socket()).constData());
  // bind() makes the socket file and closing the descriptor does not remove it, so the file stays
  // with no process behind it.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  EXPECT_EQ(sendRequest("x", 5000, socket()), SendResult::noServer);

  RequestServer first(socket());
  ASSERT_EQ(first.start(), RequestServer::Start::listening) << first.problem().toStdString();
  // The socket file exists in both cases; what differs is that somebody now answers on it. The
  // refused server must also leave the file alone, or the request below would not reach the first
  // one.
  RequestServer second(socket());
  EXPECT_EQ(second.start(), RequestServer::Start::inUse);
  EXPECT_EQ(sendRequest("x", 5000, socket()), SendResult::sent);
  EXPECT_EQ(first.receive(2000), std::optional<QByteArray>("x"));
}

TEST_F(RequestChannel, AFolderThatIsASymbolicLinkIsRefused) {
  // The link's target is itself a good private folder, so only the link can be the reason for the
  // refusal.
  ASSERT_TRUE(privateFolderProblem(temp.file("elsewhere"), true).isEmpty());
  ASSERT_TRUE(QFile::link(temp.file("elsewhere"), folder()));
  QString problem;
  EXPECT_EQ(sendRequest("x", 5000, socket(), &problem), SendResult::unusable);
  EXPECT_TRUE(problem.contains("symbolic link")) << problem.toStdString();
  RequestServer server(socket());
  EXPECT_EQ(server.start(), RequestServer::Start::failed);
  // Looks in the link's target: a server that followed the link would have left its socket there.
  EXPECT_FALSE(QFile::exists(temp.file("elsewhere/") + requestSocketName()));
}

TEST_F(RequestChannel, AFolderOpenToOthersIsRefused) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  // Sets the mode outright, because what mkpath() gives depends on the umask.
  ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
  QString problem;
  EXPECT_EQ(sendRequest("x", 5000, socket(), &problem), SendResult::unusable);
  EXPECT_TRUE(problem.contains("0755")) << problem.toStdString();
  RequestServer server(socket());
  EXPECT_EQ(server.start(), RequestServer::Start::failed);
  EXPECT_EQ(modeOf(folder()), 0755u);  // refused, not changed
}

// The folder keeps its private mode and only its owner changes. Root could still enter it, so the
// refusal has to come from a look at the owner and not from a failed system call.
TEST_F(RequestChannel, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  ASSERT_TRUE(privateFolderProblem(folder(), true).isEmpty());
  ASSERT_EQ(::chown(QFile::encodeName(folder()).constData(), nobody, nobody), 0);
  EXPECT_EQ(sendRequest("x", 5000, socket()), SendResult::unusable);
  RequestServer server(socket());
  EXPECT_EQ(server.start(), RequestServer::Start::failed);
}

TEST_F(RequestChannel, ASocketOwnedByAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the socket away";
  RequestServer server(socket());
  ASSERT_EQ(server.start(), RequestServer::Start::listening);
  ASSERT_EQ(::chown(QFile::encodeName(socket()).constData(), nobody, nobody), 0);
  // A foreign socket in a good folder counts as no server at all, whereas a foreign folder is
  // unusable.
  EXPECT_EQ(sendRequest("x", 5000, socket()), SendResult::noServer);
  EXPECT_EQ(server.receive(300), std::nullopt);
}

TEST_F(RequestChannel, AServerProcessOfAnotherUserIsNotSentTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ASSERT_TRUE(privateFolderProblem(folder(), true).isEmpty());
  const QByteArray path = QFile::encodeName(socket());
  // Carries two letters from the child: "L" once it listens, then "D" if it read a byte from the
  // sender or "N" if not.
  int gotData[2];
  ASSERT_EQ(::pipe(gotData), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit() on each path, so it never runs the rest of the tests or the
  // cleanup that belongs to the parent.
  if (child == 0) {
    // The socket file is ours (made before the switch), but the process that
    // listens on it is another user's.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.constData());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    // The group goes first, since a process that has given up root may no longer change it. Both
    // come after bind(), which needs root to write in the private folder.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    ::listen(fd, 8);
    (void)!::write(gotData[1], "L", 1);
    const int connection = ::accept(fd, nullptr, nullptr);
    char c;
    // read() gives 0 when the sender closes without writing, which counts as no data.
    const bool data = connection >= 0 && ::read(connection, &c, 1) == 1;
    (void)!::write(gotData[1], data ? "D" : "N", 1);
    ::_exit(0);
  }
  ::close(gotData[1]);
  char state = 0;
  // Waits until the child listens. The parent has closed its own write end, so a child that ended
  // early gives 0 here instead of a wait without end.
  ASSERT_EQ(::read(gotData[0], &state, 1), 1);
  ASSERT_EQ(state, 'L');
  EXPECT_EQ(sendRequest("secret", 5000, socket()), SendResult::noServer);
  ASSERT_EQ(::read(gotData[0], &state, 1), 1);
  EXPECT_EQ(state, 'N');
  ::close(gotData[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(RequestChannel, ASendThatCannotFinishInTimeIsNotReportedAsSent) {
  RequestServer server(socket());
  ASSERT_EQ(server.start(), RequestServer::Start::listening);
  // Far more than the socket buffers hold, and nobody reads.
  const QByteArray big(32 * 1024 * 1024, 'x');
  // The server listens, so the connection itself works and the 300 ms run out during the writing.
  // That must be told apart from both sent and noServer.
  EXPECT_EQ(sendRequest(big, 300, socket()), SendResult::notFinished);
}

// Needs XDG_RUNTIME_DIR to be set when the test starts, as the first check builds on its value.
TEST(RequestFolder, IsInTheRuntimeFolderElseAPerUserFolderInTheTemporaryFolder) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(requestFolderPath(), QDir::cleanPath(QString::fromUtf8(runtime)) + "/tarnwell");
  EXPECT_EQ(requestSocketPath(), requestFolderPath() + "/com.orbelinworks.tarnwell.request");
  qunsetenv("XDG_RUNTIME_DIR");
  // Kept in a variable so that the environment is restored before the result is checked.
  const QString fallback = requestFolderPath();
  qputenv("XDG_RUNTIME_DIR", runtime);
  EXPECT_EQ(fallback,
            QDir::cleanPath(QDir::tempPath()) + "/tarnwell-requests-" + QString::number(::geteuid()));
}

// Anyone may make the shared name first: a link or another user's folder
// there moves the socket to a folder of the user's own in the cache folder,
// which the temporary files' root never shares.
TEST(RequestFolder, OneAnotherUserMadeFirstGivesWayToAPrivateFolderInTheCache) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("XDG_RUNTIME_DIR");
  const QString shared =
      QDir::cleanPath(QDir::tempPath()) + "/tarnwell-requests-" + QString::number(::geteuid());
  const QString cache = qEnvironmentVariable("XDG_CACHE_HOME") + "/tarnwell/requests";
  test::TempDir elsewhere;
  // Fails if something already has the shared name, so the test needs it to be free at the start.
  ASSERT_TRUE(QFile::link(elsewhere.path(), shared));
  EXPECT_EQ(requestFolderPath(), cache);
  QFile::remove(shared);
  // The second case, a real folder of another user, can only be set up by root. The link has to be
  // gone first, as it holds the same name.
  if (::geteuid() == 0) {
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 65534, 65534), 0);
    EXPECT_EQ(requestFolderPath(), cache);
    RequestServer server(requestSocketPath());
    EXPECT_EQ(server.start(), RequestServer::Start::listening) << server.problem().toStdString();
    EXPECT_EQ(sendRequest("hello", 5000, requestSocketPath()), SendResult::sent);
    // The request went through, yet nothing was put in the other user's folder: the socket is in
    // the cache folder.
    EXPECT_TRUE(QDir(shared).isEmpty());
    server.stopListening();
    // Frees the name again for the last check, which expects the shared path once nothing is in
    // the way.
    QDir().rmdir(shared);
  }
  EXPECT_EQ(requestFolderPath(), shared) << "nothing there: the shared name is used";
  qputenv("XDG_RUNTIME_DIR", runtime);
}

}  // namespace
}  // namespace tarnwell
