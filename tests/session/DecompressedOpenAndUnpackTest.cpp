// Opening and unpacking a compressed TAR through the decompressing programs
// gives what it gives without them: the same tree and listing, and for a
// truncated or damaged stream a failure told as damage, with nothing left
// behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "SessionTestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"
#include "session/ArchiveSession.h"

namespace tarnwell {
namespace {

using namespace test;

QString treeOf(const QString& folder) { return test::treeOf(folder, {}); }

class DecompressedOpenAndUnpack : public SessionTest {
protected:
  void TearDown() override {
    DecompressorTools::setPlaces(std::nullopt);
    SessionTest::TearDown();
  }

  struct Outcome {
    QString tree;
    std::vector<ArchiveEntry> listing;
    QString error;
    ArchiveError::Kind kind = ArchiveError::Kind::failed;
    QStringList left;
  };

  Outcome unpack(const QString& archive, const QString& name) {
    Outcome out;
    const QString dest = base.file(name);
    QDir().mkpath(dest);
    Job job;
    try {
      ArchiveSession s(archive, std::nullopt, Engines::EngineList{&libarchive});
      s.openAndExtract(dest, job);
      out.listing = s.index()->all();
    } catch (const ArchiveError& e) {
      out.error = e.description();
      out.kind = e.kind();
    }
    out.tree = treeOf(dest);
    out.left = QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return out;
  }

  TempDir base;
  LibArchiveEngine libarchive{ToolInfo{}};
};

TEST_F(DecompressedOpenAndUnpack, GivesTheTreeAndTheErrorsOfLibarchiveAloneAndLeavesNothingBehind) {
  const QString in = base.file("in");
  QByteArray text;
  for (int i = 0; i < 30000; ++i) text += "row " + QByteArray::number(i * 31337 % 99991) + "\n";
  writeFile(in + "/project/data.txt", text);
  writeFile(in + "/project/readme.txt", "read me");
  QFile::link("readme.txt", in + "/project/link");
  const struct {
    const char* program;
    const char* flag;  // bsdtar's flag for the compression
    const char* name;
  } kinds[] = {{"ISA-L", "-z", "a.tar.gz"},  // no program: inflated in the helper
               {"igzip", "-z", "a.tar.gz"},
               {"pigz", "-z", "a.tar.gz"},
               {"xz", "-J", "a.tar.xz"},
               {"lbzip2", "-j", "a.tar.bz2"}};
  int tried = 0;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.program);
    const bool here = qstrcmp(k.program, "ISA-L") == 0;
    const auto program = here ? std::optional<QString>(QString())
                              : Run::findTool({QString::fromLatin1(k.program)}, std::nullopt, false,
                                              Run::ToolPlaces{{}, {QStringLiteral("/usr/bin")}});
    if (!program) continue;
    ++tried;
    // A folder with this program alone.
    const QString only = base.file(QStringLiteral("tools-") + k.program);
    QDir().mkpath(only);
    if (!here) QFile::link(*program, only + '/' + k.program);
    const QString archive = base.file(k.name);
    runOK(QStringLiteral("/usr/bin/bsdtar"), {k.flag, "-cf", archive, "project"}, in);
    const QByteArray whole = readFile(archive);
    QByteArray damaged = whole;
    damaged.replace(whole.size() / 3, 64, QByteArray(64, '\xff'));
    QByteArray header = whole;
    header[2] = '\x07';
    header[3] = '\xff';
    const struct {
      const char* what;
      QByteArray bytes;
    } cases[] = {{"whole", whole},
                 {"cut in half", whole.left(whole.size() / 2)},
                 {"damaged", damaged},
                 {"damaged in its header", header}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const QString file = base.file(QStringLiteral("case-") + k.name);
      writeFile(file, c.bytes);
      DecompressorTools::setPlaces(Run::ToolPlaces{});
      const Outcome alone = unpack(file, QStringLiteral("alone-%1-%2").arg(k.program, c.what));
      DecompressorTools::setPlaces(Run::ToolPlaces{{}, {only}}, here);
      const Outcome through = unpack(file, QStringLiteral("through-%1-%2").arg(k.program, c.what));
      // A damaged stream is told as damage either way, in the words of what
      // found it (a program's own words differ from zlib's); anything else
      // the same.
      if (alone.error.startsWith("The archive is damaged: "))
        EXPECT_TRUE(through.error.startsWith("The archive is damaged: ")) << through.error.toStdString();
      else
        EXPECT_EQ(through.error, alone.error);
      EXPECT_EQ(through.kind, alone.kind);
      EXPECT_EQ(through.tree, alone.tree);
      EXPECT_TRUE(through.listing == alone.listing);
      if (c.bytes == whole) {
        EXPECT_TRUE(alone.error.isEmpty()) << alone.error.toStdString();
        EXPECT_FALSE(alone.tree.isEmpty());
      } else {
        // Damage is never forgiven, and what it left is gone.
        EXPECT_FALSE(alone.error.isEmpty());
        EXPECT_EQ(through.left, QStringList{});
        EXPECT_EQ(alone.left, QStringList{});
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "none of the decompressing programs is installed";
}

}  // namespace
}  // namespace tarnwell
