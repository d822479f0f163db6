// Making or changing an archive on a disk that fills up while it is written:
// the work ends with the disk-full text, the writer's helper does not crash,
// the archive that was there is kept as it was and nothing else is left. A
// write that fails for another reason part way (the file-size limit) ends
// the same way, told as what it is.
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>

#include "SessionTestSupport.h"
#include "SmallVolume.h"
#include "model/FileSystemError.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"

namespace tarnwell::test {
namespace {

constexpr qsizetype fileBytes = qsizetype(8) << 20;

QByteArray noise(qsizetype size) {
  QFile random("/dev/urandom");
  EXPECT_TRUE(random.open(QIODevice::ReadOnly));
  return random.read(size);
}

QStringList itemsIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                                QDir::Name);
}

struct Case {
  const char* name;
  ArchiveFormat format;
  EngineID writer;
  const char* extension;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const Case cases[] = {
    {"ZipByLibarchive", ArchiveFormat::zip, EngineID::libarchive, "zip"},
    {"TgzByLibarchive", ArchiveFormat::tgz, EngineID::libarchive, "tar.gz"},
    {"TxzByLibarchive", ArchiveFormat::txz, EngineID::libarchive, "tar.xz"},
    {"Tbz2ByLibarchive", ArchiveFormat::tbz2, EngineID::libarchive, "tar.bz2"},
    {"SevenZipBy7zz", ArchiveFormat::sevenZip, EngineID::sevenZip, "7z"},
    {"SevenZipByLibarchive", ArchiveFormat::sevenZip, EngineID::libarchive, "7z"},
};

// What a failed write must leave: an error of the expected words, and the
// old archive as it was with nothing beside it.
struct Outcome {
  QString text;
  bool diskSpace = false;
};

Outcome failureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ArchiveError& e) {
    return {e.description(), e.kind() == ArchiveError::Kind::diskSpace};
  } catch (const FileSystemError& e) {
    return {e.description(), false};
  }
  return {QStringLiteral("(it did not fail)"), false};
}

class WritingOntoAFullDisk : public SessionTest, public ::testing::WithParamInterface<Case> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    Prefs::shared().setMinFreeDiskGB(0);
    // Compressed all the same, only faster.
    Prefs::shared().setLevel(1);
    // Three files that do not compress: the archive is larger than they are.
    for (int i = 1; i <= 3; ++i) writeFile(dir.file(QStringLiteral("in/file%1.bin").arg(i)), noise(fileBytes));
    writeFile(dir.file("old/small.txt"), "the archive that was there");
  }
  QStringList inputs() const {
    return {dir.file("in/file1.bin"), dir.file("in/file2.bin"), dir.file("in/file3.bin")};
  }
  // An archive at `path` made by bsdtar, as the user had it.
  void makeOld(const QString& path) {
    runOK("/usr/bin/bsdtar", {"-a", "-cf", path, "small.txt"}, dir.file("old"));
  }
  bool skipWithoutWriter() {
    if (!have(GetParam().writer)) return true;
    return !QFile::exists("/usr/bin/bsdtar");
  }

  TempDir dir;
  Job job;
};

// Fills the volume at `folder` (a file named "filler") until no more than
// `room` bytes are free, as another program writing there would.
void fillUpTo(const QString& folder, qint64 room) {
  struct statvfs st {};
  ASSERT_EQ(::statvfs(QFile::encodeName(folder).constData(), &st), 0);
  const qint64 free = qint64(st.f_bavail) * qint64(st.f_frsize);
  QFile filler(folder + "/filler");
  ASSERT_TRUE(filler.open(QIODevice::Append));
  const QByteArray chunk(1 << 20, 'f');
  for (qint64 left = (free - room) / 4096 * 4096; left > 0;) {
    const qint64 n = std::min<qint64>(left, chunk.size());
    ASSERT_EQ(filler.write(chunk.constData(), n), n);
    left -= n;
  }
}

TEST_P(WritingOntoAFullDisk, EndsWithTheDiskFullTextAndKeepsTheOldArchive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small volume that fills up";
  if (skipWithoutWriter()) GTEST_SKIP() << GetParam().writer.rawValue().toStdString() << " or bsdtar is missing";
  const Case& c = GetParam();
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "changing an archive" : "making one over an archive of that name");
    const QString folder = dir.file(change ? "change" : "make");
    // Room for the inputs when the work begins; once it writes, another
    // program leaves a few MiB, less than the archive needs.
    SmallVolume volume(folder, "size=40m,mode=0755");
    if (!volume.mounted()) GTEST_SKIP() << "tmpfs could not be mounted here: " << std::strerror(errno);
    ForwardingEngine writer(realEngine(c.writer));
    writer.beforeWrite = [&] { fillUpTo(folder, qint64(6) << 20); };
    Engines::EngineList engines = Engines::all();
    std::replace(engines.begin(), engines.end(), &realEngine(c.writer), static_cast<Engine*>(&writer));
    Prefs::shared().setWriters({{c.format.rawValue(), c.writer.rawValue()}});

    const QString archive = folder + "/old." + c.extension;
    makeOld(archive);
    const QByteArray before = readFile(archive);
    ASSERT_FALSE(before.isEmpty());
    const Outcome outcome = failureOf([&] {
      if (change) {
        ArchiveSession s(archive, std::nullopt, engines);
        s.load(job);
        s.apply({EditOp::add(inputs(), {})}, job);
      } else {
        createArchive(archive, c.format, inputs(), &writer, Engines::createOptionsFromPrefs(), job, engines);
      }
    });
    EXPECT_GE(writer.createCalls + writer.editCalls, 1);
    EXPECT_TRUE(outcome.diskSpace) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.startsWith("The disk is full")) << outcome.text.toStdString();
    EXPECT_EQ(readFile(archive), before);
    EXPECT_EQ(itemsIn(folder), (QStringList{"filler", "old." + QString(c.extension)}));
  }
}

// The file-size limit of the writing process, for as long as the object
// lives: a write past it fails with EFBIG (SIGXFSZ ignored, as the helper
// ignores it) and the limit is inherited by the programs started meanwhile.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &signal_);
    struct rlimit limited = before_;
    limited.rlim_cur = std::min(bytes, before_.rlim_max);
    set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &signal_, nullptr);
  }
  bool set() const { return set_; }

private:
  struct rlimit before_ {};
  struct sigaction signal_ {};
  bool set_ = false;
};

// Works without root: the writes fail part way for the limit, not for a
// full disk, and are told so ("File too large"), without a crash of the
// helper.
TEST_P(WritingOntoAFullDisk, AWriteThatFailsPartWayEndsCleanlyWithoutACrash) {
  if (skipWithoutWriter()) GTEST_SKIP() << GetParam().writer.rawValue().toStdString() << " or bsdtar is missing";
  const Case& c = GetParam();
  // 7-Zip's 7zz is ended by the limit's signal, which it does not ignore:
  // that is its own way of failing, not this one.
  if (c.writer == EngineID::sevenZip) GTEST_SKIP() << "7zz does not ignore SIGXFSZ";
  Engine& writer = realEngine(c.writer);
  const QString folder = dir.file("out");
  QDir().mkpath(folder);
  const QString archive = folder + "/old." + c.extension;
  makeOld(archive);
  const QByteArray before = readFile(archive);
  Outcome outcome;
  {
    FileSizeLimit limit(rlim_t(2) << 20);
    if (!limit.set()) GTEST_SKIP() << "the file-size limit could not be set: " << std::strerror(errno);
    outcome = failureOf([&] {
      createArchive(archive, c.format, inputs(), &writer, Engines::createOptionsFromPrefs(), job);
    });
  }
  // Told as the file system's reason; lbzip2, which this process starts
  // with the signals at their defaults, is ended by the limit's signal.
  EXPECT_TRUE(outcome.text.contains("File too large") ||
              outcome.text.contains(QStringLiteral("signal %1").arg(SIGXFSZ)))
      << outcome.text.toStdString();
  EXPECT_FALSE(outcome.text.contains("ended before it answered")) << outcome.text.toStdString();
  EXPECT_EQ(readFile(archive), before);
  EXPECT_EQ(itemsIn(folder), QStringList{"old." + QString(c.extension)});
}

INSTANTIATE_TEST_SUITE_P(Writers, WritingOntoAFullDisk, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwell::test
