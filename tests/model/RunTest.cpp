/*
 * Drives the tool runner with real processes: short /bin/sh scripts, and 7zz, zip and unzip where
 * they are installed. A test hands its command to Run::run, often through script(), and then
 * judges the returned Output, or the ArchiveError or FileSystemError thrown instead. Tests about
 * ending processes have the script print or store its process ids, then look those ids up under
 * /proc, which ties them to Linux. The lookup tests start nothing and compare the paths
 * Run::findTool picks from folders they build themselves. Environment variables and RunLimits
 * belong to the whole process, so a test that changes them must not overlap with another test in
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "TestSupport.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Job.h"
#include "model/Run.h"
#include "model/RunLimits.h"
#include "platform/Utf8Locale.h"

using namespace tarnwell;

namespace {

const QString sh = QStringLiteral("/bin/sh");

// Runs a small shell script as the tool (the script is the test's input; the
// runner itself never uses a shell).
Run::Output script(const QString& text, const Run::Sink& sink = Run::Sink::capture(), Job* job = nullptr,
                   const Run::Options& options = {}) {
  // The whole script travels as the single argument after -c, so quotes and line breaks in it need
  // no escaping here, and $$ inside it is the process id of this shell.
  return Run::run(sh, {QStringLiteral("-c"), text}, std::nullopt, sink, job, options);
}

// Turns the expected exception into a value that can be compared. If the work throws nothing, the
// failure is recorded and `failed` comes back, so a comparison with `cancelled` fails as well.
// Exceptions of other types pass through.
ArchiveError::Kind kindOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ArchiveError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no ArchiveError thrown";
  return ArchiveError::Kind::failed;
}

// Processes of the group that have not ended (zombies waiting for their
// parent do not count). Waits a little: SIGKILL takes effect asynchronously.
int liveMembers(pid_t group) {
  // 1200 rounds with 50 ms between them give the group at least 60 seconds to vanish. One round
  // without a live member is enough for 0; -1 means that some were still there at the end, and can
  // never be taken for a count.
  for (int round = 0; round < 1200; ++round) {
    int live = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool number = false;
      entry.toInt(&number);
      if (!number) continue;
      QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
      // A process may end between the listing of /proc and this open; a stat file that is gone
      // counts as ended.
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray line = stat.readAll();
      // pid (comm) state ppid pgrp ...; comm may hold spaces.
      const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
      // After the cut, the fields start at the state: "42 (sh) S 1 40 40" leaves "S 1 40 40", so
      // fields[0] is the state and fields[2], here 40, the process group. The cut is made at the
      // last ')' because the name itself may contain one.
      if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z") ++live;
    }
    if (live == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Waits until the file exists and holds a line; returns its content.
QString waitForFile(const QString& path) {
  // 2400 rounds of 25 ms wait about 60 seconds. The closing line break is the sign that the writer
  // is done; without that check a process id could be read half written. On timeout the result is
  // an empty string, which toInt() turns into 0.
  for (int round = 0; round < 2400; ++round) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray data = f.readAll();
      if (data.endsWith('\n')) return QString::fromUtf8(data).trimmed();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

std::optional<QString> tool(const QString& name) {
  // Searches the standard places without a custom path and without putting the helpers folder
  // first. Tests skip themselves when this yields nothing, so a machine without the tool does not
  // fail them.
  return Run::findTool({name}, std::nullopt, false);
}

}  // namespace

// ---- Starting ---------------------------------------------------------------

TEST(RunStart, ToolThatCannotStartIsToolMissing) {
  test::TempDir dir;
  test::writeFile(dir.file("plain"), "echo hi\n");
  ::chmod(QFile::encodeName(dir.file("plain")).constData(), 0644);
  QDir().mkpath(dir.file("folder"));
  // The length is given explicitly: 4 control bytes and the 13 characters of the text make 17.
  // With mode 0755 the permission check passes and only the unknown file format stops the start,
  // unlike "plain", which has a readable script but no execute bit.
  test::writeFile(dir.file("garbage"), QByteArray("\x01\x02\x03\x04not a program", 17));
  ::chmod(QFile::encodeName(dir.file("garbage")).constData(), 0755);
  struct Case {
    QString path;
    QString name;
  } cases[] = {{dir.file("no-such-tool"), "no-such-tool"},
               {dir.file("plain"), "plain"},
               {dir.file("folder"), "folder"},
               {dir.file("garbage"), "garbage"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    try {
      Run::run(c.path, {}, std::nullopt, Run::Sink::capture());
      ADD_FAILURE() << "started";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::toolMissing);
      // The message names the tool by the last part of its path, and something must follow the
      // colon: a bare prefix would leave the user without a reason.
      const QString prefix = QStringLiteral("Could not start ") + c.name + QStringLiteral(": ");
      EXPECT_TRUE(e.description().startsWith(prefix)) << e.description().toStdString();
      EXPECT_GT(e.description().size(), prefix.size());
    }
  }
}

TEST(RunStart, NonZeroStatusIsReturnedNotThrown) {
  // A tool's exit status is a result, not an error of the runner. What was written to both streams
  // before the exit comes back with it, so the caller can decide what the status means.
  const Run::Output out = script(QStringLiteral("echo partial; echo trouble >&2; exit 1"));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "partial\n");
  EXPECT_EQ(out.err, "trouble\n");
}

TEST(RunStart, KilledToolReportsSignalPlus128) {
  for (int sig : {SIGKILL, SIGTERM, SIGSEGV}) {
    SCOPED_TRACE(sig);
    // The shell signals itself, so SIGKILL (9) must give 137, SIGSEGV (11) 139 and SIGTERM (15)
    // 143. The sleep keeps the shell from ending normally with status 0 should the signal not end
    // it at once.
    const Run::Output out = script(QStringLiteral("kill -%1 $$; sleep 5").arg(sig));
    EXPECT_EQ(out.status, 128 + sig);
  }
}

TEST(RunStart, WorkingFolderBecomesCurrentFolder) {
  test::TempDir dir;
  // The temporary folder may be reached through a symbolic link. `pwd -P` prints the resolved
  // path, so the expected value has to be resolved too.
  const QString real = QFileInfo(dir.path()).canonicalFilePath();
  const Run::Output out = Run::run(sh, {"-c", "pwd -P"}, real, Run::Sink::capture());
  EXPECT_EQ(out.text().trimmed(), real);
  // A missing working folder is reported as a file system error and not as toolMissing, since the
  // tool itself is there.
  EXPECT_THROW(Run::run(sh, {"-c", "pwd"}, dir.file("missing"), Run::Sink::capture()), FileSystemError);
}

TEST(RunStart, ArgumentsReachToolUnchanged) {
  // For `sh -c`, the first word after the script becomes $0, so "x" is not printed and "$@" starts
  // at --opt. The rest would each change if a shell or a joined command line came between: by
  // splitting at the space, expanding $HOME or *, or losing the empty last argument.
  const QStringList args = {"-c",        "for a in \"$@\"; do printf '[%s]' \"$a\"; done",
                            "x",         "--opt",
                            "two words", "$HOME",
                            "*",         "naïve",
                            ""};
  const Run::Output out = Run::run(sh, args, std::nullopt, Run::Sink::capture());
  EXPECT_EQ(out.text(), "[--opt][two words][$HOME][*][naïve][]");
}

TEST(RunStart, ToolRunsUnderToolLocale) {
  const QByteArray oldLang = qgetenv("LANG"), oldAll = qgetenv("LC_ALL");
  qputenv("LANG", "de_DE.ISO-8859-1");
  qputenv("LC_ALL", "fr_FR");
  qputenv("LANGUAGE", "de");
  // ${LANGUAGE-none} prints "none" only if the variable is unset; one that is set but empty would
  // print nothing. The test thus demands that LANGUAGE be removed from the tool's environment,
  // while LANG and LC_ALL are replaced.
  const Run::Output out = script(QStringLiteral("echo \"$LANG|$LC_ALL|${LANGUAGE-none}\""));
  qputenv("LANG", oldLang);
  qputenv("LC_ALL", oldAll);
  qunsetenv("LANGUAGE");
  // qgetenv gives an empty value for an unset variable too, so an empty LC_ALL is removed rather
  // than left behind as an empty one.
  if (oldAll.isEmpty()) qunsetenv("LC_ALL");
  EXPECT_EQ(out.text().trimmed(), toolLocale() + "|" + toolLocale() + "|none");
}

TEST(RunStart, ToolHasNoTerminalAndNoInput) {
  // A new session without a controlling terminal: /dev/tty cannot be opened,
  // and standard input is at its end at once.
  const Run::Output out =
      script(QStringLiteral("cat; (echo x > /dev/tty) 2>/dev/null && echo tty || echo none"));
  EXPECT_EQ(out.text(), "none\n");
}

TEST(RunStart, ToolRunsInASessionAndProcessGroupOfItsOwn) {
  // Led by its parent, the small launcher that reports the tool's memory,
  // and no one else's.
  const Run::Output out = script(QStringLiteral("ps -o pid=,pgid=,sid=,ppid= -p $$; ps -o comm= -p $PPID"));
  // ps pads its columns and prints two lines; simplified() folds this into five words: process id,
  // group, session, parent, and the parent's command name.
  const QStringList ids = out.text().simplified().split(' ');
  ASSERT_EQ(ids.size(), 5);
  EXPECT_EQ(ids[1], ids[2]);
  // The parent's id equals the group id, so the launcher leads the group and the tool is a member
  // of it: the tool's own process id is not the group's id.
  EXPECT_EQ(ids[3], ids[1]);
  EXPECT_NE(ids[1].toLongLong(), qint64(::getpgrp()));
  EXPECT_NE(ids[2].toLongLong(), qint64(::getsid(0)));
  // The name has 15 characters, the most Linux keeps for a command name, so ps shows it in full. A
  // longer one would arrive cut off.
  EXPECT_EQ(ids[4], QStringLiteral("tarnwell-launch"));
}

// ---- Output -----------------------------------------------------------------

TEST(RunOutput, MegabytesOnStderrDoNotBlockWithFileSink) {
  test::TempDir dir;
  const Run::Output out =
      script(QStringLiteral(
                 "head -c 6000000 /dev/zero | tr '\\000' e >&2; echo done; head -c 3000000 /dev/zero | tr "
                 "'\\000' f >&2"),
             Run::Sink::file(dir.file("out.txt")));
  // 6,000,000 and 3,000,000 bytes around the "done" line make 9,000,000, far more than a pipe
  // holds. If standard error were read only after the tool ended, the tool would block on its
  // write and neither side would go on. One-byte letters keep the character count of the decoded
  // text equal to the byte count.
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err.size(), 9000000);
  EXPECT_TRUE(out.out.isEmpty());
  EXPECT_EQ(test::readFile(dir.file("out.txt")), "done\n");
}

TEST(RunOutput, BothStreamsCapturedWhileToolWrites) {
  const Run::Output out =
      script(QStringLiteral("i=0; while [ $i -lt 4 ]; do head -c 1000000 /dev/zero | tr '\\000' o; "
                            "head -c 1000000 /dev/zero | tr '\\000' e >&2; i=$((i+1)); done"));
  // The script switches streams after each million bytes, four times over. A reader that emptied
  // one stream to its end before turning to the other would hang in the first round.
  EXPECT_EQ(out.out.size(), 4000000);
  EXPECT_EQ(out.err.size(), 4000000);
}

TEST(RunOutput, DiscardKeepsNoOutputButError) {
  // The sink decides about standard output only. Error text is collected all the same, so a caller
  // that throws the output away can still report what went wrong.
  const Run::Output out = script(QStringLiteral("echo printed; echo warned >&2"), Run::Sink::discard());
  EXPECT_TRUE(out.out.isEmpty());
  EXPECT_EQ(out.err, "warned\n");
}

TEST(RunOutput, FileSinkReplacesExistingFile) {
  test::TempDir dir;
  // The old content is much longer than "new", so a file that was overwritten without being
  // emptied would show a tail of z.
  test::writeFile(dir.file("out.txt"), QByteArray(10000, 'z'));
  script(QStringLiteral("printf new"), Run::Sink::file(dir.file("out.txt")));
  EXPECT_EQ(test::readFile(dir.file("out.txt")), "new");
}

TEST(RunOutput, FileSinkNeverWritesThroughSymlink) {
  test::TempDir dir;
  test::writeFile(dir.file("user.txt"), "keep");
  ASSERT_EQ(::symlink(QFile::encodeName(dir.file("user.txt")).constData(),
                      QFile::encodeName(dir.file("out.txt")).constData()),
            0);
  // The link itself has to give way to a regular file. Opening the path in the ordinary way would
  // follow the link and overwrite user.txt.
  script(QStringLiteral("printf new"), Run::Sink::file(dir.file("out.txt")));
  EXPECT_EQ(test::readFile(dir.file("user.txt")), "keep");
  EXPECT_FALSE(QFileInfo(dir.file("out.txt")).isSymLink());
  EXPECT_EQ(test::readFile(dir.file("out.txt")), "new");
}

TEST(RunOutput, FileSinkThatCannotBeMadeStartsNothing) {
  test::TempDir dir;
  EXPECT_THROW(script(QStringLiteral("touch ran"), Run::Sink::file(dir.file("no/such/folder/out.txt"))),
               FileSystemError);
}

TEST(RunOutput, InvalidUtf8BecomesReplacementCharacter) {
  const Run::Output out = script(QStringLiteral("printf 'a\\377b'; printf 'c\\376d' >&2"));
  // `out` holds the raw bytes, while text() and `err` are decoded. 0xFF and 0xFE never occur in
  // UTF-8, so each becomes U+FFFD, the bytes EF BF BD. The literals are split because "\xffb"
  // would be read as one hexadecimal escape that swallows the b.
  EXPECT_EQ(out.out, QByteArray("a\xff"
                                "b"));
  EXPECT_EQ(out.text(), QString::fromUtf8("a\xEF\xBF\xBD"
                                          "b"));
  EXPECT_EQ(out.err, QString::fromUtf8("c\xEF\xBF\xBD"
                                       "d"));
}

// ---- Input and passwords ------------------------------------------------------

TEST(RunInput, InputBytesReachStandardInput) {
  // 3 * 1024 * 1024 is the 3145728 that wc must count. This exceeds what a pipe holds, so the
  // input has to be fed while the tool runs.
  QByteArray big(3 * 1024 * 1024, 'i');
  const Run::Output out = Run::run(sh, {"-c", "wc -c"}, std::nullopt, Run::Sink::capture(), nullptr, big);
  EXPECT_EQ(out.text().trimmed(), "3145728");
}

TEST(RunInput, ToolThatIgnoresItsInputDoesNotHurt) {
  // The pipe breaks; SIGPIPE must not end this process.
  QByteArray big(8 * 1024 * 1024, 'i');
  // The shell ends without reading, with most of the 8 MiB still unwritten. That the input could
  // not be delivered is no failure of the run: the tool's own status and output count.
  const Run::Output out = Run::run(sh, {"-c", "echo gone"}, std::nullopt, Run::Sink::capture(), nullptr, big);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "gone\n");
}

TEST(RunInput, PasswordOnStdinNeverInArgv) {
  const QString secret = QStringLiteral("pa55 wörd");
  const Run::Output out =
      Run::run(sh, {"-c", "IFS= read -r pw; printf '%s' \"$pw\"; tr '\\000' ' ' < /proc/$$/cmdline >&2"},
               std::nullopt, Run::Sink::capture(), nullptr, (secret + "\n").toUtf8());
  EXPECT_EQ(out.text(), secret);
  // Shows that the command line really was read from /proc; otherwise the next check would pass on
  // an empty text.
  EXPECT_FALSE(out.err.isEmpty());
  EXPECT_FALSE(out.err.contains(secret));
}

TEST(RunInput, SevenZipTakesPasswordFromStdin) {
  const auto sevenZip = tool("7zz");
  if (!sevenZip) GTEST_SKIP() << "7zz not installed";
  test::TempDir dir;
  test::writeFile(dir.file("a.txt"), "hello\n");
  // A bare -p makes 7-Zip ask, and when creating an archive it asks a second time to confirm,
  // hence two lines of input; testing needs one. -mhe=on encrypts the file names as well, so the
  // archive cannot even be opened without the password.
  const Run::Output made =
      Run::run(*sevenZip, {"a", "-p", "-mhe=on", dir.file("x.7z"), dir.file("a.txt")}, std::nullopt,
               Run::Sink::capture(), nullptr, QByteArray("s3cret\ns3cret\n"));
  ASSERT_EQ(made.status, 0) << made.err.toStdString();
  const Run::Output right = Run::run(*sevenZip, {"t", dir.file("x.7z")}, std::nullopt, Run::Sink::capture(),
                                     nullptr, QByteArray("s3cret\n"));
  EXPECT_EQ(right.status, 0);
  const Run::Output wrong = Run::run(*sevenZip, {"t", dir.file("x.7z")}, std::nullopt, Run::Sink::capture(),
                                     nullptr, QByteArray("other\n"));
  EXPECT_NE(wrong.status, 0);
}

TEST(RunTerminal, PromptAtTerminalIsAnswered) {
  Run::Options options;
  // The caret and C are two ordinary characters, but 0x7F and 0x15 are the usual erase and kill
  // characters of a terminal line. Taken as editing keys they would delete part of what was typed,
  // yet the tool must receive them as part of the password.
  options.terminalPassword = QStringLiteral("s3cret ^C\x7f\x15");
  // The way Info-ZIP asks: prompt on standard error, echo off, read.
  const Run::Output out =
      script(QStringLiteral("printf 'Enter password: ' >&2; stty -echo < /dev/tty; "
                            "IFS= read -r pw < /dev/tty; stty echo < /dev/tty; "
                            "printf '%s' \"$pw\"; echo err >&2; tr '\\000' ' ' < /proc/$$/cmdline >&2"),
             Run::Sink::capture(), nullptr, options);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.text(), *options.terminalPassword);
  // One prompt, one answer. The script also sends its command line to standard error, so the check
  // on `err` below covers the arguments as well as an echo by the terminal.
  EXPECT_EQ(out.terminalAnswers, 1);
  EXPECT_FALSE(out.endedAtPrompt);
  EXPECT_FALSE(out.err.contains(QStringLiteral("s3cret")));
}

TEST(RunTerminal, PromptAnsweredWhenToolKeepsEchoOn) {
  Run::Options options;
  options.terminalPassword = QStringLiteral("s3cret");
  // With echo left on, the terminal sends the password back as it is typed. Neither that echo nor
  // the prompt written to /dev/tty may turn up in `err`.
  const Run::Output out = script(
      QStringLiteral("printf 'password: ' > /dev/tty; IFS= read -r pw < /dev/tty; printf '%s' \"$pw\""),
      Run::Sink::capture(), nullptr, options);
  EXPECT_EQ(out.text(), "s3cret");
  EXPECT_TRUE(out.err.isEmpty());
}

TEST(RunTerminal, TerminalIsOnlyTheControllingTerminal) {
  Run::Options options;
  options.terminalPassword = QStringLiteral("x");
  // Text written to /dev/tty appears in neither result. `cat` reads standard input, which is at
  // its end even though a terminal exists; were it the terminal, cat would wait there and the run
  // would not finish by itself.
  const Run::Output out = script(QStringLiteral("echo out; echo err >&2; echo at-tty > /dev/tty; cat"),
                                 Run::Sink::capture(), nullptr, options);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "out\n");
  EXPECT_EQ(out.err, "err\n");
}

TEST(RunTerminal, ToolEndedAtPromptBeyondAnswers) {
  Run::Options options;
  options.terminalPassword = QStringLiteral("pw");
  // The loop asks four times. Prompts 1 and 2 are answered and print "got 1" and "got 2"; at
  // prompt 3 no answer is left, so the tool is ended with SIGTERM and the status is 128 + 15 =
  // 143.
  options.maxTerminalAnswers = 2;
  const Run::Output out =
      script(QStringLiteral("for i in 1 2 3 4; do printf 'Password %s: ' $i >&2; stty -echo < /dev/tty; "
                            "read -r pw < /dev/tty; stty echo < /dev/tty; echo \"got $i\"; done"),
             Run::Sink::capture(), nullptr, options);
  EXPECT_TRUE(out.endedAtPrompt);
  EXPECT_EQ(out.terminalAnswers, 2);
  EXPECT_EQ(out.out, "got 1\ngot 2\n");
  EXPECT_EQ(out.status, 128 + SIGTERM);
}

TEST(RunTerminal, InfoZipTakesPasswordAtTerminal) {
  const auto zip = tool("zip");
  const auto unzip = tool("unzip");
  if (!zip || !unzip) GTEST_SKIP() << "zip/unzip not installed";
  test::TempDir dir;
  test::writeFile(dir.file("a.txt"), "hello\n");
  Run::Options make;
  make.terminalPassword = QStringLiteral("s3cret");
  // zip asks for a new password and then for its confirmation, so both answers must be allowed.
  make.maxTerminalAnswers = 2;
  const Run::Output made = Run::run(*zip, {"-e", "-j", dir.file("x.zip"), dir.file("a.txt")}, std::nullopt,
                                    Run::Sink::capture(), nullptr, make);
  ASSERT_EQ(made.status, 0) << made.err.toStdString();
  EXPECT_EQ(made.terminalAnswers, 2);
  EXPECT_FALSE(made.err.contains(QStringLiteral("s3cret")));

  Run::Options right;
  right.terminalPassword = QStringLiteral("s3cret");
  const Run::Output tested =
      Run::run(*unzip, {"-t", dir.file("x.zip")}, std::nullopt, Run::Sink::capture(), nullptr, right);
  EXPECT_EQ(tested.status, 0) << tested.text().toStdString();
  EXPECT_FALSE(tested.endedAtPrompt);

  // A wrong one: unzip asks again; the runner ends it there.
  Run::Options wrong;
  wrong.terminalPassword = QStringLiteral("other");
  const Run::Output refused =
      Run::run(*unzip, {"-p", dir.file("x.zip")}, std::nullopt, Run::Sink::capture(), nullptr, wrong);
  EXPECT_TRUE(refused.endedAtPrompt);
  EXPECT_NE(refused.status, 0);
  // -p makes unzip write the file's content to standard output, so an empty output means that
  // nothing was unpacked with the wrong password.
  EXPECT_TRUE(refused.out.isEmpty());

  // Made with a password indeed: without a terminal unzip cannot get one.
  const Run::Output none = Run::run(*unzip, {"-t", dir.file("x.zip")}, std::nullopt, Run::Sink::capture());
  EXPECT_NE(none.status, 0);
  // The message ties the failure to the missing password; the status alone could come from a
  // damaged archive too.
  EXPECT_TRUE(none.text().contains(QStringLiteral("unable to get password")));
}

// ---- Jobs and Stop ------------------------------------------------------------

TEST(RunJob, CancelledJobStartsNothing) {
  test::TempDir dir;
  Job job;
  job.cancel();
  EXPECT_EQ(kindOf([&] {
              script(QStringLiteral("touch ") + dir.file("ran"), Run::Sink::file(dir.file("out")), &job);
            }),
            ArchiveError::Kind::cancelled);
  // A job that is already cancelled leaves no trace: neither the file the sink would create nor
  // the one the script would touch.
  EXPECT_FALSE(QFileInfo::exists(dir.file("out")));
  EXPECT_FALSE(QFileInfo::exists(dir.file("ran")));
}

TEST(RunJob, JobIsFreeAfterRun) {
  Job job;
  const Run::Output out = script(QStringLiteral("exit 3"), Run::Sink::discard(), &job);
  EXPECT_EQ(out.status, 3);
  job.cancel();  // no tool attached any more: nothing to signal
  EXPECT_TRUE(job.isCancelled());
}

namespace {

// Runs the script under a job, stops the job once the script wrote its
// process id to `pidfile`, and returns that id (the group) after checking the
// run ended cancelled.
pid_t stopWhileRunning(const QString& text, const QString& pidfile) {
  Job job;
  std::atomic<pid_t> group{0};
  std::thread stopper([&] {
    // If the file never fills, the id becomes 0 and the job is cancelled even so, which keeps the
    // run from lasting its full ten minutes. Callers check for an id above 0 first.
    group = waitForFile(pidfile).toInt();
    job.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const ArchiveError::Kind kind = kindOf([&] { script(text, Run::Sink::capture(), &job); });
  // The thread uses `job`, `group` and `pidfile` by reference, so it must have ended before
  // `group` is read and before the locals go away.
  stopper.join();
  EXPECT_EQ(kind, ArchiveError::Kind::cancelled);
  // The tools below would run for ten minutes if Stop did not end them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  return group;
}

}  // namespace

TEST(RunJob, StopEndsToolAndItsChildren) {
  test::TempDir dir;
  const QString pidfile = dir.file("pid");
  // The id is written only after both sleeps have been started, so Stop comes while the children
  // exist. `wait` keeps the shell running until then.
  const pid_t group =
      stopWhileRunning(QStringLiteral("sleep 600 & sleep 600 & echo $$ > '%1'; wait").arg(pidfile), pidfile);
  ASSERT_GT(group, 0);
  EXPECT_EQ(liveMembers(group), 0);
}

TEST(RunJob, StopKillsToolThatIgnoresTerm) {
  test::TempDir dir;
  const QString pidfile = dir.file("pid");
  // An ignored signal stays ignored in the programs a shell starts, so SIGTERM ends neither the
  // shell nor its sleeps, and the loop has no end of its own.
  const pid_t group = stopWhileRunning(
      QStringLiteral("trap '' TERM; echo $$ > '%1'; while :; do sleep 1; done").arg(pidfile), pidfile);
  ASSERT_GT(group, 0);
  EXPECT_EQ(liveMembers(group), 0);
}

// ---- Processes a tool leaves behind ----------------------------------------

namespace {

// The process is there and has not ended (a zombie has).
bool alive(pid_t pid) {
  // No stat file means that the process has ended and been collected by its parent. Otherwise the
  // state is the letter two places after the last ')', as in "42 (sleep) S". A text without ')'
  // gives -1 and counts as not alive.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// The process ids a script printed, one word each.
std::vector<pid_t> idsIn(const QByteArray& text) {
  // Words that are not positive numbers are passed over, and so is the single empty word that
  // splitting an empty text gives.
  std::vector<pid_t> ids;
  for (const QByteArray& word : text.simplified().split(' '))
    if (word.toLongLong() > 0) ids.push_back(pid_t(word.toLongLong()));
  return ids;
}

// What a tool leaves running when it ends; the script then prints its
// process id ("$!", or the grandchild's) and the tool's ("$$") on lines of
// their own. Each holds the tool's standard output and error open.
const struct Leftover {
  const char* name;
  // Pasted directly before " echo $!", so it must end in & or ;. In the orphan's case the inner
  // shell prints the id itself; the outer one has started nothing in the background, so its $! is
  // an empty line that idsIn skips.
  const char* start;
} leftovers[] = {
    {"a child in its group", "sleep 600 &"},
    {"a child in a session of its own", "setsid sleep 600 &"},
    {"an orphan in a session of its own", "(setsid sleep 600 & echo $!);"},
    {"a child that ignores SIGTERM and SIGHUP, in a session of its own",
     "setsid sh -c 'trap \"\" TERM HUP; while :; do sleep 1; done' &"},
};

}  // namespace

TEST(RunLeftovers, TheRunEndsWithTheToolAndEndsWhatItLeft) {
  for (const Leftover& l : leftovers) {
    SCOPED_TRACE(l.name);
    const auto started = std::chrono::steady_clock::now();
    const Run::Output out =
        script(QStringLiteral("%1 echo $!; echo $$; exit 3").arg(QString::fromLatin1(l.start)));
    // The status is still the tool's own: ending the processes it left behind must not replace it.
    EXPECT_EQ(out.status, 3);
    // They would hold the pipes for ten minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    const std::vector<pid_t> ids = idsIn(out.out);
    // The leftover's id and the tool's. Without this check, a script that printed nothing would
    // pass the loop below unexamined.
    EXPECT_GE(ids.size(), 2u) << out.text().toStdString();
    for (pid_t id : ids) EXPECT_FALSE(alive(id)) << id;
  }
}

TEST(RunLeftovers, WhatTheToolWroteBeforeItEndedIsAllThere) {
  // More than the pipes hold, written while a process that left the
  // tool's session keeps them open.
  const Run::Output out =
      script(QStringLiteral("setsid sleep 600 & head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2"));
  EXPECT_EQ(out.status, 0);
  // As long as the sleep holds the pipes open, they never report end of file. The tool's own end
  // has to mark the end of the run, and what is still in the pipes must be read before they are
  // closed.
  EXPECT_EQ(out.out.size(), 3000000);
  EXPECT_EQ(out.err.size(), 200000);
}

TEST(RunLeftovers, StopAndNoProgressEndTheRunAndEverythingInIt) {
  // The tool runs on after starting what it leaves; Stop comes once all of
  // them have said who they are, and the no-progress rule without a word.
  const struct {
    const char* name;
    bool stop;
  } ends[] = {{"Stop", true}, {"no progress", false}};
  // RunLimits::set names no run or job, so the change reaches later runs too; the values found
  // here are put back after the loops.
  const RunLimits saved = RunLimits::current();
  for (const auto& end : ends) {
    for (const Leftover& l : leftovers) {
      SCOPED_TRACE(std::string(end.name) + ", " + l.name);
      RunLimits limits = saved;
      // With Stop, ten minutes keep the stall rule out of the way of the 60 second bound below.
      // Otherwise 800 ms of silence end the run, which begins once the script has printed its last
      // line.
      limits.stallTimeout = std::chrono::milliseconds(end.stop ? 600000 : 800);
      RunLimits::set(limits);
      Job job;
      QByteArray said;
      Run::Options options;
      // Collected here because a run that throws returns no Output. A chunk may end in the middle
      // of a line, so the search covers everything gathered so far. "ready" is printed last, which
      // means that the ids are already in `said` when the job is cancelled.
      options.onOutput = [&](const char* data, qsizetype size) {
        said.append(data, size);
        if (end.stop && said.contains("ready\n")) job.cancel();
      };
      const auto started = std::chrono::steady_clock::now();
      std::optional<ArchiveError> error;
      try {
        // exec puts sleep in the shell's place under the same process id, so the $$ printed before
        // is still the id of the running tool.
        script(QStringLiteral("%1 echo $!; echo $$; echo ready; exec sleep 600")
                   .arg(QString::fromLatin1(l.start)),
               Run::Sink::capture(), &job, options);
      } catch (const ArchiveError& e) {
        error = e;
      }
      ASSERT_TRUE(error);
      if (end.stop) {
        EXPECT_EQ(error->kind(), ArchiveError::Kind::cancelled);
      } else {
        EXPECT_EQ(error->description(), QStringLiteral("sh stopped making progress."));
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
      const std::vector<pid_t> ids = idsIn(said.replace("ready", ""));
      EXPECT_GE(ids.size(), 2u) << said.toStdString();
      for (pid_t id : ids) EXPECT_FALSE(alive(id)) << id;
    }
  }
  RunLimits::set(saved);
}

// ---- Tool lookup ------------------------------------------------------------

namespace {

// An empty script is enough, as the lookup tests never run it; the execute bit is what they vary.
QString makeTool(const QString& path, bool executable = true) {
  test::writeFile(path, "#!/bin/sh\nexit 0\n");
  ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
  return path;
}

}  // namespace

TEST(RunFindTool, CustomPathCountsOnlyAsExecutableFile) {
  test::TempDir dir;
  // The folders lie in a fresh temporary one, so tools installed on the machine cannot be found.
  // usr-local-bin is never created here and the search has to pass over it.
  Run::ToolPlaces places{dir.file("helpers"), {dir.file("usr-local-bin"), dir.file("usr-bin")}};
  makeTool(dir.file("usr-bin/7zz"));
  makeTool(dir.file("custom/7zz"));
  makeTool(dir.file("custom/plain"), false);
  QDir().mkpath(dir.file("custom/folder"));
  ::symlink(QFile::encodeName(dir.file("custom/7zz")).constData(),
            QFile::encodeName(dir.file("custom/link")).constData());
  const QStringList names = {"7zz", "7z"};
  EXPECT_EQ(Run::findTool(names, dir.file("custom/7zz"), false, places), dir.file("custom/7zz"));
  // The link is returned as the user gave it, not resolved to its target.
  EXPECT_EQ(Run::findTool(names, dir.file("custom/link"), false, places), dir.file("custom/link"));
  // A folder, a file without the execute bit, a missing path and a null string all lead to the
  // normal search instead of an error.
  for (const QString& skipped :
       {dir.file("custom/folder"), dir.file("custom/plain"), dir.file("custom/none"), QString()}) {
    SCOPED_TRACE(skipped.toStdString());
    EXPECT_EQ(Run::findTool(names, skipped, false, places), dir.file("usr-bin/7zz"));
  }
  EXPECT_EQ(Run::findTool(names, std::nullopt, false, places), dir.file("usr-bin/7zz"));
}

TEST(RunFindTool, HelpersFolderComesFirstWhenAsked) {
  test::TempDir dir;
  Run::ToolPlaces places{dir.file("helpers"), {dir.file("usr-local-bin"), dir.file("usr-bin")}};
  makeTool(dir.file("helpers/7zz"));
  makeTool(dir.file("usr-local-bin/7zz"));
  EXPECT_EQ(Run::findTool({"7zz"}, std::nullopt, true, places), dir.file("helpers/7zz"));
  EXPECT_EQ(Run::findTool({"7zz"}, std::nullopt, false, places), dir.file("usr-local-bin/7zz"));
}

TEST(RunFindTool, FoldersOutsideNamesInside) {
  test::TempDir dir;
  Run::ToolPlaces places{dir.file("helpers"),
                         {dir.file("first"), dir.file("usr-local-bin"), dir.file("usr-bin")}};
  makeTool(dir.file("first/7z"));
  makeTool(dir.file("usr-local-bin/7zz"));
  makeTool(dir.file("usr-bin/7zz"));
  makeTool(dir.file("usr-bin/7z"));
  // Folders are the outer loop and names the inner one: first/7zz is missing but first/7z exists,
  // so it wins over usr-local-bin/7zz although 7zz is the preferred name. The helpers folder is
  // asked for but does not exist.
  EXPECT_EQ(Run::findTool({"7zz", "7z"}, std::nullopt, true, places), dir.file("first/7z"));
  QFile::remove(dir.file("first/7z"));
  EXPECT_EQ(Run::findTool({"7zz", "7z"}, std::nullopt, true, places), dir.file("usr-local-bin/7zz"));
  // A file with the preferred name in the first folder is still passed over if it cannot be
  // executed.
  makeTool(dir.file("first/7zz"), false);
  EXPECT_EQ(Run::findTool({"7zz", "7z"}, std::nullopt, true, places), dir.file("usr-local-bin/7zz"));
}

TEST(RunFindTool, PathIsNeverConsulted) {
  test::TempDir dir;
  makeTool(dir.file("on-path/only-here"));
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(dir.file("on-path")) + ":" + oldPath);
  const auto found =
      Run::findTool({"only-here"}, std::nullopt, true, {dir.file("helpers"), {dir.file("usr-bin")}});
  // The same question with the real standard places, which relies on no tool called only-here
  // being installed there. PATH is restored before the checks.
  const auto standard = Run::findTool({"only-here"}, std::nullopt, true);
  qputenv("PATH", oldPath);
  EXPECT_EQ(found, std::nullopt);
  EXPECT_EQ(standard, std::nullopt);
}

TEST(RunFindTool, StandardPlacesAreBesideExecutableAndHome) {
  const Run::ToolPlaces places = Run::standardToolPlaces();
  EXPECT_EQ(places.helpersFolder, QFileInfo(QFile::symLinkTarget("/proc/self/exe")).path() + "/helpers");
  // last() must not be called on an empty list, so the test stops here if there are no folders.
  ASSERT_FALSE(places.folders.isEmpty());
  // /usr/bin comes last, so a copy the user or administrator installed in an earlier folder is
  // preferred to the system's.
  EXPECT_EQ(places.folders.last(), "/usr/bin");
  EXPECT_TRUE(places.folders.contains(QDir::homePath() + "/.local/bin"));
  EXPECT_LT(places.folders.indexOf("/usr/local/bin"), places.folders.indexOf("/usr/bin"));
}
