// Archives made to hang, exhaust or crash their readers, opened and unpacked
// through a session with every reader there is: each run ends in time, with
// an error or with only what the archive really holds; no process of the
// run goes above its memory ceiling; nothing lands outside the destination
// and no work folder is left. A reader that a ceiling stopped or that
// crashed counts as failed, and the next one is tried.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BadArchives.h"
#include "SessionTestSupport.h"
#include "TarBuilder.h"
#include "ZipBuilder.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "engines/libarchive/LibArchiveWire.h"
#include "model/FileSystemError.h"
#include "model/Prefs.h"
#include "model/RunLimits.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 ceiling = qint64(1) << 30;

// Watches the processes this test program starts, every 20 ms: the
// largest data size any of them had, and whether each ran under the ceiling.
class ChildWatch {
public:
  // `most`: the data ceiling each child must run under; every child's must
  // be exactly `ceiling` unless given.
  explicit ChildWatch(std::optional<qint64> most = std::nullopt) : most_(most), thread_([this] { watch(); }) {}
  ~ChildWatch() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  qint64 largestData() const { return largest_; }
  int unlimited() const { return unlimited_; }

private:
  void watch() {
    std::unique_lock guard(lock_);
    while (!done_) {
      guard.unlock();
      look();
      guard.lock();
      wake_.wait_for(guard, std::chrono::milliseconds(20));
    }
  }
  // When the process began (field 22 of /proc/PID/stat), which tells a
  // process from a later one given the same id; empty when it is gone.
  static QByteArray startTime(long pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields[19] : QByteArray();
  }
  void look() {
    DIR* proc = ::opendir("/proc");
    while (const dirent* item = proc ? ::readdir(proc) : nullptr) {
      const long pid = std::atol(item->d_name);
      if (pid <= 0) continue;
      // What is read below counts only when the id still names the same
      // process afterwards: ids are handed out again, to other users'
      // processes too.
      const QByteArray began = startTime(pid);
      if (began.isEmpty()) continue;
      QFile status(QStringLiteral("/proc/%1/status").arg(pid));
      if (!status.open(QIODevice::ReadOnly)) continue;
      const QByteArray text = status.readAll();
      if (!test::startedHere(pid)) continue;
      // A child that has not yet run its program is still a copy of this
      // process and sets its ceiling just before it does.
      if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) ==
          QFile::symLinkTarget("/proc/self/exe"))
        continue;
      const qsizetype at = text.indexOf("\nVmData:");
      if (at < 0) continue;  // gone already
      const qint64 data =
          text.mid(at + 8, text.indexOf('\n', at + 1) - at - 8).trimmed().split(' ').front().toLongLong() *
          1024;
      QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
      if (!limits.open(QIODevice::ReadOnly)) continue;
      const QByteArray table = limits.readAll();
      if (startTime(pid) != began) continue;
      largest_ = std::max(largest_.load(), data);
      if (most_) {
        const qsizetype line = table.indexOf("Max data size");
        const QByteArray soft =
            line < 0 ? QByteArray() : table.mid(line + 13, table.indexOf('\n', line) - line - 13).simplified();
        bool number = false;
        const qint64 limit = soft.split(' ').front().toLongLong(&number);
        if (!number || limit > *most_) ++unlimited_;
        continue;
      }
      const QByteArray expected = "Max data size             " + QByteArray::number(ceiling);
      if (!table.contains(expected)) ++unlimited_;
    }
    if (proc) ::closedir(proc);
  }

  const std::optional<qint64> most_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<qint64> largest_{0};
  std::atomic<int> unlimited_{0};
  std::thread thread_;
};

// Stops the job when a run goes on past a minute.
class Deadline {
public:
  explicit Deadline(Job& job, std::chrono::seconds bound = std::chrono::seconds(60))
      : thread_([this, &job, bound] {
          std::unique_lock guard(lock_);
          if (!wake_.wait_for(guard, bound, [this] { return done_; })) {
            passed_ = true;
            job.cancel();
          }
        }) {}
  ~Deadline() { finish(); }
  void finish() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool passed() const { return passed_; }

private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> passed_{false};
  std::thread thread_;
};

// Runs under a memory ceiling of `memoryBytes` and three seconds without
// progress; the limits before come back afterwards.
class UnderRunLimits : public SessionTest {
protected:
  explicit UnderRunLimits(qint64 memoryBytes) : memoryBytes_(memoryBytes) {}
  void SetUp() override {
    SessionTest::SetUp();
    saved_ = RunLimits::current();
    RunLimits limits;
    limits.memoryBytes = memoryBytes_;
    limits.stallTimeout = std::chrono::seconds(3);
    RunLimits::set(limits);
  }
  void TearDown() override {
    RunLimits::set(saved_);
    SessionTest::TearDown();
  }

private:
  qint64 memoryBytes_;
  RunLimits saved_;
};

// Small enough to be reached soon, large enough for every honest reading
// here; the time without progress shortened likewise.
class Ceilings : public UnderRunLimits {
protected:
  Ceilings() : UnderRunLimits(ceiling) {}
};

// A free-space setting under which the disk of `path` has room for about
// half of `bytes`: `bytes` do not fit, small files do. The other programs
// on the machine free and take hundreds of megabytes within seconds, so
// the room is wide on both sides: a setting that left less than a gigabyte
// over would let `bytes` through whenever another program freed that much
// between this reading of the free space and the unpacking's own.
int minFreeLeavingHalfOf(const QString& path, qint64 bytes) {
  const std::optional<qint64> free = freeBytes(path);
  if (!free) return 0;
  const qint64 room = bytes / 2;
  return int(std::max<qint64>(0, (*free - room + (qint64(1) << 30) - 1) >> 30));
}

struct Input {
  const char* name;
  const char* file;
  std::function<void(const QString& path)> make;
};

std::vector<Input> inputs() {
  return {
      {"GzipQuine", "quine.gz", [](const QString& path) { writeFile(path, BadArchives::gzipQuine()); }},
      {"ZeroBomb", "zeros.zip", [](const QString& path) { BadArchives::writeZeroBomb(path, 10LL << 30); }},
      {"SevenZipClaimingTwoBillionFiles", "many.7z",
       [](const QString& path) { writeFile(path, BadArchives::sevenZipClaiming(1ULL << 31)); }},
      {"XarLinkingAFileTwice", "loop.xar",
       [](const QString& path) { writeFile(path, BadArchives::xarLinkingTwice()); }},
      {"ZipClaimingFourBillionEntries", "claims.zip",
       [](const QString& path) { writeFile(path, BadArchives::zipClaiming(1ULL << 32)); }},
      {"TarDeclaringAnExbibyteFile", "huge.tar",
       [](const QString& path) { writeFile(path, BadArchives::tarDeclaring(1LL << 60)); }},
      {"CpioWithATwoGigabyteName", "name.cpio",
       [](const QString& path) { writeFile(path, BadArchives::cpioNameLength(0x80000000u)); }},
  };
}

void PrintTo(const Input& input, std::ostream* os) {
  *os << input.name;
}

class HostileInput : public Ceilings, public ::testing::WithParamInterface<Input> {};

TEST_P(HostileInput, EndsInTimeUnderTheCeilingsAndLeavesNothingBehind) {
  TempDir base;
  QDir().mkpath(base.file("dest"));
  const QString archive = base.file(GetParam().file);
  GetParam().make(archive);
  // A free-space setting that leaves the disk too small for 10 GB.
  Prefs::shared().setMinFreeDiskGB(minFreeLeavingHalfOf(base.path(), 10LL << 30));
  const QStringList before =
      QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  const QString root = tempRoot();
  const QStringList workBefore = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

  Job job;
  std::optional<QString> failure;
  {
    ChildWatch children;
    Deadline deadline(job);
    try {
      ArchiveSession s(archive);
      s.load(job);
      s.extract(std::nullopt, base.file("dest"), job);
      s.close();
    } catch (const ArchiveError& e) {
      failure = e.description();
    } catch (const FileSystemError& e) {
      failure = e.description();
    }
    deadline.finish();
    EXPECT_FALSE(deadline.passed()) << "the run went on for more than a minute";
    EXPECT_EQ(children.unlimited(), 0) << "a process ran without the memory ceiling";
    EXPECT_LE(children.largestData(), ceiling);
  }
  if (failure) {
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_EQ(itemsBelow(base.file("dest")), QStringList{});
  } else {
    // A reader that read it sensibly: only what the archive holds.
    for (const QString& item : itemsBelow(base.file("dest")))
      EXPECT_TRUE(QStringList({"a.txt", "b.txt", "qaa"}).contains(item)) << item.toStdString();
  }
  EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), workBefore);
}

// The fixtures are what they claim to be.
TEST(BadArchiveFixtures, TheQuineInflatesToItself) {
  const QByteArray quine = BadArchives::gzipQuine();
  ASSERT_FALSE(quine.isEmpty());
  EXPECT_LT(quine.size(), 400);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  QByteArray out(4096, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(quine.constData()));
  z.avail_in = uInt(quine.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  // The whole member, its trailer's checksum and length checked.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.truncate(qsizetype(z.total_out));
  inflateEnd(&z);
  EXPECT_EQ(out, quine);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInput, ::testing::ValuesIn(inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ceilings, TheZeroBombIsRefusedByTheFreeSpaceCheck) {
  TempDir base;
  QDir().mkpath(base.file("dest"));
  const qint64 declared = BadArchives::writeZeroBomb(base.file("zeros.zip"), 10LL << 30);
  EXPECT_LT(QFileInfo(base.file("zeros.zip")).size(), 12LL << 20);
  ASSERT_TRUE(freeBytes(base.path()).has_value());
  Prefs::shared().setMinFreeDiskGB(minFreeLeavingHalfOf(base.path(), declared));
  Job job;
  ArchiveSession s(base.file("zeros.zip"));
  s.load(job);
  ASSERT_EQ(s.index()->all().size(), 1u);
  EXPECT_EQ(s.index()->all().front().size, std::optional<qint64>(declared));
  try {
    s.extract(std::nullopt, base.file("dest"), job);
    ADD_FAILURE() << "10 GB were unpacked";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::diskSpace);
  }
  EXPECT_EQ(itemsBelow(base.file("dest")), QStringList{});
}

TEST_F(Ceilings, ReadersThatACeilingStoppedAreFailuresAndTheLastOneIsNamed) {
  // libarchive and bsdtar both loop on this table of contents.
  TempDir base;
  writeFile(base.file("loop.xar"), BadArchives::xarLinkingTwice());
  Prefs::shared().setReaders({{QStringLiteral("xar"), QStringLiteral("libarchive")}});
  ForwardingEngine libarchive(realEngine(EngineID::libarchive));
  ForwardingEngine bsdtar(realEngine(EngineID::bsdtar));
  Job job;
  ArchiveSession s(base.file("loop.xar"), std::nullopt, Engines::EngineList{&libarchive, &bsdtar});
  try {
    s.load(job);
    ADD_FAILURE() << "the archive was listed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
    // Why, then what each reader met.
    EXPECT_EQ(e.description(), QStringLiteral("The archive is damaged, or made to exhaust the programs that read "
                                              "it. libarchive stopped making progress. bsdtar stopped making "
                                              "progress."));
  }
  EXPECT_EQ(libarchive.listCalls, 1);
  EXPECT_EQ(bsdtar.listCalls, 1);
}

TEST_F(Ceilings, AHelperThatCrashesHandsTheArchiveToTheNextReader) {
  SKIP_WITHOUT(EngineID::sevenZip);
  TempDir base;
  writeFile(base.file("in/a.txt"), "hello");
  runOK(QStringLiteral("/usr/bin/bsdtar"),
        {QStringLiteral("-cf"), base.file("a.tar"), QStringLiteral("a.txt")}, base.file("in"));
  runOK(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-q"), base.file("a.zip"), QStringLiteral("a.txt")},
        base.file("in"));
  const QString crashing = base.file("crashing-helper");
  writeFile(crashing, "#!/bin/sh\nkill -SEGV $$\n");
  ::chmod(QFile::encodeName(crashing).constData(), 0755);
  LibArchiveEngine libarchive(ToolInfo{}, crashing);
  // The listing of a TAR goes to the next reader; a ZIP's comes from its
  // directory without the helper, and its unpacking goes to the next reader.
  const struct {
    const char* archive;
    EngineID lister;
  } cases[] = {{"a.tar", EngineID::sevenZip}, {"a.zip", EngineID::libarchive}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    Job job;
    ArchiveSession s(base.file(c.archive), std::nullopt,
                     Engines::EngineList{&libarchive, &realEngine(EngineID::sevenZip)});
    s.load(job);
    ASSERT_NE(s.listedBy(), nullptr);
    EXPECT_EQ(s.listedBy()->id(), c.lister);
    ASSERT_EQ(s.index()->all().size(), 1u);
    const QString dest = base.file(QStringLiteral("dest-") + c.archive);
    QDir().mkpath(dest);
    s.extract(std::nullopt, dest, job);
    EXPECT_EQ(readFile(dest + "/a.txt"), QByteArray("hello"));
  }
}

// Whether this program has a child process now.
bool hasChild() {
  DIR* proc = ::opendir("/proc");
  bool found = false;
  while (const dirent* item = proc && !found ? ::readdir(proc) : nullptr) {
    const long pid = std::atol(item->d_name);
    if (pid > 0 && test::startedHere(pid)) found = true;
  }
  if (proc) ::closedir(proc);
  return found;
}

TEST_F(Ceilings, StopEndsAHelperThatHangsAndItsWorkFolderGoes) {
  // A helper that lists one entry and then hangs in any other work.
  namespace W = LibArchiveWire;
  TempDir base;
  runOK(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-q"), base.file("a.zip"), QStringLiteral("a.txt")},
        [&] {
          writeFile(base.file("a.txt"), "hello");
          return base.path();
        }());
  ArchiveEntry a(QStringLiteral("a.txt"));
  a.size = 5;
  QByteArray listing;
  W::appendFrame(listing, W::FrameKind::hello, W::helloPayload());
  W::appendFrame(listing, W::FrameKind::entries, W::entriesPayload(&a, 1));
  W::appendFrame(listing, W::FrameKind::done, W::donePayload(true));
  writeFile(base.file("listing"), listing);
  // The operation is the byte after the greeting and the first part's head.
  const QString helper = base.file("hanging-helper");
  writeFile(helper, QStringLiteral("#!/bin/sh\n"
                                   "op=$(head -c 19 | tail -c 1 | od -An -tu1 | tr -d ' ')\n"
                                   "if [ \"$op\" = 1 ]; then cat '%1'; exit 0; fi\n"
                                   "sleep 600\n")
                        .arg(base.file("listing"))
                        .toUtf8());
  ::chmod(QFile::encodeName(helper).constData(), 0755);
  LibArchiveEngine libarchive(ToolInfo{}, helper);
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::alwaysTemp);
  const QString root = tempRoot();
  Job job;
  ArchiveSession s(base.file("a.zip"), std::nullopt, Engines::EngineList{&libarchive});
  s.load(job);
  ASSERT_EQ(s.index()->all().size(), 1u);
  const QStringList workBefore = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  std::thread stopper([&] {
    for (int i = 0; i < 2000 && !hasChild(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    job.cancel();
  });
  const auto started = Clock::now();
  try {
    s.materialize({{a, base.file("dest/a.txt")}}, job);
    ADD_FAILURE() << "the entry was unpacked";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::cancelled);
  }
  stopper.join();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
  EXPECT_FALSE(hasChild());
  EXPECT_FALSE(QFileInfo::exists(base.file("dest/a.txt")));
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), workBefore);
  s.close();
}


// ---- What an archive costs follows what it holds ----------------------------

// "top/a/a/…/a/leaf", `depth` folders in all.
QByteArray deepName(const QByteArray& top, int depth) {
  QByteArray name = top;
  for (int i = 1; i < depth; ++i) name += "/a";
  return name + "/leaf";
}

constexpr int kDeep = 32000;
constexpr int kManyEntries = 100'000;

// The file at the end of a deepName below `folder`, found by walking down
// one folder at a time (its path is far longer than a path may be).
bool deepLeafIsThere(const QString& folder, const QByteArray& top) {
  int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < kDeep; ++i) {
    const int next = ::openat(fd, i == 0 ? top.constData() : "a", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  struct stat st {};
  const bool there = ::fstatat(fd, "leaf", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return there;
}

// Removes everything in `folder`, at any depth, with no path longer than a
// name: the folders on the way down stay open (up to a few thousand; below
// that, what is left is moved up into `folder` and removed from there).
void emptyAtAnyDepth(const QString& folder) {
  const auto namesIn = [](int fd) {
    std::vector<std::string> names;
    DIR* d = ::fdopendir(::dup(fd));
    if (d) ::rewinddir(d);  // the copy shares the place of earlier reads
    while (const dirent* e = d ? ::readdir(d) : nullptr)
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    if (d) ::closedir(d);
    return names;
  };
  constexpr size_t kOpen = 4000;
  const int top = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  int moved = 0;
  // The open folders from `top` down: each with the names it has left and
  // its own name in the folder above.
  struct Open {
    int fd;
    std::vector<std::string> names;
    std::string name;
  };
  std::vector<Open> path;
  path.push_back({top, namesIn(top), {}});
  while (!path.empty()) {
    Open& here = path.back();
    if (here.names.empty()) {
      // Emptied: closed, and removed from the folder above.
      const Open done = std::move(here);
      path.pop_back();
      if (path.empty()) break;
      ::close(done.fd);
      ASSERT_EQ(::unlinkat(path.back().fd, done.name.c_str(), AT_REMOVEDIR), 0) << done.name;
      continue;
    }
    const std::string name = here.names.back();
    here.names.pop_back();
    if (::unlinkat(here.fd, name.c_str(), 0) == 0) continue;
    const int child = ::openat(here.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(child, 0) << name;
    if (path.size() >= kOpen) {
      // Deep enough: what the folder holds goes up to the top, to be
      // walked from there.
      for (const std::string& item : namesIn(child)) {
        const std::string up = ".up-" + std::to_string(moved++);
        if (::renameat(child, item.c_str(), top, up.c_str()) == 0) path.front().names.push_back(up);
      }
      ::close(child);
      ASSERT_EQ(::unlinkat(here.fd, name.c_str(), AT_REMOVEDIR), 0) << name;
      continue;
    }
    path.push_back({child, namesIn(child), name});
  }
  ::close(top);
}

struct Costly {
  const char* name;
  const char* file;
  std::function<void(const QString& path)> make;
  // Unpacked as well as listed and tested.
  bool unpack;
  // What a correct listing holds (an error is the other right answer);
  // the unpacked folder is checked as well when there is one.
  std::function<void(const FolderIndex& index, const QString& dest)> check;
};

std::vector<Costly> costlyInputs() {
  const auto deepZip = [](const QByteArrayList& tops) {
    return [tops](const QString& path) {
      ZipBuilder zip;
      for (const QByteArray& top : tops) zip.file(deepName(top, kDeep), "x");
      zip.write(path);
    };
  };
  const auto deepCheck = [](const QByteArrayList& tops) {
    return [tops](const FolderIndex& index, const QString& dest) {
      EXPECT_EQ(index.all().size(), size_t(tops.size()) * (kDeep + 1));
      for (const QByteArray& top : tops) {
        const ArchiveEntry* leaf = index.entry(QString::fromLatin1(deepName(top, kDeep)));
        ASSERT_NE(leaf, nullptr);
        EXPECT_FALSE(leaf->isDirectory);
        if (!dest.isEmpty()) {
          EXPECT_TRUE(deepLeafIsThere(dest, top)) << top.constData();
        }
      }
      if (!dest.isEmpty()) {
        EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), tops.size());
      }
    };
  };
  return {
      {"ZipOneEntry32000FoldersDeep", "deep1.zip", deepZip({"a"}), true, deepCheck({"a"})},
      // Listed and tested only: unpacking one such tree above shows the
      // unpacking, four would only make the suite slower.
      {"ZipFourEntries32000FoldersDeep", "deep4.zip", deepZip({"a", "b", "c", "d"}), false,
       deepCheck({"a", "b", "c", "d"})},
      {"TarGzOfManyEntries", "many.tar.gz",
       [](const QString& path) {
         TarBuilder tar;
         for (int i = 0; i < kManyEntries; ++i)
           tar.file(QByteArray("d") + QByteArray::number(i % 100) + "/f" + QByteArray::number(i), QByteArray());
         const QByteArray bytes = tar.bytes();
         gzFile out = ::gzopen(QFile::encodeName(path).constData(), "wb1");
         ASSERT_NE(out, nullptr);
         ASSERT_EQ(::gzwrite(out, bytes.constData(), unsigned(bytes.size())), int(bytes.size()));
         ::gzclose(out);
       },
       false,
       [](const FolderIndex& index, const QString&) {
         EXPECT_EQ(index.all().size(), size_t(kManyEntries + 100));
         EXPECT_EQ(index.fileCount(), kManyEntries);
         EXPECT_EQ(index.children(QString()).size(), 100);
       }},
      {"GzipExtraFieldPastTheData", "extra.gz",
       [](const QString& path) {
         // FEXTRA set, its length 0xFFFF, 293 bytes in all.
         QByteArray gz = QByteArray::fromHex("1f8b0804000000000003ffff");
         gz += QByteArray("AB\x04\x00xxxx", 8);
         gz += QByteArray(293 - gz.size(), 'z');
         writeFile(path, gz);
       },
       true,
       [](const FolderIndex& index, const QString&) { EXPECT_LE(index.all().size(), 1u); }},
      {"SevenZipClaimingTwoBillionFiles", "many.7z",
       [](const QString& path) { writeFile(path, BadArchives::sevenZipClaiming(1ULL << 31)); }, true,
       [](const FolderIndex& index, const QString&) { EXPECT_EQ(index.all().size(), 0u); }},
  };
}

void PrintTo(const Costly& input, std::ostream* os) {
  *os << input.name;
}

// Writers keep this ceiling; the readers here get the one their archive
// calls for, far below it.
class CostlyInput : public UnderRunLimits, public ::testing::WithParamInterface<Costly> {
protected:
  static constexpr qint64 most = qint64(2) << 30;
  CostlyInput() : UnderRunLimits(most) {}
};

TEST_P(CostlyInput, ListsUnpacksAndTestsInTimeWithinTwoGigabytes) {
  TempDir base;
  const QString dest = base.file("dest");
  QDir().mkpath(dest);
  const QString archive = base.file(GetParam().file);
  GetParam().make(archive);
  const QStringList before = QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  const QString root = tempRoot();
  const QStringList workBefore = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

  Job job;
  std::optional<QString> listFailure;
  std::optional<QString> unpackFailure;
  std::shared_ptr<const FolderIndex> index;
  {
    ChildWatch children(most);
    // A guard against a run that never ends, not a measure of speed (that
    // is bench/costly-archives-bench.sh's): on a loaded machine the deepest
    // of these takes seconds.
    Deadline deadline(job, std::chrono::seconds(300));
    ArchiveSession s(archive);
    try {
      s.load(job);
      index = s.index();
    } catch (const ArchiveError& e) {
      listFailure = e.description();
    }
    if (index && GetParam().unpack) {
      try {
        s.extract(std::nullopt, dest, job);
      } catch (const ArchiveError& e) {
        unpackFailure = e.description();
      } catch (const FileSystemError& e) {
        unpackFailure = e.description();
      }
    }
    if (index) {
      try {
        s.test(job);
      } catch (const ArchiveError& e) {
        EXPECT_FALSE(e.description().isEmpty());
      }
    }
    s.close();
    deadline.finish();
    EXPECT_FALSE(deadline.passed()) << "the session went on for more than five minutes";
    EXPECT_EQ(children.unlimited(), 0) << "a process ran above 2 GiB of data or without a ceiling";
    EXPECT_LE(children.largestData(), most);
  }
  struct rusage self {};
  ::getrusage(RUSAGE_SELF, &self);
  EXPECT_LE(qint64(self.ru_maxrss) * 1024, most) << "the application itself took more than 2 GiB";

  if (listFailure) {
    EXPECT_FALSE(listFailure->isEmpty());
  } else {
    ASSERT_TRUE(index);
    GetParam().check(*index, GetParam().unpack && !unpackFailure ? dest : QString());
  }
  if (!GetParam().unpack || listFailure || unpackFailure) {
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
  }
  EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), workBefore);
  // A tree deeper than a path may be.
  emptyAtAnyDepth(dest);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CostlyInput, ::testing::ValuesIn(costlyInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwell::test
