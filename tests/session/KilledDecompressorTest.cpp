// A compressed TAR is changed through the program that decompresses it
// (lbzip2, xz). When that program is ended by a signal that was not ours,
// or fails for reasons of its own (out of memory), the archive is whole: the change is
// refused telling the program's end, never as damage, and the archive stays
// as it was. Damage the program tells (a CRC that does not match) stays
// damage.
//
// The program is a stand-in that decompresses as the real one does until
// the run the case names (the archive is listed first, then changed, then
// the changed archive checked), and from then on does what the case says
// after it gave some of the stream: kills itself, or tells of damage. Killed
// in the check after the change, it is read again another way there, and
// the change is made.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"
#include "model/EditOp.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

class KilledDecompressor : public SessionTest {
protected:
  void TearDown() override {
    DecompressorTools::setPlaces(std::nullopt);
    SessionTest::TearDown();
  }
  TempDir dir;
};

struct Case {
  const char* what;
  const char* archive;
  const char* makeFlag;  // bsdtar's compression
  const char* program;   // the stand-in's name
  const char* real;      // the program it stands in for
  const char* tester;    // tests the archive afterwards
  const char* then;      // after some of the stream, from run `from` on
  int from;              // 2: the change's own read; 3: the check's
  bool damage;
  const char* says;  // none: the change is made
};

const Case cases[] = {
    {"lbzip2 killed", "a.tar.bz2", "-cjf", "lbzip2", "/usr/bin/lbzip2", "/usr/bin/bzip2", "kill -KILL $$", 2,
     false, "The decompressor lbzip2 was ended by signal 9 (Killed).\nThe archive was not changed."},
    {"xz killed", "a.tar.xz", "-cJf", "xz", "/usr/bin/xz", "/usr/bin/xz", "kill -KILL $$", 2, false,
     "The decompressor xz was ended by signal 9 (Killed).\nThe archive was not changed."},
    {"lbzip2 ended by SIGSEGV", "a.tar.bz2", "-cjf", "lbzip2", "/usr/bin/lbzip2", "/usr/bin/bzip2",
     "kill -SEGV $$", 2, false, "The decompressor lbzip2 was ended by signal 11 (Segmentation fault)."},
    {"lbzip2 out of memory", "a.tar.bz2", "-cjf", "lbzip2", "/usr/bin/lbzip2", "/usr/bin/bzip2",
     "echo 'lbzip2: cannot allocate memory' >&2; exit 4", 2, false,
     "needed more memory than Tarnwell allows."},
    {"lbzip2 finds a CRC that does not match", "a.tar.bz2", "-cjf", "lbzip2", "/usr/bin/lbzip2",
     "/usr/bin/bzip2", "echo 'lbzip2: {stdin}: compressed data error: block CRC mismatch' >&2; exit 4", 2,
     true, "The archive is damaged"},
    {"xz finds the data corrupt", "a.tar.xz", "-cJf", "xz", "/usr/bin/xz", "/usr/bin/xz",
     "echo 'xz: (stdin): Compressed data is corrupt' >&2; exit 1", 2, true, "The archive is damaged"},
    {"lbzip2 killed in the check after the change", "a.tar.bz2", "-cjf", "lbzip2", "/usr/bin/lbzip2",
     "/usr/bin/bzip2", "kill -KILL $$", 3, false, nullptr},
    {"xz killed in the check after the change", "a.tar.xz", "-cJf", "xz", "/usr/bin/xz", "/usr/bin/xz",
     "kill -KILL $$", 3, false, nullptr},
};

TEST_F(KilledDecompressor, IsToldAsThatProgramsFailureNotAsDamage) {
  // Noise the compressors cannot shrink, so that the stream is long.
  const QString src = dir.file("src");
  QDir().mkpath(src);
  for (int i = 0; i < 3; ++i) {
    QByteArray bytes(qsizetype(400) << 10, Qt::Uninitialized);
    QRandomGenerator(quint32(i + 1)).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    writeFile(src + QStringLiteral("/part%1.bin").arg(i), bytes);
  }
  writeFile(dir.file("add.txt"), "added");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!QFile::exists(QString::fromLatin1(c.real))) {
      std::printf("%s is not installed: not tried\n", c.real);
      continue;
    }
    const QString folder = dir.file(QStringLiteral("work-%1").arg(qHash(QByteArray(c.what))));
    QDir().mkpath(folder);
    const QString archive = folder + '/' + QLatin1String(c.archive);
    ASSERT_TRUE(runMaker(QStringLiteral("/usr/bin/bsdtar"),
                         {QString::fromLatin1(c.makeFlag), archive, "part0.bin", "part1.bin", "part2.bin"},
                         src));
    const QByteArray before = readFile(archive);

    const QString tools = folder + "-tools";
    QDir().mkpath(tools);
    const QString runs = tools + "/runs";
    const QString standIn = tools + '/' + QLatin1String(c.program);
    writeFile(standIn, QStringLiteral("#!/bin/sh\n"
                                      "echo run >> '%1'\n"
                                      "if [ $(wc -l < '%1') -lt %4 ]; then exec %2 \"$@\"; fi\n"
                                      "%2 -dc | head -c 300000\n"
                                      "%3\n")
                           .arg(runs, QString::fromLatin1(c.real), QString::fromLatin1(c.then))
                           .arg(c.from)
                           .toUtf8());
    ::chmod(QFile::encodeName(standIn).constData(), 0755);
    DecompressorTools::setPlaces(Run::ToolPlaces{{}, {tools}});
    Prefs::shared().setWriters({{ArchiveFormat::byName(archive)->rawValue(), QStringLiteral("libarchive")}});

    ArchiveSession session(archive);
    Job job;
    session.load(job);
    ASSERT_TRUE(QFile::exists(runs)) << "the stand-in did not list the archive";
    std::optional<ArchiveError> error;
    try {
      session.apply({EditOp::add({dir.file("add.txt")}, QString())}, job);
    } catch (const ArchiveError& e) {
      error = e;
    }
    if (!c.says) {
      // Read again another way, the check passed.
      EXPECT_FALSE(error.has_value()) << error->description().toStdString();
      EXPECT_TRUE(readFile(archive) != before) << "not changed";
      EXPECT_TRUE(session.index()->entry(QStringLiteral("add.txt")));
      EXPECT_TRUE(runMaker(QString::fromLatin1(c.tester), {QStringLiteral("-t"), archive}));
    } else {
      ASSERT_TRUE(error) << "the change was made";
      EXPECT_EQ(error->isDamage(), c.damage) << error->description().toStdString();
      EXPECT_TRUE(error->description().contains(QLatin1String(c.says))) << error->description().toStdString();
      if (!c.damage) {
        EXPECT_FALSE(error->description().contains(QLatin1String("damaged")));
      }
      EXPECT_EQ(error->kind(), ArchiveError::Kind::failed);
      // The archive is as it was, and whole.
      EXPECT_TRUE(readFile(archive) == before);
      EXPECT_TRUE(runMaker(QString::fromLatin1(c.tester), {QStringLiteral("-t"), archive}));
    }
    // Nothing of the change is left beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QLatin1String(c.archive)});
  }
}

}  // namespace
}  // namespace tarnwell::test
