// A tar.gz whose compressed stream is damaged (one bit flipped, or only its
// trailer's CRC wrong), small and large enough to be inflated on several
// threads, read through ISA-L in the helper, through a gzip program, and
// without either (zlib on the reader's thread): opening, testing and
// unpacking all of it never pass it as whole, no file that came out wrong
// is placed without being named, and no file of it is handed to another
// application but whole.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "DamageOutcomes.h"
#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "formats/streams/Decompressor.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

class DamagedStreams : public SessionTest {
protected:
  void TearDown() override {
    DecompressorTools::setPlaces(std::nullopt);
    SessionTest::TearDown();
  }

  // Six files of hexadecimal noise (it shrinks to about half) of `plainMiB`
  // MiB in all, as a tar.gz written by bsdtar.
  QString makeTarGz(const QString& name, int plainMiB) {
    const QString src = dir.file(name + "-src");
    QDir().mkpath(src);
    QRandomGenerator random{quint32(plainMiB)};
    QStringList files;
    for (int i = 0; i < 6; ++i) {
      QByteArray bytes((qsizetype(plainMiB) << 20) / 12 / 4 * 4, Qt::Uninitialized);
      random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
      files << QStringLiteral("part%1.txt").arg(i);
      writeFile(src + '/' + files.last(), bytes.toHex());
    }
    const QString archive = dir.file(name + ".tar.gz");
    EXPECT_TRUE(runMaker(QStringLiteral("/usr/bin/bsdtar"), QStringList{"-czf", archive} << files, src));
    return archive;
  }

  TempDir dir;
};

// How the stream is decompressed, and by which reader.
struct Way {
  const char* what;
  // A program to serve alone; none: ISA-L in the helper (`inflate`) or
  // nothing faster than zlib.
  const char* program;
  bool inflate;
  // The reader the settings choose for tar.gz; none: the default.
  const char* reader = nullptr;
};

const Way ways[] = {
    {"ISA-L in the helper", nullptr, true},
    {"a gzip program", "igzip", false},
    {"neither", nullptr, false},
    // bsdtar stops reading at the TAR's end blocks, before the trailer.
    {"bsdtar chosen as the reader", nullptr, true, "bsdtar"},
};

TEST_F(DamagedStreams, AreNeverPassedAsWholeNorUnpackedIntoWrongFiles) {
  struct Size {
    const char* what;
    int plainMiB;
    qint64 atLeast;  // compressed
  } sizes[] = {{"4 MB", 8, qint64(4) << 20}, {"over 16 MiB", 36, qint64(17) << 20}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.what);
    const QString good = makeTarGz(QString::fromLatin1(size.what).replace(' ', '-'), size.plainMiB);
    const QByteArray bytes = readFile(good);
    ASSERT_GE(bytes.size(), size.atLeast);
    const QString src = good.chopped(7) + "-src";
    QByteArray flipped = bytes;
    flipped[bytes.size() * 6 / 10] = char(flipped[bytes.size() * 6 / 10] ^ 0x04);
    QByteArray wrongCrc = bytes;
    wrongCrc[bytes.size() - 8] = char(~wrongCrc[bytes.size() - 8]);
    const struct {
      const char* what;
      QByteArray bytes;
    } damages[] = {{"one bit flipped at 60 %", flipped}, {"its trailer's CRC wrong", wrongCrc}};
    for (const auto& damage : damages) {
      SCOPED_TRACE(damage.what);
      const QString archive = dir.file("damaged.tar.gz");
      writeFile(archive, damage.bytes);
      for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        if (way.program) {
          const QString real = QStringLiteral("/usr/bin/") + way.program;
          if (!QFile::exists(real)) {
            std::printf("%s is not installed: not tried\n", way.program);
            continue;
          }
          const QString only = dir.file(QStringLiteral("tools-") + way.program);
          QDir().mkpath(only);
          QFile::link(real, only + '/' + way.program);
          DecompressorTools::setPlaces(Run::ToolPlaces{{}, {only}}, false);
        } else {
          DecompressorTools::setPlaces(Run::ToolPlaces{}, way.inflate);
        }
        Prefs::StringMap chosen;
        if (way.reader) chosen.insert(QStringLiteral("tgz"), QString::fromLatin1(way.reader));
        Prefs::shared().setReaders(chosen);
        // In the window, keeping what could be read.
        const QString extracted = dir.file("extracted");
        QDir(extracted).removeRecursively();
        QDir().mkpath(extracted);
        const DamageOutcome window = openTestAndUnpack(archive, std::nullopt, true, extracted);
        EXPECT_TRUE(window.incomplete || window.open) << "changes are not locked";
        ASSERT_TRUE(window.test) << "the test passed";
        EXPECT_TRUE(window.test->isDamage()) << window.test->description().toStdString();
        EXPECT_TRUE(window.test->description().startsWith("The archive is damaged"))
            << window.test->description().toStdString();
        EXPECT_TRUE(window.unpack || !window.keepQuestions.empty()) << "unpacked as whole";
        if (window.unpack) EXPECT_TRUE(window.unpack->isDamage()) << window.unpack->description().toStdString();
        expectPlacedWhole(window, extracted, src);

        // One file opened in another application (or dragged out): a whole
        // copy or the damage, first and last file alike.
        {
          ArchiveSession opened(archive);
          Job job;
          try {
            opened.load(job);
          } catch (const ArchiveError&) {
          }
          for (const char* name : {"part0.txt", "part5.txt"}) {
            SCOPED_TRACE(name);
            const ArchiveEntry* entry = opened.index()->entry(name);
            if (!entry) continue;
            const ArchiveEntry asked = *entry;
            try {
              const QString copy = opened.openEntry(asked, job);
              EXPECT_EQ(readFile(copy), readFile(src + '/' + name)) << "a corrupted file handed over";
            } catch (const ArchiveError& e) {
              EXPECT_TRUE(e.description().startsWith("The archive is damaged")) << e.description().toStdString();
            }
          }
        }

        // The file manager's Unpack Here: listing and unpacking in one go.
        const QString here = dir.file("here");
        QDir(here).removeRecursively();
        QDir().mkpath(here);
        ArchiveSession session(archive);
        std::vector<QString> asked;
        session.setAskKeep([&](int, const QString& first, int) {
          asked.push_back(first);
          return true;
        });
        Job job;
        bool failed = false;
        try {
          session.openAndExtract(here, job);
        } catch (const ArchiveError& e) {
          failed = true;
          EXPECT_TRUE(e.isDamage()) << e.description().toStdString();
        }
        EXPECT_TRUE(failed || !asked.empty()) << "unpacked as whole";
        for (const QString& item : itemsBelow(here)) {
          SCOPED_TRACE(item.toStdString());
          EXPECT_EQ(readFile(here + '/' + item), readFile(src + '/' + item)) << "a corrupted file placed";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwell::test
