// A file named as one compressed file (.gz, .bz2, .xz) holds a stream of
// that kind, or it is not opened: bytes that no decompressor takes for
// compressed are never "unpacked" into themselves, and the check after
// writing one reads the stream itself.
#include <sys/stat.h>
#include <QDir>
#include <QFile>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "formats/streams/StreamCompressor.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"

namespace tarnwell::test {
namespace {

using F = ArchiveFormat;

struct Kind {
  const char* extension;
  const char* tool;  // writes the real stream
};
const Kind kinds[] = {{"gz", "/usr/bin/gzip"}, {"bz2", "/usr/bin/bzip2"}, {"xz", "/usr/bin/xz"}};

QByteArray noise(int size, quint32 seed) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = char(seed >> 16);
  }
  return bytes;
}

class StreamsOfTheirKind : public SessionTest {
protected:
  void TearDown() override {
    CompressorTools::setPlaces(std::nullopt);
    SessionTest::TearDown();
  }
  TempDir dir;
  Job job;
};

TEST_F(StreamsOfTheirKind, BytesNoDecompressorTakesAreNotOpenedTestedOrUnpacked) {
  const QByteArray text = numbersText(7, 20000);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.extension);
    // A real stream, then the same with its first byte zeroed, and noise.
    const QString folder = dir.file(k.extension);
    writeFile(folder + "/notes.txt", text);
    ASSERT_TRUE(runMaker(k.tool, {"-k", "notes.txt"}, folder));
    const QString real = folder + "/notes.txt." + k.extension;
    QByteArray zeroed = readFile(real);
    zeroed[0] = '\0';
    const struct {
      const char* name;
      QByteArray bytes;
    } bad[] = {{"zeroed", zeroed}, {"noise", noise(5000, 11)}};

    // The real one is read as ever.
    {
      ArchiveSession s(real);
      s.load(job);
      EXPECT_EQ(listedPaths(s), QStringList{"notes.txt"});
      EXPECT_NO_THROW(s.test(job));
      const QString out = folder + "/out";
      QDir().mkpath(out);
      s.extract(std::nullopt, out, job);
      EXPECT_EQ(readFile(out + "/notes.txt"), text);
    }
    for (const auto& b : bad) {
      SCOPED_TRACE(b.name);
      const QString archive = folder + "/" + b.name + "." + k.extension;
      writeFile(archive, b.bytes);
      ArchiveSession s(archive);
      std::optional<ArchiveError> opened;
      try {
        s.load(job);
      } catch (const ArchiveError& e) {
        opened = e;
      }
      ASSERT_TRUE(opened) << "listed as " << listedPaths(s).join(", ").toStdString();
      // Nothing was unpacked anywhere beside it.
      EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(b.name),
                QStringList{QString(b.name) + "." + k.extension});
    }
  }
}

TEST_F(StreamsOfTheirKind, TheCheckAfterWritingOneReadsTheStreamItself) {
  Prefs::shared().setVerifyAfterCompress(true);
  writeFile(dir.file("plain.txt"), numbersText(3, 300000));
  // An lbzip2 that writes noise in place of a stream, and ends well.
  const QString program = dir.file("tools/lbzip2");
  writeFile(program, "#!/bin/sh\ncat >/dev/null\nhead -c 5000 /dev/urandom\nexit 0\n");
  ::chmod(QFile::encodeName(program).constData(), 0755);
  CompressorTools::setPlaces(Run::ToolPlaces{{}, {dir.file("tools")}}, true);
  QDir().mkpath(dir.file("work"));
  const QString target = dir.file("work/plain.txt.bz2");
  std::optional<ArchiveError> made;
  try {
    createArchive(target, F::bz2, {dir.file("plain.txt")}, nullptr, CreateOptions{}, job);
  } catch (const ArchiveError& e) {
    made = e;
  }
  ASSERT_TRUE(made) << "the noise was kept as " << target.toStdString();
  EXPECT_TRUE(made->description().contains("did not pass its check")) << made->description().toStdString();
  EXPECT_EQ(QDir(dir.file("work")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());

  // With the real lbzip2 the same archive is made and kept.
  CompressorTools::setPlaces(std::nullopt);
  createArchive(target, F::bz2, {dir.file("plain.txt")}, nullptr, CreateOptions{}, job);
  const Run::Output tested = Run::run("/usr/bin/bzip2", {"-t", target}, std::nullopt, Run::Sink::capture(), nullptr);
  EXPECT_EQ(tested.status, 0);
}

}  // namespace
}  // namespace tarnwell::test
