// Changing an archive whose entries are encrypted while their names can be
// read (a 7z made with -mhe=off, a RAR, an AES ZIP): the user is asked for
// the password once, whichever writer the settings choose, and afterwards
// every entry, the added one too, is still encrypted; a writer that cannot
// put a password on the format is refused and the archive stays as it was.
#include <QDir>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

const QString password = QStringLiteral("secret");

struct Protected {
  const char* format;  // the extension
  EngineID writer;
  // The writer can put a password on the format; otherwise the change is
  // refused.
  bool keeps;
  // A ZIP's encryption method (7-Zip's name); AES-256 unless named.
  const char* zipMethod = "AES256";
};

const Protected cases[] = {
    {"7z", EngineID::sevenZip, true},
    {"7z", EngineID::libarchive, false},
    {"7z", EngineID::bsdtar, false},
    {"rar", EngineID::rar, true},
    {"zip", EngineID::libarchive, true},
    {"zip", EngineID::sevenZip, true},
    {"zip", EngineID::bsdtar, true},
    {"zip", EngineID::infozip, true},
    {"zip", EngineID::libarchive, true, "ZipCrypto"},
    {"zip", EngineID::infozip, true, "ZipCrypto"},
};

struct Case {
  Protected archive;
  bool check;  // the check after a change is on
};

// `keptOnly`: only the writers that can keep the protection.
std::vector<Case> allCases(bool keptOnly) {
  std::vector<Case> all;
  for (const Protected& p : cases)
    for (bool check : {false, true})
      if (p.keeps || !keptOnly) all.push_back({p, check});
  return all;
}

std::string describe(const Case& c) {
  const std::string method =
      std::string(c.archive.format) == "zip" ? std::string("_") + c.archive.zipMethod : std::string();
  return std::string(c.archive.format) + method + "_" + c.archive.writer.rawValue().toStdString() +
         (c.check ? "_checked" : "_unchecked");
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << describe(c);
}

class ProtectedChange : public SessionTest, public ::testing::WithParamInterface<Case> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    const Protected& p = GetParam().archive;
    const EngineID maker =
        QLatin1String(p.format) == QLatin1String("rar") ? EngineID::rar : EngineID::sevenZip;
    if (!have(maker) || !have(p.writer)) GTEST_SKIP() << "the tools are not all available here";
    writeFile(dir.file("in/file.txt"), "protected content");
    writeFile(dir.file("new.txt"), "added content");
    archive = dir.file(QStringLiteral("p.") + p.format);
    const QString format = p.format;
    if (format == "rar") {
      make(*Run::findTool({"rar"}, std::nullopt, false),
           {"a", "-p", "-ep1", archive, dir.file("in/file.txt")});
    } else {
      const QString sevenZip = *Run::findTool({"7zz"}, std::nullopt, false);
      if (format == "7z")
        make(sevenZip, {"a", "-p", "-mhe=off", archive, dir.file("in/file.txt")});
      else
        make(sevenZip,
             {"a", "-p", "-tzip", QStringLiteral("-mem=") + p.zipMethod, archive, dir.file("in/file.txt")});
    }
    original = readFile(archive);
    Prefs::shared().setWriters({{ArchiveFormat::byName(archive)->rawValue(), p.writer.rawValue()}});
    Prefs::shared().setVerifyAfterEdit(GetParam().check);
  }
  void make(const QString& tool, const QStringList& args) {
    // The password on standard input, never on a command line.
    const Run::Output out = Run::run(tool, args, dir.path(), Run::Sink::capture(), nullptr,
                                     (password + "\n" + password + "\n").toUtf8());
    ASSERT_EQ(out.status, 0) << out.err.toStdString();
  }
  // Every file of the archive as its own tool lists it.
  std::vector<ArchiveEntry> listed(const std::optional<QString>& pw) {
    const ArchiveFormat format = *ArchiveFormat::byName(archive);
    Engine& lister = realEngine(format == ArchiveFormat::rar ? EngineID::rar : EngineID::sevenZip);
    return lister.list(ArchiveRef{archive, format, {}, pw}, job);
  }

  TempDir dir;
  QString archive;
  QByteArray original;
  Job job;
};

TEST_P(ProtectedChange, AsksOnceAndKeepsEveryEntryEncrypted) {
  ArchiveSession s(archive);
  int asked = 0;
  s.setAskPassword([&](bool) -> std::optional<QString> {
    ++asked;
    return password;
  });
  s.load(job);
  ASSERT_EQ(asked, 0) << "the names can be read without the password";

  if (!GetParam().archive.keeps) {
    try {
      s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job);
      FAIL() << "the change went ahead without the archive's protection";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::unsupported) << e.description().toStdString();
      EXPECT_TRUE(e.description().contains("password")) << e.description().toStdString();
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(readFile(archive), original);
    return;
  }

  ASSERT_NO_THROW(s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job));
  EXPECT_EQ(asked, 1);
  std::vector<ArchiveEntry> entries = listed(password);
  QStringList paths;
  for (const ArchiveEntry& e : entries) {
    if (e.isDirectory) continue;
    paths.append(e.path);
    EXPECT_TRUE(e.encrypted) << e.path.toStdString() << " is stored without the password";
  }
  paths.sort();
  EXPECT_EQ(paths, (QStringList{"file.txt", "new.txt"}));

  // Both read back with the password, and not without it.
  const ArchiveFormat format = *ArchiveFormat::byName(archive);
  Engine& reader = realEngine(format == ArchiveFormat::rar ? EngineID::rar : EngineID::sevenZip);
  for (const ArchiveEntry& e : entries) {
    if (e.isDirectory) continue;
    EXPECT_EQ(reader.readEntry(ArchiveRef{archive, format, {}, password}, e, job),
              e.path == "new.txt" ? QByteArray("added content") : QByteArray("protected content"));
    EXPECT_THROW(reader.readEntry(ArchiveRef{archive, format, {}, std::nullopt}, e, job), ArchiveError);
  }
}

// The writers that keep the protection, for what happens at the question.
class ProtectedChangeAsked : public ProtectedChange {};

TEST_P(ProtectedChangeAsked, ACancelledQuestionChangesNothing) {
  ArchiveSession s(archive);
  s.setAskPassword([](bool) -> std::optional<QString> { return std::nullopt; });
  s.load(job);
  try {
    s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::cancelled) << e.what();
  }
  EXPECT_EQ(readFile(archive), original);
}

TEST_P(ProtectedChangeAsked, AWrongPasswordIsAskedAgainBeforeAnythingIsWritten) {
  ArchiveSession s(archive);
  std::vector<bool> again;
  s.setAskPassword([&](bool wrong) -> std::optional<QString> {
    again.push_back(wrong);
    return again.size() == 1 ? QStringLiteral("wrong") : password;
  });
  s.load(job);
  ASSERT_NO_THROW(s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job));
  EXPECT_EQ(again, (std::vector<bool>{false, true}));
  for (const ArchiveEntry& e : listed(password))
    if (!e.isDirectory) EXPECT_TRUE(e.encrypted) << e.path.toStdString();
}

// Answers the archive's readers refuse as wrong passwords (a wrong
// password can pass a ZipCrypto header check by chance; such answers are
// left out so that every run asks the same).
QStringList refusedAnswers(const QString& archive, Job& job) {
  const ArchiveFormat format = *ArchiveFormat::byName(archive);
  QStringList refused;
  for (int i = 0; refused.size() < 2 && i < 100; ++i) {
    const QString answer = QStringLiteral("wrong%1").arg(i);
    bool readBySome = false;
    bool refusedBySome = false;
    for (EngineID id : {EngineID::libarchive, EngineID::sevenZip, EngineID::rar, EngineID::infozip}) {
      if (!have(id) || !realEngine(id).canRead(format)) continue;
      const ArchiveRef withAnswer{archive, format, {}, answer};
      try {
        for (const ArchiveEntry& e : realEngine(id).list(withAnswer, job))
          if (!e.isDirectory) realEngine(id).readEntry(withAnswer, e, job);
        readBySome = true;
      } catch (const ArchiveError& e) {
        if (e.isPasswordError()) refusedBySome = true;
      }
    }
    if (refusedBySome && !readBySome) refused.append(answer);
  }
  return refused;
}

TEST_P(ProtectedChangeAsked, TwoWrongAnswersEndTheChangeAfterTheSecondQuestion) {
  const QStringList wrong = refusedAnswers(archive, job);
  ASSERT_EQ(wrong.size(), 2);
  ArchiveSession s(archive);
  std::vector<bool> told;
  s.setAskPassword([&](bool wasWrong) -> std::optional<QString> {
    told.push_back(wasWrong);
    return wrong[int(told.size() - 1) % 2];
  });
  s.load(job);
  ASSERT_TRUE(told.empty()) << "the names can be read without the password";
  try {
    s.apply({EditOp::add({dir.file("new.txt")}, QString()), EditOp::newFolder(QStringLiteral("made"))}, job);
    FAIL() << "the change went ahead with a wrong password";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::wrongPassword) << e.description().toStdString();
  }
  EXPECT_EQ(told, (std::vector<bool>{false, true})) << "one question, one more after the wrong answer";
  EXPECT_EQ(readFile(archive), original);
  QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  EXPECT_EQ(left.filter(QStringLiteral(".tarnwell-")), QStringList())
      << "a work file stayed beside the archive";
}

// Adding to (or putting an opened file back into) a ZIP whose entries all
// use one encryption uses that one, whatever the settings say for new
// archives: every entry keeps the method 7-Zip tells, and unzip tests a
// ZipCrypto archive whole. (Info-ZIP's zip knows ZipCrypto only.)
class ProtectedZipChange : public ProtectedChange {};

TEST_P(ProtectedZipChange, AddedEntriesUseTheArchivesEncryption) {
  const Protected& p = GetParam().archive;
  const bool zipCrypto = QLatin1String(p.zipMethod) == QLatin1String("ZipCrypto");
  Prefs::shared().setZipEncryption(zipCrypto ? Prefs::ZipEncryption::aes256
                                             : Prefs::ZipEncryption::zipCrypto);
  writeFile(dir.file("back/file.txt"), "edited content");
  ArchiveSession s(archive);
  s.setAskPassword([&](bool) -> std::optional<QString> { return password; });
  s.load(job);
  ASSERT_NO_THROW(s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job));
  ASSERT_NO_THROW(s.apply({EditOp::add({dir.file("back/file.txt")}, QString())}, job));

  const Run::Output slt = Run::run(*Run::findTool({"7zz"}, std::nullopt, false),
                                   {"l", "-slt", "-p" + password, archive}, dir.path(), Run::Sink::capture());
  ASSERT_EQ(slt.status, 0) << slt.err.toStdString();
  QStringList methods;
  for (const QString& line : QString::fromUtf8(slt.out).split('\n'))
    if (line.startsWith(QLatin1String("Method = "))) methods << line.mid(9);
  ASSERT_EQ(methods.size(), 2) << slt.text().toStdString();
  for (const QString& method : methods)
    EXPECT_TRUE(method.startsWith(zipCrypto ? QLatin1String("ZipCrypto") : QLatin1String("AES-256")))
        << method.toStdString();
  if (zipCrypto) {
    // A test password on the checking tool's command line.
    const Run::Output tested = Run::run(*Run::findTool({"unzip"}, std::nullopt, false),
                                        {"-t", "-P", password, archive}, dir.path(), Run::Sink::capture());
    EXPECT_EQ(tested.status, 0) << tested.text().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, ProtectedChange, ::testing::ValuesIn(allCases(false)),
                         [](const auto& info) { return describe(info.param); });
INSTANTIATE_TEST_SUITE_P(Writers, ProtectedChangeAsked, ::testing::ValuesIn(allCases(true)),
                         [](const auto& info) { return describe(info.param); });

// The ZIPs, with the writers that can use their encryption.
std::vector<Case> zipCases() {
  std::vector<Case> zips;
  for (const Case& c : allCases(true)) {
    const bool zipCrypto = QLatin1String(c.archive.zipMethod) == QLatin1String("ZipCrypto");
    if (QLatin1String(c.archive.format) == QLatin1String("zip") &&
        (c.archive.writer != EngineID::infozip || zipCrypto))
      zips.push_back(c);
  }
  return zips;
}
INSTANTIATE_TEST_SUITE_P(Writers, ProtectedZipChange, ::testing::ValuesIn(zipCases()),
                         [](const auto& info) { return describe(info.param); });

}  // namespace
}  // namespace tarnwell::test
