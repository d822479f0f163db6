// What a run writes among the user's files lives in a hidden folder of its
// own, which the next run in that folder sweeps: the program killed in the
// middle of a change (its writer's temporary files and all), of an Extract
// All or of the making of an archive leaves nothing there for good, and a
// writer killed in the middle of a change leaves nothing at all.
//
// The program is a stand-in (session-run) doing what the program does; at
// the moment its writer's file shows, everything it runs is held still, then
// it is killed (kill -9) or its writer is.
#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <functional>

#include "FixtureMakers.h"
#include "FolderWatch.h"
#include "ProcessTree.h"
#include "SessionTestSupport.h"
#include "model/WorkFolders.h"

namespace tarnwell::test {
namespace {

QStringList namesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

QStringList hiddenIn(const QString& folder) {
  return namesIn(folder).filter(QRegularExpression("^\\.tarnwell-"));
}

// Bytes that no compressor makes smaller, so that writing them takes the
// writer a while.
void writeRandomFile(const QString& path, qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  writeFile(path, bytes);
}

QString tool(const char* name) {
  return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

enum class Killed { program, writer };

// The archive a run starts from, made with the real tools: a 7z, ZIP or
// RAR of a small file (work/a.*), a tar.bz2 of the big file with a tgz of
// the small one (work/big.tbz2, work/small.tgz), or none.
enum class Fixture { a7z, aZip, aRar, tbz2, none };

struct KilledRun {
  const char* name;
  // The stand-in's arguments for the run that is killed and for the next
  // one, with {dir} for the test's folder.
  QStringList killedRun;
  QStringList nextRun;
  // The folder it writes in, below {dir}.
  QString folder;
  // The writer's file whose showing in our hidden folder there means: the
  // writer is at work.
  std::function<bool(const QString& name)> writerFile;
  Killed killed;
  // The program killed, or only its writer (by its program name).
  QByteArray writer;
  // What the folder holds after the next run (or, when the writer was
  // killed, at once).
  QStringList after;
  Fixture fixture;
  // The tools the fixtures and the run need.
  QStringList tools;
};

void PrintTo(const KilledRun& run, std::ostream* os) {
  *os << run.name;
}

bool endsTmp(const QString& name) {
  return name.endsWith(".tmp");
}
bool isZipTemp(const QString& name) {
  return name.startsWith("zi") && !name.contains('.');
}
bool isRarTemp(const QString& name) {
  return name.startsWith("__rar_") && name.endsWith(".rartemp");
}
bool anyFile(const QString&) {
  return true;
}

using NameTest = std::function<bool(const QString&)>;

// A change of work/ARCHIVE that adds the big file, killed, then one that
// adds a small file.
KilledRun changeKilled(const char* name, const QString& archive, const QString& writer, NameTest writerFile,
                       Killed killed, const QByteArray& writerName, Fixture fixture,
                       const QStringList& tools) {
  const QString path = "{dir}/work/" + archive;
  return {
      name,
      {"change", path, "{dir}/in/big.bin", writer},
      killed == Killed::program ? QStringList{"change", path, "{dir}/in/more.txt", writer} : QStringList{},
      "work",
      writerFile,
      killed,
      writerName,
      {archive},
      fixture,
      tools};
}

// A new out/big.EXT of the big file, killed, then a new out/small.EXT.
KilledRun makingKilled(const char* name, const QString& extension, const QString& writer,
                       const QStringList& tools) {
  return {name,
          {"make", "{dir}/out/big." + extension, "{dir}/in/big.bin", writer},
          {"make", "{dir}/out/small." + extension, "{dir}/in/more.txt", writer},
          "out",
          anyFile,
          Killed::program,
          {},
          {"small." + extension},
          Fixture::none,
          tools};
}

const KilledRun kRuns[] = {
    changeKilled("ChangeWith7zz", "a.7z", "7zz", endsTmp, Killed::program, {}, Fixture::a7z, {"7zz"}),
    changeKilled("ChangeWithInfoZip", "a.zip", "infozip", isZipTemp, Killed::program, {}, Fixture::aZip,
                 {"zip"}),
    changeKilled("ChangeWithRar", "a.rar", "rar", isRarTemp, Killed::program, {}, Fixture::aRar,
                 {"rar", "unrar"}),
    // Extract All of a big tar.bz2 killed, then of a small tgz (one file,
    // unpacked straight into the folder).
    {"ExtractAll",
     {"extract", "{dir}/work/big.tbz2", "{dir}/dest"},
     {"extract", "{dir}/work/small.tgz", "{dir}/dest"},
     "dest",
     anyFile,
     Killed::program,
     {},
     {"small.txt"},
     Fixture::tbz2,
     {"lbzip2"}},
    makingKilled("NewTgz", "tgz", "libarchive", {}),
    makingKilled("New7zWith7zz", "7z", "7zz", {"7zz"}),
    makingKilled("NewZipWithInfoZip", "zip", "infozip", {"zip"}),
    changeKilled("7zzKilledInAChange", "a.7z", "7zz", endsTmp, Killed::writer, "7zz", Fixture::a7z, {"7zz"}),
    changeKilled("ZipKilledInAChange", "a.zip", "infozip", isZipTemp, Killed::writer, "zip", Fixture::aZip,
                 {"zip"}),
    changeKilled("RarKilledInAChange", "a.rar", "rar", isRarTemp, Killed::writer, "rar", Fixture::aRar,
                 {"rar", "unrar"}),
};

class KilledRuns : public SessionTest, public ::testing::WithParamInterface<KilledRun> {
protected:
  // The stand-in, with a home and settings of its own and the test's
  // temporary folder.
  void start(QProcess& process, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = dir_.file("home");
    for (const char* sub : {"config", "data", "cache", "state"}) QDir().mkpath(home + "/" + sub);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_STATE_HOME", home + "/state");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList filled;
    for (const QString& arg : args) filled << QString(arg).replace("{dir}", dir_.path());
    process.start(SESSION_RUN, filled);
    ASSERT_TRUE(process.waitForStarted(60000)) << process.errorString().toStdString();
  }

  QString finish(QProcess& process) {
    process.waitForFinished(600000);
    return QString::fromUtf8(process.readAll()).trimmed();
  }

  bool makeFixtures() {
    const QString in = dir_.file("in");
    writeRandomFile(in + "/big.bin", 48 << 20);
    writeFile(in + "/small.txt", "a small file\n");
    writeFile(in + "/more.txt", "one more\n");
    QDir().mkpath(dir_.file("work"));
    QDir().mkpath(dir_.file("dest"));
    QDir().mkpath(dir_.file("out"));
    const QString work = dir_.file("work");
    switch (GetParam().fixture) {
      case Fixture::a7z:
        return runMaker(tool("7zz"), {"a", "-t7z", "-bd", work + "/a.7z", "small.txt"}, in);
      case Fixture::aZip:
        return runMaker(tool("zip"), {"-q", work + "/a.zip", "small.txt"}, in);
      case Fixture::aRar:
        return runMaker(tool("rar"), {"a", "-idq", work + "/a.rar", "small.txt"}, in);
      case Fixture::tbz2:
        return runMaker(tool("bsdtar"), {"-cf", work + "/big.tar", "big.bin"}, in) &&
               runMaker(tool("lbzip2"), {"-n", "4", work + "/big.tar"}, work) &&
               QFile::rename(work + "/big.tar.bz2", work + "/big.tbz2") &&
               runMaker(tool("bsdtar"), {"-czf", work + "/small.tgz", "small.txt"}, in);
      case Fixture::none:
        break;
    }
    return true;
  }

  TempDir dir_;
};

TEST_P(KilledRuns, LeaveNothingInTheFolderOnceTheNextRunThereIsDone) {
  const KilledRun& run = GetParam();
  for (const QString& name : run.tools)
    if (tool(name.toLatin1().constData()).isEmpty())
      GTEST_SKIP() << name.toStdString() << " is not installed";
  ASSERT_TRUE(makeFixtures());
  const QString folder = dir_.file(run.folder);
  const QString archive = QString(run.killedRun[1]).replace("{dir}", dir_.path());
  const QByteArray original = QFileInfo(archive).isFile() ? readFile(archive) : QByteArray();

  QProcess program;
  start(program, run.killedRun);
  // The writer's file in our hidden folder there, and nowhere else.
  const auto writerFiles = [&] {
    QStringList found;
    for (const QString& hidden : hiddenIn(folder))
      if (QFileInfo(folder + "/" + hidden).isDir())
        found += filesBelow(folder + "/" + hidden, run.writerFile);
    return found;
  };
  // At work: a MiB of its file written (of the 48 MiB it has to write).
  const auto atWork = [&] {
    for (const QString& file : writerFiles())
      if (QFileInfo(file).size() >= (1 << 20)) return true;
    return false;
  };
  const pid_t pid = pid_t(program.processId());
  ASSERT_TRUE(waitBelow(folder, [&] { return atWork() || hasEnded(pid); }));
  {
    HeldProcesses running(pid);
    ASSERT_TRUE(atWork()) << "the run ended before its writer was at work: "
                          << QString::fromUtf8(program.readAll()).toStdString();
    if (run.killed == Killed::program) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      finish(program);
      // Nothing of it runs any more: whatever it leaves is left for good.
      ASSERT_TRUE(running.waitForEnd());
      const QStringList left = hiddenIn(folder);
      EXPECT_FALSE(left.isEmpty());
      qint64 bytes = 0;
      for (const QString& name : left) bytes += sizeOnDisk(folder + "/" + name);
      RecordProperty("left_by_the_killed_run",
                     (left.join(" ") + ": " + QString::number(bytes) + " bytes").toStdString());
    } else {
      ASSERT_TRUE(std::count(running.names().begin(), running.names().end(), run.writer) > 0)
          << "no " << run.writer.toStdString() << " among what the run had running";
      running.kill(run.writer);
      running.resume();
      const QString said = finish(program);
      EXPECT_TRUE(said.startsWith("failed: ")) << said.toStdString();
      ASSERT_TRUE(running.waitForEnd());
    }
  }

  if (!run.nextRun.isEmpty()) {
    QProcess next;
    start(next, run.nextRun);
    EXPECT_EQ(finish(next), "done");
  }
  EXPECT_EQ(namesIn(folder), run.after);
  if (run.killed == Killed::writer) EXPECT_EQ(readFile(archive), original) << "the archive was changed";
}

INSTANTIATE_TEST_SUITE_P(Runs, KilledRuns, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<KilledRun>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwell::test
