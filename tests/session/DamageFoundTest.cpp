// Damage that one reader found in an entry's data stays found: a later
// reader that reads the archive without an error (a laxer one, or one that
// looks at another copy of the header) does not make it whole, in Test, in
// Extract All and in the check after a change. A reader that merely cannot
// read a method is passed over, and valid archives stay valid. Archives made
// here with the real tools, read by the real readers.
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// The offset of the ZIP header with that signature whose name is `name`;
// -1 when there is none. `nameAt` and `lengthAt` place the name and its
// length inside the header.
qsizetype zipHeader(const QByteArray& zip, const char* signature, int lengthAt, int nameAt,
                    const QByteArray& name) {
  for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4)) {
    const quint16 length = qFromLittleEndian<quint16>(zip.constData() + at + lengthAt);
    if (zip.mid(at + nameAt, length) == name) return at;
  }
  return -1;
}
qsizetype localHeader(const QByteArray& zip, const QByteArray& name) {
  return zipHeader(zip, "PK\x03\x04", 26, 30, name);
}
qsizetype centralHeader(const QByteArray& zip, const QByteArray& name) {
  return zipHeader(zip, "PK\x01\x02", 28, 46, name);
}
template <class T>
void put(QByteArray& zip, qsizetype at, T value) {
  ASSERT_GE(at, 0);
  qToLittleEndian<T>(value, zip.data() + at);
}

struct Row {
  const char* name;
  // How the archive is made, in the test's folder.
  void (*make)(const QString& folder, const QString& archive);
  // The files it holds and their content.
  Tree files;
  // The entry Test and Extract All name as damaged; "" for a sound archive.
  const char* damaged;
  // Words the texts hold: the reader that found the damage, and the one
  // whose pass did not count ("" where none passed).
  const char* finder;
  const char* passer;
  // A change is refused by the check after it, not before by the writer.
  bool checkRefuses;
};

const QByteArray bigText = QByteArray("abcdefghij").repeated(1000);

Tree zipFiles() {
  return {{"a.txt", "hello\n"}, {"big.txt", bigText}};
}

void zipOf(const QString& folder, const QString& archive, const Tree& files) {
  writeTree(folder, files);
  ASSERT_TRUE(runMaker("/usr/bin/zip", QStringList{"-q", archive} << namesOf(files), folder));
}

// big.txt inflates to 10000 bytes where both its headers give 5000:
// libarchive and 7-Zip say so, unzip -t passes it.
void overlongZip(const QString& folder, const QString& archive) {
  zipOf(folder, archive, zipFiles());
  QByteArray zip = readFile(archive);
  put<quint32>(zip, localHeader(zip, "big.txt") + 22, 5000);
  put<quint32>(zip, centralHeader(zip, "big.txt") + 24, 5000);
  writeFile(archive, zip);
}

// big.txt's local header gives a compression method no ZIP has (20): the
// readers of the local headers call it damaged, lsar goes by the directory
// and passes it.
void noMethodZip(const QString& folder, const QString& archive) {
  zipOf(folder, archive, zipFiles());
  QByteArray zip = readFile(archive);
  put<quint16>(zip, localHeader(zip, "big.txt") + 8, 20);
  writeFile(archive, zip);
}

// Sound: Deflate64, which libarchive cannot unpack and the others can.
void deflate64Zip(const QString& folder, const QString& archive) {
  writeTree(folder, zipFiles());
  ASSERT_TRUE(runMaker("/usr/bin/7zz",
                       QStringList{"a", "-bd", "-tzip", "-mm=Deflate64", archive} << namesOf(zipFiles()),
                       folder));
}

// Sound: a XAR bsdtar writes.
void bsdtarXar(const QString& folder, const QString& archive) {
  writeTree(folder, zipFiles());
  ASSERT_TRUE(runMaker("/usr/bin/bsdtar",
                       QStringList{"--format", "xar", "-cf", archive} << namesOf(zipFiles()), folder));
}

const Row rows[] = {
    {"overlong.zip", overlongZip, zipFiles(), "big.txt", "libarchive", "Info-ZIP", true},
    {"nomethod.zip", noMethodZip, zipFiles(), "big.txt", "libarchive", "The Unarchiver", false},
    {"deflate64.zip", deflate64Zip, zipFiles(), "", "", "", false},
    {"two.xar", bsdtarXar, zipFiles(), "", "", "", false},
};

class DamageFound : public SessionTest {
protected:
  std::unique_ptr<ArchiveSession> open(const Row& row) {
    const QString archive = dir.file(row.name);
    row.make(dir.file(QString("src-") + row.name), archive);
    auto s = std::make_unique<ArchiveSession>(archive);
    // Whatever could be read of a damaged archive is not kept.
    s->setAskKeep([](int, const QString&, int) { return false; });
    return s;
  }
  void expectDamageTold(const Row& row, const QString& text) {
    EXPECT_TRUE(text.contains(QStringLiteral("“") + row.damaged + QStringLiteral("”"))) << text.toStdString();
    EXPECT_TRUE(text.contains(row.finder)) << text.toStdString();
    if (*row.passer) EXPECT_TRUE(text.contains(row.passer)) << text.toStdString();
  }
  TempDir dir;
  Job job;
};

TEST_F(DamageFound, TestAndExtractAllTellWhatAnyReaderFound) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = open(row);
    s->load(job);
    EXPECT_FALSE(s->listingIncomplete());

    // Test.
    std::optional<ArchiveError> tested;
    try {
      s->test(job);
    } catch (const ArchiveError& e) {
      tested = e;
    }
    if (*row.damaged) {
      ASSERT_TRUE(tested) << "Test passed";
      EXPECT_TRUE(tested->isDamage()) << tested->description().toStdString();
      EXPECT_EQ(tested->damagedEntry(), row.damaged);
      expectDamageTold(row, tested->description());
    } else {
      EXPECT_FALSE(tested) << tested->description().toStdString();
    }

    // Extract All.
    const QString out = dir.file(QString("out-") + row.name);
    QDir().mkpath(out);
    std::optional<ArchiveError> unpacked;
    try {
      s->extract(std::nullopt, out, job);
    } catch (const ArchiveError& e) {
      unpacked = e;
    }
    if (*row.damaged) {
      ASSERT_TRUE(unpacked) << "Extract All placed " << itemsBelow(out).join(", ").toStdString();
      EXPECT_TRUE(unpacked->description().contains(QStringLiteral("“") + row.damaged + QStringLiteral("”")))
          << unpacked->description().toStdString();
      EXPECT_FALSE(itemsBelow(out).contains(row.damaged));
    } else {
      ASSERT_FALSE(unpacked) << unpacked->description().toStdString();
      for (const auto& [name, data] : row.files)
        EXPECT_EQ(readFile(out + '/' + name), data) << name.toStdString();
    }
  }
}

TEST_F(DamageFound, TheCheckAfterAChangeTellsWhatAnyReaderFound) {
  Prefs::shared().setVerifyAfterEdit(true);
  for (const Row& row : rows) {
    if (QString(row.name).endsWith(".xar")) continue;  // not changed here
    SCOPED_TRACE(row.name);
    auto s = open(row);
    s->load(job);
    const QByteArray before = readFile(dir.file(row.name));
    writeFile(dir.file("added.txt"), "added\n");
    std::optional<ArchiveError> changed;
    try {
      s->apply({EditOp::add({dir.file("added.txt")}, {})}, job);
    } catch (const ArchiveError& e) {
      changed = e;
    }
    if (*row.damaged) {
      // Refused by the check, or already by the writer that read the
      // damaged entry.
      ASSERT_TRUE(changed) << "the change was made";
      const QString text = changed->description();
      EXPECT_TRUE(text.contains(QStringLiteral("“") + row.damaged + QStringLiteral("”")))
          << text.toStdString();
      EXPECT_TRUE(text.contains(row.finder)) << text.toStdString();
      if (row.checkRefuses) {
        EXPECT_TRUE(text.contains("did not pass its check")) << text.toStdString();
        EXPECT_TRUE(text.contains(row.passer)) << text.toStdString();
      } else {
        EXPECT_TRUE(changed->isDamage()) << text.toStdString();
      }
      EXPECT_EQ(readFile(dir.file(row.name)), before);
    } else {
      ASSERT_FALSE(changed) << changed->description().toStdString();
      EXPECT_TRUE(listedPaths(*s).contains("added.txt"));
    }
    // Nothing is left beside the archive.
    for (const QString& item : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
      EXPECT_FALSE(item.startsWith(".tarnwell-")) << item.toStdString();
  }
}

}  // namespace
}  // namespace tarnwell::test
