#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "model/ArchiveError.h"
#include "model/Run.h"
#include "model/ToolFailure.h"

using namespace tarnwell;

namespace {

Run::Output output(int status, const QString& err, const QByteArray& out = {}) {
  Run::Output o;
  o.status = status;
  o.err = err;
  o.out = out;
  return o;
}

std::optional<QString> tool(const QString& name) {
  return Run::findTool({name}, std::nullopt, false);
}

using Kind = ArchiveError::Kind;
const std::optional<QString> none = std::nullopt;

}  // namespace

// ---- Password failures --------------------------------------------------------

TEST(ToolFailurePassword, PhrasesGiveNeedsOrWrongByWhetherOneWasGiven) {
  const char* phrases[] = {
      "skipping: a.txt  incorrect password",
      "ERROR: Wrong password : a.txt",
      "Cannot open encrypted archive. Wrong password?",
      "The PASSWORD REQUIRED here",
      "the password is incorrect",
      "This archive needs a password.",
      "a.txt: Incorrect passphrase: Unknown error -1",
      "a.txt: Too many incorrect passphrases: Unknown error -1",
      "a.txt: Passphrase required for this entry",
      "   skipping: a.txt                   unable to get password",
      "This archive requires a password to unpack. Use the -p option to provide one.",
      "  a.txt  (6 B)... Failed! (Missing or wrong password)",
      "Incorrect password for a.txt",
      "password incorrect--reenter: ",
      "file is Encrypted; a Password is needed",
  };
  for (const char* phrase : phrases) {
    SCOPED_TRACE(phrase);
    const auto without = passwordFailure(QString::fromUtf8(phrase), none);
    const auto with = passwordFailure(QString::fromUtf8(phrase), QStringLiteral("pw"));
    const auto empty = passwordFailure(QString::fromUtf8(phrase), QString());
    ASSERT_TRUE(without && with && empty);
    EXPECT_EQ(without->kind(), Kind::needsPassword);
    EXPECT_EQ(with->kind(), Kind::wrongPassword);
    EXPECT_EQ(empty->kind(), Kind::wrongPassword);
  }
}

TEST(ToolFailurePassword, OtherTextIsNoPasswordFailure) {
  for (const char* text : {"The file content is encrypted, but currently not supported", "checksum error",
                           "the archive header is encrypted", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(passwordFailure(QString::fromUtf8(text), none));
    EXPECT_FALSE(passwordFailure(QString::fromUtf8(text), QStringLiteral("pw")));
  }
}

TEST(ToolFailurePassword, UnansweredPromptMeansNeedsOnlyWithoutPassword) {
  // 7zz and unrar ask on standard input and stop at its end.
  const QString asked = QStringLiteral("Enter password (will not be echoed):\nBreak signaled");
  ASSERT_TRUE(passwordFailure(asked, none));
  EXPECT_EQ(passwordFailure(asked, none)->kind(), Kind::needsPassword);
  // With a password given the tool asks as well; the prompt alone says nothing.
  EXPECT_FALSE(passwordFailure(asked, QStringLiteral("pw")));
}

// ---- Messages ---------------------------------------------------------------

TEST(ToolFailureMessage, CannotOpenAsArchiveIsUnsupported) {
  for (const char* line :
       {"Open ERROR: Cannot open the file as [zip] archive", "CAN NOT open the file as archive",
        "can not open the file as [7z] archive", "Unsupported method", "this is Not Supported"}) {
    SCOPED_TRACE(line);
    const ArchiveError e = toolError("7-Zip", output(2, QString::fromUtf8(line) + "\n"), none);
    EXPECT_EQ(e.kind(), Kind::unsupported);
    EXPECT_EQ(e.description(), QStringLiteral("7-Zip: ") + QString::fromUtf8(line));
  }
  EXPECT_EQ(toolError("7-Zip", output(2, QString()), none).kind(), Kind::failed);
}

TEST(ToolFailureMessage, AFullDiskIsTheDiskFullTextWhicheverToolMetIt) {
  struct Case {
    const char* tool;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"unzip", 50, "error:  cannot create f5.txt\n"},
      {"bsdtar", 1, "bsdtar: f5.txt: Write failed: No space left on device\n"},
      {"7-Zip", 2, "ERROR: There is not enough space on the disk : f5.txt\n"},
      {"unrar", 5, "Write error in the file f5.txt\nNo space left on device\n"},
      {"unar", 1, "f5.txt... Disk quota exceeded\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tool);
    const ArchiveError e = toolError(k.tool, output(k.status, QString::fromUtf8(k.err)), none);
    EXPECT_EQ(e.kind(), Kind::diskSpace);
    EXPECT_EQ(e.description(), QStringLiteral("The disk is full, so ") + k.tool +
                                   QStringLiteral(" could not write everything."));
    EXPECT_FALSE(e.triesNextEngine());
  }
  EXPECT_EQ(toolError("zip", output(50, QString()), none).kind(), Kind::failed) << "50 is unzip's alone";
}


TEST(ToolFailureMessage, FailedQuotesLastFourErrorLinesTrimmed) {
  const QString err = "zero.\none.\n\n  two.\t\nthree.\n   \n\tfour.\n";
  const QByteArray out = "five  \n\nsix\n";
  const ArchiveError e = toolError("bsdtar", output(1, err, out), none);
  EXPECT_EQ(e.kind(), Kind::failed);
  EXPECT_EQ(e.description(), "bsdtar stopped (code 1).\none.\ntwo.\nthree.\nfour.");
  // With nothing on standard error, standard output's last lines.
  EXPECT_EQ(toolError("bsdtar", output(1, QString(), out), none).description(),
            "bsdtar stopped (code 1).\nfive\nsix");
  // Everything stays in the details.
  EXPECT_TRUE(e.details().contains("zero.")) << e.details().toStdString();
  EXPECT_TRUE(e.details().contains("six")) << e.details().toStdString();
}

TEST(ToolFailureMessage, ListingLinesAreNeverTheError) {
  // bsdtar's listing of a cut .tgz on standard output, its error on
  // standard error.
  const QByteArray listing =
      "-rw-r--r--  0 0      0       1200 Jan  1 00:00 package/password-reset.js\n"
      "-rw-r--r--  0 0      0       1200 Jan  1 00:00 package/encrypted-store.js\n"
      "-rw-r--r--  0 0      0       1200 Jan  1 00:00 package/lib/typescript.js\n";
  const ArchiveError e =
      toolError("bsdtar",
                output(1,
                       "bsdtar: Truncated input file (needed 118272 bytes, only 0 available)\n"
                       "bsdtar: Error exit delayed from previous errors.\n",
                       listing),
                none);
  EXPECT_EQ(e.kind(), Kind::failed);
  EXPECT_FALSE(e.description().contains("typescript.js")) << e.description().toStdString();
  EXPECT_TRUE(e.description().contains("Truncated input file")) << e.description().toStdString();
  EXPECT_TRUE(e.details().contains("package/lib/typescript.js"));
  // lsar testing a source tree: names that hold "password" and "encrypted"
  // are no password question.
  const ArchiveError tested =
      toolError("lsar",
                output(1, QString(),
                       "src/password.c... OK.\nsrc/encrypted_store.h... OK.\nsrc/wrong password.txt... OK.\n"
                       "src/main.c... Checksum failed!\n1 passed, 1 failed.\n"),
                none);
  EXPECT_EQ(tested.kind(), Kind::failed) << tested.description().toStdString();
  EXPECT_EQ(tested.damage(), ArchiveError::Damage::data);
  EXPECT_EQ(tested.damagedEntry(), "src/main.c");
}

TEST(ToolFailureMessage, WrappedSentencesAreQuotedWhole) {
  // unzip's message about a ZIP cut short before its directory, wrapped over
  // six lines: the shown lines begin and end with a sentence.
  const QString err =
      "  End-of-central-directory signature not found.  Either this file is not\n"
      "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
      "  latter case the central directory and zipfile comment will be found on\n"
      "  the last disk(s) of this archive.\n"
      "unzip:  cannot find zipfile directory in one of cut.zip or\n"
      "        cut.zip.zip, and cannot find cut.zip.ZIP, period.\n";
  const ArchiveError e = toolError("unzip", output(9, err, "Archive:  cut.zip\n"), none);
  EXPECT_EQ(e.damage(), ArchiveError::Damage::structure);
  const QStringList lines = e.description().split('\n');
  ASSERT_GE(lines.size(), 3) << e.description().toStdString();
  EXPECT_EQ(lines[0], "unzip stopped (code 9).");
  EXPECT_EQ(lines[1], "The archive is damaged: it ends early or its list of contents cannot be read.");
  for (const QString& line : lines.mid(2)) {
    SCOPED_TRACE(line.toStdString());
    EXPECT_FALSE(line.startsWith("latter") || line.startsWith("the last") || line.startsWith("a zipfile"));
    EXPECT_TRUE(line.endsWith('.'));
  }
  EXPECT_TRUE(e.description().contains(
      "unzip:  cannot find zipfile directory in one of cut.zip or cut.zip.zip, and cannot find cut.zip.ZIP, "
      "period."))
      << e.description().toStdString();
}

TEST(ToolFailureDamage, ToolMessagesTellTheDamageAndTheEntry) {
  using D = ArchiveError::Damage;
  struct Case {
    const char* tool;
    const char* err;
    const char* out;
    D damage;
    const char* entry;
  } cases[] = {
      {"unzip", "",
       "file2.txt               bad CRC 96432f68  (should be d38b93ff)\nAt least one error was detected.\n",
       D::data, "file2.txt"},
      {"unzip", "  error:  invalid compressed data to inflate dir/file2.txt\n", "", D::data, "dir/file2.txt"},
      // An encrypted entry whose password check passed: its guess about
      // the password is no refusal.
      {"unzip", "",
       "file2.txt               bad CRC 4574f40d  (should be fca88b49)\n"
       "    (may instead be incorrect password)\nAt least one error was detected in z.zip.\n",
       D::data, "file2.txt"},
      {"7-Zip", "ERROR: Data Error : dir/file2.txt\n", "Sub items Errors: 1\n", D::data, "dir/file2.txt"},
      {"7-Zip", "ERROR: CRC Failed : file2.txt\n", "", D::data, "file2.txt"},
      {"7-Zip", "ERRORS:\nHeaders Error\n", "Open ERROR: Cannot open the file as [7z] archive\n",
       D::structure, ""},
      {"unar", "", "  file2.txt  (117680 B)... Failed! (Wrong checksum)\n", D::data, "file2.txt"},
      {"lsar", "", "file5.txt... Unpacking failed!\n5 passed, 1 failed.\n", D::data, "file5.txt"},
      {"unrar", "Unexpected end of archive\nfile4.txt            - checksum error\n", "", D::structure,
       "file4.txt"},
      {"bsdtar", "file3.txt: truncated gzip input: Unknown error -1\n", "", D::structure, "file3.txt"},
      {"bsdtar", "bsdtar: Truncated input file (needed 57420 bytes, only 222 available)\n", "", D::structure,
       ""},
      {"bsdtar", "bsdtar: Unexpected Property ID = 55\n", "", D::structure, ""},
      {"bsdtar", "file2.txt: ZIP bad Authentication code: Unknown error -1\n", "", D::data, "file2.txt"},
      // bsdtar's CRC of a ZIP entry, and libarchive's own words for it
      // (which name no entry).
      {"bsdtar", "f5.bin: ZIP bad CRC: 0x81195302 should be 0x950aaf4a: Unknown error -1\n", "", D::data,
       "f5.bin"},
      {"libarchive", "ZIP bad CRC: 0x81195302 should be 0x950aaf4a\n", "", D::data, ""},
      {"bsdtar", "file2.txt: Lzma library error:  No progress is possible: Unknown error -1\n", "",
       D::structure, "file2.txt"},
      {"unzip", "error:  expected central file header signature not found (file #5).\n", "", D::structure, ""},
      // unzip names the archive, not an entry, in front of its own faults.
      {"unzip", "",
       "Archive:  /home/me/z.zip\nerror [/home/me/z.zip]:  start of central directory not found;\n"
       "  zipfile corrupt.\n",
       D::structure, ""},
      {"unzip", "warning [z.zip]:  60 extra bytes at beginning or within zipfile, corrupt\n", "", D::data, ""},
      {"bsdtar", "bsdtar: Lzma library error:  No progress is possible\n", "", D::structure, ""},
      {"unar", "Extraction to directory \"out\" failed (Wrong checksum.)\n", "", D::data, ""},
      {"lsar", "", "file2.txt... Unpacking failed!\nListing failed! (Error on decrunching.)\n", D::data,
       "file2.txt"},
      // A compression method no ZIP has, in an entry's header.
      {"unzip", "",
       "odd.txt:  unknown compression method\nAt least one warning-error was detected in z.zip.\n", D::data,
       "odd.txt"},
      {"bsdtar",
       "odd.txt: Unsupported ZIP compression method (20: ??): Invalid or incomplete multibyte or wide "
       "character\n"
       "bsdtar: Error exit delayed from previous errors.\n",
       "", D::data, "odd.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + ": " + c.err + c.out);
    const ArchiveError e = toolError(c.tool, output(2, QString::fromUtf8(c.err), c.out), none);
    EXPECT_EQ(e.kind(), Kind::failed);
    EXPECT_EQ(e.damage(), c.damage);
    EXPECT_EQ(e.damagedEntry(), QString::fromUtf8(c.entry));
    EXPECT_TRUE(e.description().startsWith(QString(c.tool) + " stopped (code 2"));
    EXPECT_EQ(e.description().split('\n').value(1).left(24), "The archive is damaged: ")
        << e.description().toStdString();
    if (*c.entry)
      EXPECT_TRUE(
          e.description().contains(QStringLiteral("“") + c.entry + QStringLiteral("” could not be read.")));
  }
  // A method the reader lacks is no damage: another reader may have it.
  const ArchiveError lacking = toolError(
      "bsdtar", output(1, "t.txt: Unsupported ZIP compression method (9: deflation-64-bit): Unknown error\n"),
      none);
  EXPECT_EQ(lacking.kind(), Kind::unsupported);
  EXPECT_EQ(lacking.damage(), D::none);
  // No damage words: no damage.
  EXPECT_EQ(toolError("zip", output(12, "zip error: Nothing to do!\n"), none).damage(), D::none);
}

TEST(ToolFailureDamage, SevenZipsPasswordGuessNamesTheEntry) {
  // 7-Zip's guess at a password is no damage of its own, but its line names
  // the entry it could not read.
  const std::optional<DamageReport> guess =
      findDamage(QStringLiteral("ERROR: Data Error in encrypted file. Wrong password? : dir/file2.txt"));
  ASSERT_TRUE(guess);
  EXPECT_EQ(guess->damage, ArchiveError::Damage::data);
  EXPECT_EQ(guess->entry, "dir/file2.txt");
}

TEST(ToolFailureMessage, PropertiesWithoutValueAreNoErrorLines) {
  // 7zz's listing of a cut ZIP with -ba: status 2 and nothing but the
  // properties of what it read.
  const ArchiveError e = toolError(
      "7-Zip",
      output(2, QString(),
             "Path = file1.txt\nFolder = -\nSize = 200000\nCreated = \nAttributes = \nComment = \n"
             "Host OS = \nVersion = 20\n\nPath = file2.txt\nSize = \n"),
      none);
  EXPECT_EQ(e.description(), "7-Zip stopped (code 2).\n") << e.description().toStdString();
}

TEST(ToolFailureMessage, RarStatusesHaveMeanings) {
  struct Case {
    const char* tool;
    int status;
    const char* firstLine;
  } cases[] = {
      {"rar", 3, "rar stopped (code 3: a damaged archive (CRC error))."},
      {"unrar", 11, "unrar stopped (code 11: a wrong password)."},
      {"rar", 20, "rar stopped (code 20)."},
      {"bsdtar", 3, "bsdtar stopped (code 3)."},
      {"RAR", 3, "RAR stopped (code 3)."},
      {"zip", -2, "zip stopped (code -2)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    const ArchiveError e = toolError(c.tool, output(c.status, "line a\nline b\n"), none);
    EXPECT_EQ(e.description(), QString::fromUtf8(c.firstLine) + "\nline a\nline b");
  }
  EXPECT_EQ(toolError("unzip", output(9, QString()), none).description(), "unzip stopped (code 9).\n");
  EXPECT_EQ(toolError("7-Zip", output(2, "not supported"), none).description(), "7-Zip: not supported");
  EXPECT_EQ(rarExitMeaning(7),
            "a wrong command line option (is unrar being used to make an archive? Only rar can make one)");
  EXPECT_EQ(rarExitMeaning(255), "it was stopped");
  EXPECT_FALSE(rarExitMeaning(0));
  EXPECT_FALSE(rarExitMeaning(13));
}

TEST(ToolFailureMessage, QuotedLinesNeverHoldThePassword) {
  const QString secret = QStringLiteral("hunter2");
  const Run::Output out =
      Run::run("/bin/sh", {"-c", "read -r p; echo \"bad key $p here\" >&2; echo \"$p\"; exit 2"},
               std::nullopt, Run::Sink::capture(), nullptr, (secret + "\n").toUtf8());
  const ArchiveError e = toolError("zip", out, secret);
  EXPECT_EQ(e.kind(), Kind::failed);
  EXPECT_FALSE(e.description().contains(secret)) << e.description().toStdString();
  EXPECT_TRUE(e.description().startsWith("zip stopped (code 2).\nbad key "));
}

// ---- What the real tools say -----------------------------------------------------

namespace {

// Archives made by the real tools in the test's folder, passwords handed on
// standard input.
class RealTools : public ::testing::Test {
protected:
  void SetUp() override {
    sevenZip_ = tool("7zz");
    if (!sevenZip_) GTEST_SKIP() << "7zz not installed";
    test::writeFile(dir_.file("a.txt"), "hello\n");
    make({"a", "-p", "-tzip", "-mem=AES256", dir_.file("aes.zip"), dir_.file("a.txt")});
    make({"a", "-p", "-tzip", "-mem=ZipCrypto", dir_.file("zc.zip"), dir_.file("a.txt")});
    make({"a", "-p", "-mhe=on", dir_.file("enc.7z"), dir_.file("a.txt")});
    test::writeFile(dir_.file("notzip.zip"), "this is no archive\n");
  }
  void make(const QStringList& args) {
    const Run::Output o = run(*sevenZip_, args, QByteArray("secret\nsecret\n"));
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
  }
  Run::Output run(const QString& tool, const QStringList& args,
                  const std::optional<QByteArray>& input = std::nullopt) {
    return Run::run(tool, args, dir_.path(), Run::Sink::capture(), nullptr, input);
  }
  static Kind kindOf(const char* name, const Run::Output& o, const std::optional<QString>& password) {
    EXPECT_NE(o.status, 0);
    return toolError(name, o, password).kind();
  }

  test::TempDir dir_;
  std::optional<QString> sevenZip_;
};

}  // namespace

TEST_F(RealTools, SevenZip) {
  EXPECT_EQ(kindOf("7-Zip", run(*sevenZip_, {"t", "aes.zip"}), none), Kind::needsPassword);
  EXPECT_EQ(kindOf("7-Zip", run(*sevenZip_, {"t", "aes.zip"}, QByteArray("wrong\n")), QString("wrong")),
            Kind::wrongPassword);
  EXPECT_EQ(kindOf("7-Zip", run(*sevenZip_, {"t", "enc.7z"}, QByteArray("wrong\n")), QString("wrong")),
            Kind::wrongPassword);
  const Run::Output notZip = run(*sevenZip_, {"t", "-tzip", "notzip.zip"});
  const ArchiveError e = toolError("7-Zip", notZip, none);
  EXPECT_EQ(e.kind(), Kind::unsupported) << e.description().toStdString();
  EXPECT_TRUE(e.description().startsWith("7-Zip: "));
}

TEST_F(RealTools, Bsdtar) {
  const auto bsdtar = tool("bsdtar");
  if (!bsdtar) GTEST_SKIP() << "bsdtar not installed";
  // bsdtar asks again after each refusal until it gives up with "Too many
  // incorrect passphrases"; ZipCrypto makes that quick. Its check byte lets
  // about one wrong password in 256 through, so the wrong password goes to a
  // fixed archive whose check byte is known to refuse it.
  const QString fixed = QStringLiteral(TARNWELL_TESTS_DIR "/engines/data/infozip/zipcrypto-mixed.zip");
  ASSERT_TRUE(QFileInfo::exists(fixed));
  EXPECT_EQ(kindOf("bsdtar", run(*bsdtar, {"-xOf", "zc.zip"}), none), Kind::needsPassword);
  EXPECT_EQ(kindOf("bsdtar", run(*bsdtar, {"-xOf", fixed}, QByteArray("wrong\n")), QString("wrong")),
            Kind::wrongPassword);
  // Header encryption of 7z is beyond bsdtar: the next engine takes over.
  EXPECT_EQ(kindOf("bsdtar", run(*bsdtar, {"-tf", "enc.7z"}), none), Kind::unsupported);
}

TEST_F(RealTools, InfoZipUnzip) {
  const auto unzip = tool("unzip");
  const auto zip = tool("zip");
  if (!unzip || !zip) GTEST_SKIP() << "zip/unzip not installed";
  Run::Options options;
  options.terminalPassword = QStringLiteral("secret");
  options.maxTerminalAnswers = 2;
  ASSERT_EQ(
      Run::run(*zip, {"-e", "infozip.zip", "a.txt"}, dir_.path(), Run::Sink::discard(), nullptr, options)
          .status,
      0);
  EXPECT_EQ(kindOf("unzip", run(*unzip, {"-t", "infozip.zip"}), none), Kind::needsPassword);
  EXPECT_EQ(kindOf("unzip", run(*unzip, {"-p", "infozip.zip"}), none), Kind::needsPassword);
}

TEST_F(RealTools, UnarAndLsar) {
  const auto unar = tool("unar");
  const auto lsar = tool("lsar");
  if (!unar || !lsar) GTEST_SKIP() << "unar/lsar not installed";
  EXPECT_EQ(kindOf("lsar", run(*lsar, {"-t", "enc.7z"}), none), Kind::needsPassword);
  EXPECT_EQ(kindOf("unar", run(*unar, {"-o", "out1", "aes.zip"}), none), Kind::needsPassword);
  // unar takes a password only on its command line; this throwaway one is
  // the test's own.
  EXPECT_EQ(kindOf("unar", run(*unar, {"-o", "out2", "-p", "wrong", "aes.zip"}), QString("wrong")),
            Kind::wrongPassword);
}

TEST_F(RealTools, RarAndUnrar) {
  const auto rar = tool("rar");
  const auto unrar = tool("unrar");
  if (!rar || !unrar) GTEST_SKIP() << "rar/unrar not installed";
  ASSERT_EQ(run(*rar, {"a", "-p", "enc.rar", "a.txt"}, QByteArray("secret\n")).status, 0);
  EXPECT_EQ(kindOf("unrar", run(*unrar, {"t", "enc.rar"}), none), Kind::needsPassword);
  const Run::Output wrong = run(*unrar, {"t", "-p", "enc.rar"}, QByteArray("wrong\n"));
  EXPECT_EQ(wrong.status, 11);
  EXPECT_EQ(kindOf("unrar", wrong, QString("wrong")), Kind::wrongPassword);

  // A damaged archive: one flipped byte in the stored data.
  QByteArray data(4000, '\0');
  for (int i = 0; i < data.size(); ++i) data[i] = char((i * 7919) % 251);
  test::writeFile(dir_.file("data.bin"), data);
  ASSERT_EQ(run(*rar, {"a", "-m0", "plain.rar", "data.bin"}).status, 0);
  QByteArray archive = test::readFile(dir_.file("plain.rar"));
  archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0xff);
  test::writeFile(dir_.file("bad.rar"), archive);
  for (const auto& [name, path] : {std::pair{"rar", *rar}, std::pair{"unrar", *unrar}}) {
    SCOPED_TRACE(name);
    const Run::Output bad = run(path, {"t", "bad.rar"});
    ASSERT_EQ(bad.status, 3);
    const ArchiveError e = toolError(name, bad, none);
    EXPECT_EQ(e.kind(), Kind::failed);
    EXPECT_TRUE(
        e.description().startsWith(QString(name) + " stopped (code 3: a damaged archive (CRC error)).\n"))
        << e.description().toStdString();
  }
}
