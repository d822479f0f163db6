// A change does what it says, or is refused saying why, on archives as the
// ordinary tools make them: a solid RAR of three files (rar -s), bsdtar's 7z
// and ZIP of a folder (every name stored as "./a.txt"). Delete, rename and
// add, with the check after a change on and off, leave exactly what was
// asked, as protected as it was (no password put on what had none), in the
// archive's own dialect, and the tools' own tests pass. A damaged AES ZIP
// changed with the right password is refused as damaged, never as a wrong
// password; an archive another program changed after it was read is refused
// saying so. (A crc cpio keeps its dialect through every change: CrcCpio.)
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/ReplacedArchive.h"

namespace tarnwell::test {
namespace {

// What a technical listing says of one entry.
struct Listed {
  QString path;
  bool encrypted = false;
};

// A technical listing (7zz l -slt, unrar lt): the archive's type (7-Zip's
// name) and whether it is solid, then its entries.
struct Technical {
  QString type;
  QString solid;
  std::vector<Listed> entries;
  QString text;
};

// unrar's technical listing (unrar lt), for a RAR: 7-Zip here reads none.
Technical rarListing(const QString& archive) {
  const Run::Output out = Run::run("/usr/bin/unrar", {"lt", "-p-", archive}, std::nullopt, Run::Sink::capture(),
                                   nullptr);
  EXPECT_EQ(out.status, 0) << out.text().toStdString();
  Technical t;
  t.text = out.text();
  for (const QString& raw : QString::fromUtf8(out.out).split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith("Details: ")) {
      t.type = line.contains("RAR 5") ? "Rar5" : line.mid(9);
      t.solid = line.contains("solid") ? "+" : "-";
    } else if (line.startsWith("Name: ")) {
      t.entries.push_back({line.mid(6)});
    } else if (line.startsWith("Flags: ") && !t.entries.empty()) {
      t.entries.back().encrypted = line.contains("encrypted");
    }
  }
  return t;
}

Technical technicalListing(const QString& archive) {
  if (archive.endsWith(".rar")) return rarListing(archive);
  const Run::Output out = Run::run("/usr/bin/7zz", {"l", "-slt", "-pnot-the-password", archive}, std::nullopt,
                                   Run::Sink::capture(), nullptr);
  EXPECT_EQ(out.status, 0) << out.text().toStdString();
  Technical t;
  t.text = out.text();
  bool entries = false;
  for (const QString& line : QString::fromUtf8(out.out).split('\n')) {
    if (line == "----------") entries = true;
    const qsizetype equals = line.indexOf(" = ");
    if (equals < 0) continue;
    const QString key = line.left(equals);
    const QString value = line.mid(equals + 3);
    if (!entries) {
      if (key == "Type") t.type = value;
      if (key == "Solid") t.solid = value;
    } else if (key == "Path") {
      t.entries.push_back({value});
    } else if (key == "Encrypted" && !t.entries.empty()) {
      t.entries.back().encrypted = value == "+";
    }
  }
  return t;
}

// A tool's own test of the archive passes (no password: what is encrypted
// fails it).
void expectToolTestPasses(const QString& tool, const QStringList& args) {
  const Run::Output out = Run::run(tool, args, std::nullopt, Run::Sink::capture(), nullptr);
  EXPECT_EQ(out.status, 0) << tool.toStdString() << ": " << out.text().toStdString();
}

class ChangesAsAsked : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    rar_ = Run::findTool({"rar"}, std::nullopt, false);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      writeFile(dir.file(QString("src/") + name), QByteArray(name).repeated(3000));
    writeFile(dir.file("new.txt"), "added later\n");
  }
  std::optional<QString> rar_;
  TempDir dir;
  Job job;
};

// One archive as an ordinary tool makes it.
struct Made {
  const char* what;
  const char* name;
  // The tool and its arguments, run in the folder of a.txt, b.txt, c.txt.
  const char* tool;
  QStringList args;
  // 7-Zip's name of its type, and whether it is solid.
  const char* type;
  const char* solid;
  // The kept entries keep a leading "./".
  bool dotNames;
};

TEST_F(ChangesAsAsked, DeleteRenameAndAddOnOrdinaryArchivesDoExactlyThat) {
  if (!rar_) GTEST_SKIP() << "rar is not installed";
  const Made made[] = {
      {"solid RAR",
       "w.rar",
       "rar",
       {"a", "-s", "-idq", "../w.rar", "a.txt", "b.txt", "c.txt"},
       "Rar5",
       "+",
       false},
      {"bsdtar's 7z of a folder",
       "x.7z",
       "/usr/bin/bsdtar",
       {"--format", "7zip", "-cf", "../x.7z", "."},
       "7z",
       "+",
       true},
      {"bsdtar's ZIP of a folder",
       "x.zip",
       "/usr/bin/bsdtar",
       {"--format", "zip", "-cf", "../x.zip", "."},
       "zip",
       "",
       true},
  };
  const struct {
    const char* what;
    std::vector<EditOp> ops;
    QStringList after;
  } changes[] = {
      {"delete", {EditOp::remove({"a.txt"})}, {"b.txt", "c.txt"}},
      {"rename", {EditOp::rename("b.txt", "z.txt")}, {"a.txt", "c.txt", "z.txt"}},
      {"add", {EditOp::add({dir.file("new.txt")}, "")}, {"a.txt", "b.txt", "c.txt", "new.txt"}},
  };
  for (const Made& m : made) {
    const QString tool = QString(m.tool) == "rar" ? *rar_ : QString(m.tool);
    ASSERT_TRUE(runMaker(tool, m.args, dir.file("src")));
    for (const auto& change : changes)
      for (const bool check : {true, false}) {
        SCOPED_TRACE(std::string(m.what) + ", " + change.what + (check ? ", checked" : ", unchecked"));
        Prefs::shared().setVerifyAfterEdit(check);
        const QString archive = dir.file(QString("%1-%2-%3").arg(change.what).arg(check).arg(m.name));
        QFile::remove(archive);
        ASSERT_TRUE(QFile::copy(dir.file(m.name), archive));

        // The text shown: none, the change is made.
        ArchiveSession s(archive);
        s.load(job);
        ASSERT_FALSE(s.readOnlyReason().has_value()) << s.readOnlyReason()->toStdString();
        try {
          s.apply(change.ops, job);
        } catch (const ArchiveError& e) {
          ADD_FAILURE() << e.description().toStdString();
          continue;
        }
        QStringList shown = listedPaths(s);
        shown.removeAll("");
        EXPECT_EQ(shown, change.after);

        // The archive afterwards, as 7-Zip or unrar list it: the same type, as
        // solid as it was, nothing encrypted, the names asked for, the kept
        // ones as they were stored.
        const Technical listed = technicalListing(archive);
        SCOPED_TRACE(listed.text.toStdString());
        EXPECT_EQ(listed.type, m.type);
        EXPECT_EQ(listed.solid, m.solid);
        QStringList names;
        for (const Listed& e : listed.entries) {
          EXPECT_FALSE(e.encrypted) << e.path.toStdString();
          if (e.path == "." || e.path == "./" || e.path == archive) continue;
          QString name = e.path;
          if (name.startsWith("./")) name = name.mid(2);
          names << name;
          if (m.dotNames && name == "c.txt") EXPECT_EQ(e.path, "./c.txt");
        }
        names.sort();
        EXPECT_EQ(names, change.after);

        // The tools' own tests, without a password.
        if (QString(m.type) == "Rar5")
          expectToolTestPasses("/usr/bin/unrar", {"t", "-idq", "-p-", archive});
        else
          expectToolTestPasses("/usr/bin/7zz", {"t", "-bso0", "-pnot-the-password", archive});
        if (QString(m.type) == "zip") expectToolTestPasses("/usr/bin/unzip", {"-tq", archive});
      }
  }
}

// A WinZip AES ZIP whose largest file is damaged: the password is proven on
// the smallest before the change, and the check after it tells the damage
// it meets in the changed archive as damage, whichever reader goes first.
TEST_F(ChangesAsAsked, ADamagedAesZipWithTheRightPasswordIsRefusedAsDamaged) {
  const QString password = QStringLiteral("s3cret pass");
  QRandomGenerator random{11};
  QStringList names;
  for (const auto& [name, words] :
       {std::pair{"file1.txt", 4000}, {"file2.txt", 6000}, {"file11.txt", 40000}}) {
    QByteArray text;
    for (int i = 0; i < words; ++i) text += QByteArray::number(random.bounded(100000)) + ' ';
    names << QString::fromLatin1(name);
    writeFile(dir.file("aes/") + name, text);
  }
  ASSERT_TRUE(makeWinZipAes(dir.file("whole.zip"), dir.file("aes"), names, password));
  // 50 bytes overwritten in the middle of file11.txt's data.
  QByteArray zip = readFile(dir.file("whole.zip"));
  const auto word = [&](qsizetype i) { return int(uchar(zip[i])) | int(uchar(zip[i + 1])) << 8; };
  qsizetype header = zip.indexOf(QByteArray("PK\x03\x04"));
  while (header >= 0 && zip.mid(header + 30, word(header + 26)) != "file11.txt")
    header = zip.indexOf(QByteArray("PK\x03\x04"), header + 4);
  ASSERT_GE(header, 0);
  const qsizetype data = header + 30 + word(header + 26) + word(header + 28);
  qsizetype end = zip.indexOf(QByteArray("PK\x03\x04"), data);
  if (end < 0) end = zip.indexOf(QByteArray("PK\x01\x02"), data);
  ASSERT_GT(end, data + 100);
  for (qsizetype i = (data + end) / 2; i < (data + end) / 2 + 50; ++i) zip[i] = char(0x5a);

  Prefs::shared().setVerifyAfterEdit(true);
  const auto unpack = [&](ArchiveSession& s, const QString& path) {
    const QString out = dir.file("out");
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    s.extract(std::vector<ArchiveEntry>{*s.index()->entry(path)}, out, job);
  };
  // What the user did after opening it, before the change: the password
  // asked for by the change, proven before it, or typed but proven only
  // inside the check after it.
  const struct {
    const char* name;
    std::function<void(ArchiveSession& s)> first;
    int questions;  // of the change itself
  } befores[] = {
      {"the password asked for by the change", nullptr, 1},
      {"password proven by unpacking file1.txt first", [&](ArchiveSession& s) { unpack(s, "file1.txt"); }, 0},
      {"the password tried on the damaged file first",
       [&](ArchiveSession& s) { EXPECT_THROW(unpack(s, "file11.txt"), ArchiveError); }, 0},
  };
  for (const auto& before : befores)
    for (const char* reader : {"", "7zz", "bsdtar", "infozip"}) {
      SCOPED_TRACE(std::string(before.name) + ", read by " + (*reader ? reader : "default"));
      Prefs::StringMap chosen;
      if (*reader) chosen.insert(QStringLiteral("zip"), QString::fromLatin1(reader));
      Prefs::shared().setReaders(chosen);
      const QString archive = dir.file(QString("damaged-%1.zip").arg(reader));
      writeFile(archive, zip);
      ArchiveSession s(archive);
      int questions = 0;
      s.setAskPassword([&](bool) -> std::optional<QString> {
        ++questions;
        return password;
      });
      s.load(job);
      if (before.first) before.first(s);
      questions = 0;
      QString text;
      try {
        s.apply({EditOp::remove({"file2.txt"})}, job);
        ADD_FAILURE() << "changed";
      } catch (const ArchiveError& e) {
        text = e.description();
        EXPECT_FALSE(e.isPasswordError());
      }
      SCOPED_TRACE(text.toStdString());
      EXPECT_TRUE(
          text.startsWith("The changed archive did not pass its check, so the original was kept as it was."));
      EXPECT_TRUE(text.contains("damaged"));
      EXPECT_TRUE(text.contains("“file11.txt”"));
      EXPECT_FALSE(text.contains("not right"));
      EXPECT_EQ(questions, before.questions);
      EXPECT_EQ(readFile(archive), zip);
    }
}

// Another program (or another window) changes the archive after it was
// read: the change is refused saying so, and the file is left as that
// program made it.
TEST_F(ChangesAsAsked, AnArchiveChangedByAnotherProgramSinceItWasReadIsRefusedSayingSo) {
  ASSERT_TRUE(
      runMaker("/usr/bin/bsdtar", {"--format", "zip", "-cf", dir.file("x.zip"), "."}, dir.file("src")));
  const struct {
    const char* what;
    std::function<void(const QString&)> act;
  } others[] = {
      {"another program added a file",
       [&](const QString& archive) { runOK("/usr/bin/zip", {"-q", archive, "new.txt"}, dir.path()); }},
      {"another program wrote it again as it was",
       [&](const QString& archive) {
         const QByteArray bytes = readFile(archive);
         QFile f(archive);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write(bytes);
       }},
      {"another window added a file",
       [&](const QString& archive) {
         ArchiveSession other(archive);
         other.load(job);
         other.apply({EditOp::add({dir.file("new.txt")}, "")}, job);
       }},
  };
  for (const bool check : {true, false})
    for (const auto& other : others) {
      SCOPED_TRACE(std::string(other.what) + (check ? ", checked" : ", unchecked"));
      Prefs::shared().setVerifyAfterEdit(check);
      const QString archive = dir.file("changed.zip");
      QFile::remove(archive);
      ASSERT_TRUE(QFile::copy(dir.file("x.zip"), archive));
      ArchiveSession s(archive);
      s.load(job);
      other.act(archive);
      const QByteArray theirs = readFile(archive);
      QString text;
      try {
        s.apply({EditOp::remove({"a.txt"})}, job);
        ADD_FAILURE() << "changed";
      } catch (const ArchiveError& e) {
        text = e.description();
      }
      EXPECT_EQ(text, "The change was not made: “changed.zip” was changed by another program since Tarnwell read it. Open it again.");
      EXPECT_EQ(text, ReplacedArchive::changedElsewhere("changed.zip"));
      EXPECT_EQ(readFile(archive), theirs);
      // Read again, it can be changed.
      ArchiveSession again(archive);
      again.load(job);
      EXPECT_NO_THROW(again.apply({EditOp::remove({"a.txt"})}, job));
      EXPECT_FALSE(again.index()->contains("a.txt"));
    }
}

}  // namespace
}  // namespace tarnwell::test
