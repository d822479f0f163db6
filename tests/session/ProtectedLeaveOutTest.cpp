// Leaving out or renaming entries of a ZIP whose entries are encrypted
// (ZipCrypto by Info-ZIP, AES by 7-Zip), with libarchive as ZIP's writer:
// the entries are copied as they are, so no password is asked for unless
// the check after the change reads their data; the other entries stay
// encrypted and unpack with the password.
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

const QString password = QStringLiteral("secret");

class ProtectedLeaveOut : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!have(EngineID::sevenZip) || !have(EngineID::infozip)) GTEST_SKIP() << "7zz and zip are needed";
    writeFile(dir.file("in/keep.txt"), "kept content");
    writeFile(dir.file("in/drop.txt"), "dropped content");
    Prefs::shared().setWriters({{ArchiveFormat::byName(QStringLiteral("a.zip"))->rawValue(),
                                 EngineID(EngineID::libarchive).rawValue()}});
  }
  void make(const QString& archive, bool aes) {
    const QString tool = *Run::findTool({aes ? "7zz" : "zip"}, std::nullopt, false);
    const QStringList args =
        aes ? QStringList{"a", "-p", "-tzip", "-mem=AES256", archive, "keep.txt", "drop.txt"}
            : QStringList{"-q", "-P", password, archive, "keep.txt", "drop.txt"};
    const Run::Output out = Run::run(tool, args, dir.file("in"), Run::Sink::capture(), nullptr,
                                     (password + "\n" + password + "\n").toUtf8());
    ASSERT_EQ(out.status, 0) << out.err.toStdString();
  }

  TempDir dir;
  Job job;
};

TEST_F(ProtectedLeaveOut, DeletingAndRenamingNeedNoPassword) {
  const struct {
    const char* name;
    EditOp op;
    QString kept;
  } changes[] = {
      {"delete", EditOp::remove({"drop.txt"}), "keep.txt"},
      {"rename", EditOp::rename("keep.txt", "renamed.txt"), "renamed.txt"},
  };
  for (const bool aes : {false, true}) {
    for (const bool check : {false, true}) {
      for (const auto& change : changes) {
        SCOPED_TRACE(std::string(aes ? "AES" : "ZipCrypto") + (check ? " checked " : " unchecked ") +
                     change.name);
        Prefs::shared().setVerifyAfterEdit(check);
        const QString archive = dir.file(QString("p-%1-%2-%3.zip").arg(aes).arg(check).arg(change.name));
        make(archive, aes);
        ArchiveSession s(archive);
        int asked = 0;
        s.setAskPassword([&](bool) -> std::optional<QString> {
          ++asked;
          return password;
        });
        s.load(job);
        ASSERT_NO_THROW(s.apply({change.op}, job));
        // Only the check reads the entries' data.
        EXPECT_EQ(asked, check ? 1 : 0);
        Engine& reader = realEngine(EngineID::sevenZip);
        const ArchiveRef with{archive, ArchiveFormat::zip, {}, password};
        const ArchiveRef without{archive, ArchiveFormat::zip, {}, std::nullopt};
        EXPECT_EQ(reader.readEntry(with, ArchiveEntry(change.kept), job), QByteArray("kept content"));
        EXPECT_THROW(reader.readEntry(without, ArchiveEntry(change.kept), job), ArchiveError);
        for (const ArchiveEntry& e : reader.list(with, job)) EXPECT_TRUE(e.encrypted) << e.path.toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace tarnwell::test
