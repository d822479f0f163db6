// An encrypted ZIP that holds an empty file: a wrong ZipCrypto password
// passes the empty file's one check byte once in 256, and "opens" it, for
// there is no data whose checksum could fail. That proves nothing: the
// password is still told as wrong, never the archive as damaged, whichever
// reader the settings choose.
#include <archive.h>
#include <archive_entry.h>

#include <QDir>

#include "DamageOutcomes.h"
#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"

namespace tarnwell::test {
namespace {

// Whether libarchive reads the first entry of `zip` (the empty file) with
// `password` without an error.
bool opensFirstEntry(const QString& zip, const QString& password) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_add_passphrase(a, password.toUtf8().constData());
  bool opened = false;
  archive_entry* e = nullptr;
  if (archive_read_open_filename(a, zip.toUtf8().constData(), 1 << 16) == ARCHIVE_OK &&
      archive_read_next_header(a, &e) == ARCHIVE_OK) {
    char buffer[256];
    opened = archive_read_data(a, buffer, sizeof buffer) == 0;
  }
  archive_read_free(a);
  return opened;
}

class EmptyEncryptedFiles : public SessionTest {
protected:
  TempDir dir;
};

TEST_F(EmptyEncryptedFiles, AWrongPasswordThatAnEmptyFileLetsThroughIsStillWrong) {
  const QString src = dir.file("src");
  writeFile(src + "/empty.txt", "");
  QByteArray text;
  for (int i = 0; i < 4000; ++i) text += QByteArray::number(i * 7919 % 10007) + ' ';
  writeFile(src + "/words.txt", text);
  const QString zip = dir.file("locked.zip");
  ASSERT_TRUE(runMaker(QStringLiteral("/usr/bin/zip"),
                       QStringList{"-q", "-P", "the right one", zip, "empty.txt", "words.txt"}, src));
  // A wrong password whose check byte the empty file's header takes: one in
  // 256 does; 4096 candidates miss it once in 10^7.
  QString wrong;
  for (int i = 0; i < 4096 && wrong.isEmpty(); ++i) {
    const QString candidate = QStringLiteral("wrong %1").arg(i);
    if (opensFirstEntry(zip, candidate)) wrong = candidate;
  }
  ASSERT_FALSE(wrong.isEmpty());

  const char* const readers[] = {"", "7zz", "bsdtar", "infozip", "unar"};
  for (const char* reader : readers) {
    SCOPED_TRACE(std::string("read by ") + (*reader ? reader : "default"));
    Prefs::StringMap chosen;
    if (*reader) chosen.insert(QStringLiteral("zip"), QString::fromLatin1(reader));
    Prefs::shared().setReaders(chosen);
    const QString out = dir.file(QString("out-") + reader);
    QDir().mkpath(out);
    const DamageOutcome outcome = openTestAndUnpack(zip, wrong, true, out);
    SCOPED_TRACE(outcome.texts().toStdString());
    EXPECT_FALSE(outcome.texts().contains("damaged"));
    ASSERT_TRUE(outcome.test);
    EXPECT_TRUE(outcome.test->isPasswordError());
    ASSERT_TRUE(outcome.unpack);
    EXPECT_TRUE(outcome.unpack->isPasswordError());
    EXPECT_TRUE(outcome.keepQuestions.empty());
    EXPECT_TRUE(outcome.placed.isEmpty()) << outcome.placed.join(", ").toStdString();
  }
}

}  // namespace
}  // namespace tarnwell::test
