// A cpio with checksums (cpio -H crc, magic 070702) stays one through every
// change: each header keeps the magic and a checksum that cpio itself
// verifies, and nothing else of the archive changes dialect.
#include <QDir>
#include <QFile>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/ArchiveError.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// The magic of every header of a new-style cpio, up to its trailer.
QList<QByteArray> magicsOf(const QByteArray& cpio) {
  QList<QByteArray> magics;
  qsizetype at = 0;
  while (at + 110 <= cpio.size()) {
    magics << cpio.mid(at, 6);
    bool ok = false;
    const qsizetype size = cpio.mid(at + 54, 8).toLongLong(&ok, 16);
    const qsizetype nameSize = cpio.mid(at + 94, 8).toLongLong(&ok, 16);
    if (!ok || cpio.mid(at + 110, nameSize - 1) == "TRAILER!!!") break;
    const qsizetype data = (at + 110 + nameSize + 3) & ~qsizetype(3);
    at = (data + size + 3) & ~qsizetype(3);
  }
  return magics;
}

class CrcCpio : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    Prefs::shared().setVerifyAfterEdit(true);
    writeTree(dir.file("src"),
              {{"a.txt", "hello\n"}, {"b.txt", numbersText(2, 70000)}, {"docs/c.txt", "the third file\n"}});
    // cpio reads the names to pack on its standard input.
    ASSERT_TRUE(runMaker("/bin/sh",
                         {"-c", "printf 'a.txt\\nb.txt\\ndocs\\ndocs/c.txt\\n' | cpio -o -H crc > " +
                                    dir.file("crc.cpio") + " 2>/dev/null"},
                         dir.file("src")));
    writeFile(dir.file("added.txt"), "added later\n");
  }
  // cpio's own check of every checksum, and bsdtar's long listing.
  void expectChecksumsVerified(const QString& archive) {
    const QString out = dir.file("verify");
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    const Run::Output verified = Run::run("/bin/sh", {"-c", "cpio -i --only-verify-crc < " + archive}, out,
                                          Run::Sink::capture(), nullptr);
    EXPECT_EQ(verified.status, 0) << verified.err.toStdString();
    EXPECT_FALSE(verified.err.contains("checksum error")) << verified.err.toStdString();
    const Run::Output listed =
        Run::run("/usr/bin/bsdtar", {"-tvvf", archive}, std::nullopt, Run::Sink::capture(), nullptr);
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.text().contains("SVR4 with CRC")) << listed.text().toStdString();
  }
  TempDir dir;
  Job job;
};

TEST_F(CrcCpio, EveryChangeKeepsTheChecksums) {
  const QString archive = dir.file("crc.cpio");
  ASSERT_EQ(magicsOf(readFile(archive)).value(0), "070702");
  expectChecksumsVerified(archive);
  const struct {
    const char* what;
    std::vector<EditOp> ops;
    QStringList after;
  } changes[] = {
      {"delete", {EditOp::remove({"a.txt"})}, {"b.txt", "docs", "docs/c.txt"}},
      {"rename", {EditOp::rename("b.txt", "renamed.txt")}, {"docs", "docs/c.txt", "renamed.txt"}},
      {"add",
       {EditOp::add({dir.file("added.txt")}, "docs")},
       {"docs", "docs/added.txt", "docs/c.txt", "renamed.txt"}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    ArchiveSession s(archive);
    s.load(job);
    s.apply(change.ops, job);
    EXPECT_EQ(listedPaths(s), change.after);
    const QList<QByteArray> magics = magicsOf(readFile(archive));
    ASSERT_FALSE(magics.isEmpty());
    for (const QByteArray& magic : magics) EXPECT_EQ(magic, "070702");
    expectChecksumsVerified(archive);
  }
  // The content is what went in.
  const QString out = dir.file("out");
  QDir().mkpath(out);
  ArchiveSession s(archive);
  s.load(job);
  s.extract(std::nullopt, out, job);
  EXPECT_EQ(readFile(out + "/renamed.txt"), numbersText(2, 70000));
  EXPECT_EQ(readFile(out + "/docs/added.txt"), "added later\n");
}

// bsdtar (and any writer but libarchive) makes a cpio anew in the portable
// form: chosen in the settings, it must not take a new-style cpio's form or
// its checksums away. libarchive writes the change while it is there; without
// it the archive opens locked, saying why, and stays as it was.
TEST_F(CrcCpio, AnotherWriterNeverChangesTheForm) {
  Prefs::shared().setWriters({{QStringLiteral("cpio"), QStringLiteral("bsdtar")}});
  ForwardingEngine libarchive(realEngine(EngineID::libarchive));
  ForwardingEngine bsdtar(realEngine(EngineID::bsdtar));
  // The same files as a new-style cpio without checksums.
  ASSERT_TRUE(runMaker("/bin/sh",
                       {"-c", "printf 'a.txt\\nb.txt\\ndocs\\ndocs/c.txt\\n' | cpio -o -H newc > " +
                                  dir.file("newc.cpio") + " 2>/dev/null"},
                       dir.file("src")));
  const struct {
    const char* name;
    const char* magic;
    bool libarchiveThere;
    const char* lockedFor;  // none when the change is made
  } cases[] = {
      {"crc.cpio", "070702", true, nullptr},
      {"newc.cpio", "070701", true, nullptr},
      {"crc.cpio", "070702", false,
       "a checksum for every file, and bsdtar (command line) would write it again without them"},
      {"newc.cpio", "070701", false,
       "new (SVR4) form, and bsdtar (command line) would write it again in the old one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.libarchiveThere ? " with libarchive" : " without libarchive"));
    const QString archive = dir.file(QStringLiteral("changed-") + c.name);
    QFile::remove(archive);
    ASSERT_TRUE(QFile::copy(dir.file(c.name), archive));
    ASSERT_EQ(magicsOf(readFile(archive)).value(0), c.magic);
    const QByteArray before = readFile(archive);
    libarchive.available = c.libarchiveThere;
    ArchiveSession s(archive, std::nullopt, Engines::EngineList{&libarchive, &bsdtar});
    s.load(job);
    EXPECT_EQ(listedPaths(s), (QStringList{"a.txt", "b.txt", "docs", "docs/c.txt"}));
    const std::vector<EditOp> change = {EditOp::remove({"a.txt"})};
    if (c.lockedFor) {
      ASSERT_TRUE(s.readOnlyReason().has_value());
      EXPECT_TRUE(s.readOnlyReason()->contains(QString::fromUtf8(c.lockedFor)))
          << s.readOnlyReason()->toStdString();
      EXPECT_THROW(s.apply(change, job), ArchiveError);
      EXPECT_EQ(readFile(archive), before);
      continue;
    }
    EXPECT_FALSE(s.readOnlyReason().has_value()) << s.readOnlyReason()->toStdString();
    s.apply(change, job);
    EXPECT_EQ(listedPaths(s), (QStringList{"b.txt", "docs", "docs/c.txt"}));
    const QList<QByteArray> magics = magicsOf(readFile(archive));
    ASSERT_FALSE(magics.isEmpty());
    for (const QByteArray& magic : magics) EXPECT_EQ(magic, c.magic);
    if (QByteArray(c.magic) == "070702") expectChecksumsVerified(archive);
  }
}

// A portable cpio stays portable whichever writer writes the change.
TEST_F(CrcCpio, APortableCpioIsChangedByBsdtar) {
  Prefs::shared().setWriters({{QStringLiteral("cpio"), QStringLiteral("bsdtar")}});
  const QString archive = dir.file("odc.cpio");
  ASSERT_TRUE(runMaker("/bin/sh",
                       {"-c", "printf 'a.txt\\nb.txt\\n' | cpio -o -H odc > " + archive + " 2>/dev/null"},
                       dir.file("src")));
  ArchiveSession s(archive);
  s.load(job);
  EXPECT_FALSE(s.readOnlyReason().has_value());
  s.apply({EditOp::remove({"a.txt"})}, job);
  EXPECT_EQ(listedPaths(s), QStringList{"b.txt"});
  EXPECT_EQ(readFile(archive).left(6), "070707");
}

}  // namespace
}  // namespace tarnwell::test
