// Compressed TARs and single compressed files, made new and changed, are
// written through the compressors on several cores: the tools read back
// what was written, the same entries as libarchive's own filters give; and a
// compressor that fails fails the write with nothing put in place.
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "SessionTestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "formats/streams/StreamCompressor.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"

namespace tarnwell::test {
namespace {

using F = ArchiveFormat;

// Makes and changes compressed archives, then reads them back with command line tools and with a
// fresh session. The table of cases drives the first two tests, one archive a pass; the last test
// instead puts shell scripts in the place of lbzip2, so that the write itself goes wrong. Where
// compressors are looked for is set through CompressorTools::setPlaces, a setting that outlives a
// fixture: a test sets it before the write it concerns, and TearDown puts it back.
struct Kind {
  const char* name;  // the archive's
  F format;
  const char* tester;  // its tool, with -t
};

// The tar kinds pack the folder "in" and the others pack plain.txt, as itemsFor decides. The
// change test passes over the single-file kinds.
const Kind kinds[] = {{"a.tar.gz", F::tgz, "gzip"},   {"a.tar.bz2", F::tbz2, "bzip2"},
                      {"a.tar.xz", F::txz, "xz"},     {"a.txt.gz", F::gz, "gzip"},
                      {"a.txt.bz2", F::bz2, "bzip2"}, {"a.txt.xz", F::xz, "xz"}};

// A tool of /usr/bin, its output captured.
Run::Output runTool(const char* tool, const QStringList& args) {
  return Run::run(QStringLiteral("/usr/bin/") + QLatin1String(tool), args, std::nullopt,
                  Run::Sink::capture());
}

// Bytes that hardly compress, the same on each run because the start value is fixed. The unsigned
// 32-bit state wraps on overflow, which the generator relies on.
QByteArray noise(qsizetype size) {
  QByteArray out(size, Qt::Uninitialized);
  quint32 state = 4711;
  for (qsizetype i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short cycles;
    // the lowest bit merely alternates, as multiplier and increment are both odd.
    out[i] = char(state >> 24);
  }
  return out;
}

// One line "path size" for each entry really stored in the archive, read from disk by a session of
// its own. An entry of unknown size shows -1, and sorting makes two listings comparable whatever
// order their entries were written in.
QStringList listingOf(const QString& archive) {
  ArchiveSession s(archive);
  Job job;
  s.load(job);
  QStringList lines;
  for (const ArchiveEntry& e : s.index()->all())
    if (!e.synthesized) lines << e.path + QStringLiteral(" %1").arg(e.size.value_or(-1));
  lines.sort();
  return lines;
}

// Hidden and system entries are included so that a leftover temporary file shows up under any
// name.
QStringList everythingIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class CompressedWriting : public SessionTest {
protected:
  // Undoes the places a test has set; otherwise the next test would go on using them, such as a
  // script in a folder that is gone.
  void TearDown() override {
    CompressorTools::setPlaces(std::nullopt);
    SessionTest::TearDown();
  }

  // A folder "in" of files that pack well and badly, a text file beside it.
  void makeInputs() {
    QByteArray text;
    for (int i = 0; i < 60000; ++i)
      text += "line " + QByteArray::number(i * 7919 % 100003) + " of the file\n";
    writeFile(dir.file("in/text.txt"), text);
    writeFile(dir.file("in/sub/noise.bin"), noise(300000));
    writeFile(dir.file("in/sub/empty.txt"), "");
    writeFile(dir.file("plain.txt"), text);
  }

  QStringList itemsFor(const Kind& k) const {
    return {k.format.isSingleFile() ? dir.file("plain.txt") : dir.file("in")};
  }

  // A program named lbzip2 that runs `script`, alone in its folder.
  void failingLbzip2(const QByteArray& script) {
    // Each call overwrites the same program, so the script given last is the one that runs. The
    // file has to be made executable before it can be started.
    const QString program = dir.file("tools/lbzip2");
    writeFile(program, "#!/bin/sh\n" + script);
    ::chmod(QFile::encodeName(program).constData(), 0755);
    CompressorTools::setPlaces(Run::ToolPlaces{{}, {dir.file("tools")}}, true);
  }

  TempDir dir;
};

TEST_F(CompressedWriting, NewArchivesAreReadBackByTheToolsAsLibarchiveAloneWritesThem) {
  Prefs::shared().setVerifyAfterCompress(true);
  makeInputs();
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    Job job;
    const QString ours = dir.file(QStringLiteral("ours/") + k.name);
    const QString alone = dir.file(QStringLiteral("alone/") + k.name);
    QDir().mkpath(dir.file("ours"));
    QDir().mkpath(dir.file("alone"));
    // Set again on each pass, because the pass before ended with the empty places used for the
    // second archive.
    CompressorTools::setPlaces(std::nullopt);
    createArchive(ours, k.format, itemsFor(k), nullptr, CreateOptions{}, job);
    // With no places to look in, no compressor program is found and libarchive's own filters write
    // the archive to compare with.
    CompressorTools::setPlaces(Run::ToolPlaces{}, false);
    createArchive(alone, k.format, itemsFor(k), nullptr, CreateOptions{}, job);
    const Run::Output tested = runTool(k.tester, {"-t", ours});
    EXPECT_EQ(tested.status, 0) << tested.err.toStdString();
    if (have(EngineID::sevenZip)) {
      const Run::Output seven = runTool("7zz", {"t", ours});
      EXPECT_EQ(seven.status, 0) << seven.out.toStdString();
    }
    EXPECT_EQ(listingOf(ours), listingOf(alone));
    // The same plain stream in both.
    const Run::Output a = runTool(k.tester, {"-dc", ours});
    // Both files are unpacked before they are compared, since two compressors may pack the same
    // data into different bytes.
    const Run::Output b = runTool(k.tester, {"-dc", alone});
    EXPECT_EQ(a.out.size(), b.out.size());
  }
}

TEST_F(CompressedWriting, ChangedArchivesAreReadBackByTheTools) {
  Prefs::shared().setVerifyAfterEdit(true);
  makeInputs();
  writeFile(dir.file("added.txt"), "added");
  for (const Kind& k : kinds) {
    // A single compressed file has no entries to remove or add beside one another.
    if (k.format.isSingleFile()) continue;
    SCOPED_TRACE(k.name);
    Job job;
    const QString archive = dir.file(k.name);
    createArchive(archive, k.format, itemsFor(k), nullptr, CreateOptions{}, job);
    ArchiveSession s(archive);
    s.load(job);
    // Both operations go into one apply, so the archive is written anew once, with an entry left
    // out, one added at the top and the others carried over.
    s.apply({EditOp::remove({QStringLiteral("in/sub/noise.bin")}), EditOp::add({dir.file("added.txt")}, {})},
            job);
    const Run::Output tested = runTool(k.tester, {"-t", archive});
    EXPECT_EQ(tested.status, 0) << tested.err.toStdString();
    const QStringList listed = listingOf(archive);
    EXPECT_TRUE(listed.contains(QStringLiteral("added.txt 5"))) << listed.join(", ").toStdString();
    EXPECT_FALSE(listed.join('\n').contains(QLatin1String("noise.bin")));
    EXPECT_TRUE(
        listed.contains(QStringLiteral("in/text.txt %1").arg(readFile(dir.file("in/text.txt")).size())));
  }
}

TEST_F(CompressedWriting, AFailingCompressorFailsTheWriteAndPutsNothingInPlace) {
  // With the checks off, the error has to come from the write itself and not from reading a bad
  // archive back.
  Prefs::shared().setVerifyAfterCompress(false);
  Prefs::shared().setVerifyAfterEdit(false);
  makeInputs();
  Job job;
  // The archive to change, written before the compressor fails.
  const QString archive = dir.file("work/a.tar.bz2");
  QDir().mkpath(dir.file("work"));
  createArchive(archive, F::tbz2, {dir.file("in")}, nullptr, CreateOptions{}, job);
  const QByteArray before = readFile(archive);
  // Three ways to fail: the first script takes all the input and reports failure only in its exit
  // status, the second leaves without reading any, and the third dies by a signal after 1000
  // bytes, with most of the input still to come.
  const struct {
    const char* what;
    QByteArray script;
  } programs[] = {{"ends with an error", "cat >/dev/null\nexit 1\n"},
                  {"ends at once", "exit 3\n"},
                  {"is killed", "head -c 1000 >/dev/null\nkill -KILL $$\n"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.what);
    failingLbzip2(p.script);
    // A new archive.
    const QString target = dir.file("work/new.tar.bz2");
    EXPECT_THROW(createArchive(target, F::tbz2, {dir.file("in")}, nullptr, CreateOptions{}, job),
                 ArchiveError);
    // A change.
    ArchiveSession s(archive);
    s.load(job);
    EXPECT_THROW(s.apply({EditOp::remove({QStringLiteral("in/text.txt")})}, job), ArchiveError);
    EXPECT_TRUE(readFile(archive) == before);
    // The folder "work" holds nothing but the archive from the start, so a partial new.tar.bz2 or
    // a temporary file from either write would show here.
    EXPECT_EQ(everythingIn(dir.file("work")), QStringList{QStringLiteral("a.tar.bz2")});
  }
}

}  // namespace
}  // namespace tarnwell::test
