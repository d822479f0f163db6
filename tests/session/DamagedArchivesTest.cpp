// Damaged archives made here with the real tools, opened, tested and
// unpacked through the real readers.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

QByteArray text(int seed) {
  return numbersText(seed, 120000);
}

class Damaged : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    QDir().mkpath(dir.file("src"));
    for (int i = 0; i < 8; ++i) {
      const QString name = QStringLiteral("file%1.txt").arg(i);
      names << name;
      writeFile(dir.file("src/" + name), text(i));
    }
  }
  TempDir dir;
  QStringList names;
};

// The five damaged archives of the table, made from the same eight files.
class DamagedSet : public Damaged {
protected:
  void SetUp() override {
    Damaged::SetUp();
    if (HasFatalFailure()) return;
    const QString src = dir.file("src");
    ASSERT_TRUE(runMaker("/usr/bin/zip", QStringList{"-q", dir.file("good.zip")} << names, src));
    ASSERT_TRUE(runMaker("/usr/bin/bsdtar", QStringList{"-czf", dir.file("good.tgz")} << names, src));
    ASSERT_TRUE(runMaker("/usr/bin/rar", QStringList{"a", "-idq", dir.file("good.rar")} << names, src));
    ASSERT_TRUE(runMaker("/usr/bin/7zz", QStringList{"a", "-bd", dir.file("good.7z")} << names, src));
    ASSERT_TRUE(
        runMaker("/usr/bin/zip", QStringList{"-q", "-P", "secret", dir.file("locked.zip")} << names, src));
    makeDamaged();
  }
  // 64 bytes overwritten where one entry's data ends and the next entry's
  // header begins (its signature left whole): a CRC error and an entry that
  // cannot be inflated.
  static QByteArray overwritten(const QByteArray& zip, const char* nextName) {
    QByteArray bad = zip;
    const qsizetype header = zip.indexOf(QByteArray("PK\x03\x04"), zip.indexOf(nextName) - 30);
    for (qsizetype i = header - 56; i < header + 8; ++i)
      if (i < header || i >= header + 4) bad[i] = char(0xff);
    return bad;
  }
  void makeDamaged() {
    const QByteArray zip = readFile(dir.file("good.zip"));
    writeFile(dir.file("corrupt.zip"), overwritten(zip, "file3.txt"));
    writeFile(dir.file("locked-corrupt.zip"), overwritten(readFile(dir.file("locked.zip")), "file3.txt"));
    // Cut before the central directory, in the middle of an entry.
    writeFile(dir.file("cut.zip"), zip.left(zip.size() * 2 / 3));
    writeFile(dir.file("cut.tgz"), cutShort(readFile(dir.file("good.tgz"))));
    writeFile(dir.file("cut.rar"), cutShort(readFile(dir.file("good.rar"))));
    // The header at the end of a 7z, overwritten.
    QByteArray sevenZip = readFile(dir.file("good.7z"));
    for (int i = 0; i < 20; ++i) sevenZip[sevenZip.size() - 40 + i] = 0x55;
    writeFile(dir.file("bad.7z"), sevenZip);
  }
  // A session with a password question that counts and cancels, and a keep
  // question that answers `keep`.
  std::unique_ptr<ArchiveSession> open(const QString& name, bool keep = false) {
    auto s = std::make_unique<ArchiveSession>(dir.file(name));
    s->setAskPassword([this](bool) -> std::optional<QString> {
      ++passwordQuestions;
      return std::nullopt;
    });
    s->setAskKeep([this, keep](int unreadable, const QString& first, int whole) {
      keepQuestions.push_back({unreadable, first, whole});
      return keep;
    });
    return s;
  }
  struct KeepQuestion {
    int unreadable;
    QString first;
    int whole;
  };
  int passwordQuestions = 0;
  std::vector<KeepQuestion> keepQuestions;
  Job job;
};

std::string failureOf(const std::function<void()>& work, ArchiveError* caught) {
  try {
    work();
  } catch (const ArchiveError& e) {
    *caught = e;
    return e.description().toStdString();
  }
  ADD_FAILURE() << "no error";
  return {};
}

struct Case {
  const char* archive;
  // Listed at all, and then as a list that may be incomplete.
  bool lists;
  bool incomplete;
  // The entry the Test message names ("" where no reader names one).
  const char* testNames;
  // A tool that unpacks it as well as any ("" where none is compared):
  // every file it writes whole is kept.
  const char* reference;
};

const Case cases[] = {
    {"corrupt.zip", true, false, "file2.txt", "/usr/bin/unzip"},
    {"cut.zip", true, true, "", "/usr/bin/7zz"},
    {"cut.tgz", true, true, "file", "/usr/bin/bsdtar"},
    {"cut.rar", true, true, "file", "/usr/bin/unrar"},
    {"bad.7z", false, false, "", ""},
};

// The files `tool` unpacks whole from `archive` into `folder`.
QStringList wholeFromTool(const QString& tool, const QString& archive, const QString& folder,
                          const QString& sources) {
  QDir().mkpath(folder);
  QStringList args;
  if (tool.endsWith("/unzip")) args = {"-qq", "-o", archive, "-d", folder};
  if (tool.endsWith("/7zz")) args = {"x", "-y", "-bd", "-o" + folder, archive};
  if (tool.endsWith("/bsdtar")) args = {"-xf", archive, "-C", folder};
  if (tool.endsWith("/unrar")) args = {"x", "-idq", "-o+", archive, folder + '/'};
  // It fails (the archive is damaged) after writing what it could.
  Run::run(tool, args, folder, Run::Sink::discard(), nullptr);
  QStringList whole;
  for (const QString& item : itemsBelow(folder))
    if (QFileInfo(folder + '/' + item).isFile() && readFile(folder + '/' + item) == readFile(sources + '/' + item))
      whole << item;
  return whole;
}

TEST_F(DamagedSet, OpenTestAndUnpackTellDamageAndKeepWhatCouldBeRead) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    passwordQuestions = 0;
    keepQuestions.clear();
    // Open.
    auto s = open(c.archive);
    if (!c.lists) {
      ArchiveError e = ArchiveError::cancelled();
      const std::string text = failureOf([&] { s->load(job); }, &e);
      EXPECT_TRUE(e.isDamage()) << text;
      EXPECT_NE(text.find("The archive is damaged"), std::string::npos) << text;
      EXPECT_EQ(passwordQuestions, 0);
      continue;
    }
    s->load(job);
    EXPECT_EQ(s->listingIncomplete(), c.incomplete);
    EXPECT_EQ(s->readOnlyReason().has_value(), c.incomplete);
    if (c.incomplete) EXPECT_EQ(*s->readOnlyReason(), ArchiveSession::incompleteReason());
    EXPECT_FALSE(s->index()->all().empty());
    EXPECT_EQ(passwordQuestions, 0);

    // Test.
    ArchiveError tested = ArchiveError::cancelled();
    const std::string testText = failureOf([&] { s->test(job); }, &tested);
    EXPECT_TRUE(tested.isDamage()) << testText;
    EXPECT_NE(testText.find("The archive is damaged"), std::string::npos) << testText;
    if (*c.testNames) {
      EXPECT_TRUE(tested.damagedEntry().startsWith(c.testNames)) << testText;
      EXPECT_NE(testText.find("“" + tested.damagedEntry().toStdString() + "” could not be read."),
                std::string::npos)
          << testText;
    }
    // What a message quotes of the tool is its error, never its listing.
    EXPECT_EQ(testText.find("-rw-"), std::string::npos) << testText;
    EXPECT_EQ(testText.find("... OK"), std::string::npos) << testText;
    EXPECT_EQ(passwordQuestions, 0);

    // Extract All, discarding what could be read.
    const QStringList outsideBefore = itemsBelow(dir.path());
    const QString discarded = dir.file(QString("discard-") + c.archive);
    QDir().mkpath(discarded);
    ArchiveError unpacked = ArchiveError::cancelled();
    const std::string unpackText = failureOf([&] { s->extract(std::nullopt, discarded, job); }, &unpacked);
    EXPECT_TRUE(unpacked.isDamage()) << unpackText;
    ASSERT_EQ(keepQuestions.size(), 1u) << unpackText;
    EXPECT_GE(keepQuestions[0].unreadable, 1);
    EXPECT_GE(keepQuestions[0].whole, 1);
    EXPECT_TRUE(keepQuestions[0].first.startsWith("file")) << keepQuestions[0].first.toStdString();
    EXPECT_EQ(itemsBelow(discarded), QStringList());
    EXPECT_EQ(passwordQuestions, 0);

    // Extract All again, keeping it.
    auto kept = open(c.archive, true);
    kept->load(job);
    const QString keptFolder = dir.file(QString("keep-") + c.archive);
    QDir().mkpath(keptFolder);
    const QStringList placed = kept->extract(std::nullopt, keptFolder, job);
    ASSERT_EQ(keepQuestions.size(), 2u);
    const QStringList items = itemsBelow(keptFolder);
    EXPECT_EQ(qsizetype(keepQuestions[1].whole), items.size());
    if (*c.reference) {
      const QStringList byTool =
          wholeFromTool(c.reference, dir.file(c.archive), dir.file(QString("tool-") + c.archive), dir.file("src"));
      EXPECT_FALSE(byTool.isEmpty());
      for (const QString& file : byTool) EXPECT_TRUE(items.contains(file)) << file.toStdString() << " not kept";
    }
    EXPECT_EQ(placed.size(), items.size());
    EXPECT_LT(items.size(), names.size());
    for (const QString& item : items) {
      SCOPED_TRACE(item.toStdString());
      ASSERT_TRUE(names.contains(item));
      EXPECT_EQ(readFile(keptFolder + '/' + item), readFile(dir.file("src/" + item)));
    }
    EXPECT_EQ(passwordQuestions, 0);
    // Nothing anywhere else: no folder set aside, no file beside the two.
    QStringList outsideAfter = itemsBelow(dir.path());
    outsideAfter.removeIf([&](const QString& p) {
      return p.startsWith(QString("discard-") + c.archive) || p.startsWith(QString("keep-") + c.archive) ||
             p.startsWith(QString("tool-") + c.archive);
    });
    QStringList before = outsideBefore;
    before.removeIf([&](const QString& p) { return p.startsWith(QString("discard-") + c.archive); });
    EXPECT_EQ(outsideAfter, before);
  }
}

TEST_F(DamagedSet, UnpackHereWithoutAListingAsksTheSame) {
  // The file manager's Unpack Here: listing and unpacking in one go.
  for (const char* archive : {"cut.tgz", "corrupt.zip"}) {
    SCOPED_TRACE(archive);
    keepQuestions.clear();
    auto s = open(archive, true);
    const QString folder = dir.file(QString("here-") + archive);
    QDir().mkpath(folder);
    s->openAndExtract(folder, job);
    ASSERT_EQ(keepQuestions.size(), 1u);
    const QStringList items = itemsBelow(folder);
    EXPECT_EQ(qsizetype(keepQuestions[0].whole), items.size());
    for (const QString& item : items) {
      SCOPED_TRACE(item.toStdString());
      ASSERT_TRUE(names.contains(item));
      EXPECT_EQ(readFile(folder + '/' + item), readFile(dir.file("src/" + item)));
    }
    EXPECT_EQ(passwordQuestions, 0);
  }
}

TEST_F(DamagedSet, EncryptedEntriesStillAskForThePassword) {
  auto s = open("locked-corrupt.zip");
  s->load(job);
  ASSERT_TRUE(s->index()->anyEncrypted());
  EXPECT_EQ(passwordQuestions, 0);
  ArchiveError e = ArchiveError::failed({});
  failureOf([&] { s->test(job); }, &e);
  EXPECT_GE(passwordQuestions, 1);
  EXPECT_EQ(e.kind(), ArchiveError::Kind::cancelled);
}

// A TAR header in the middle that fails its checksum, in the TARs of
// bsdtar and GNU tar: the archive is told as damaged (its list may be
// incomplete, and it is not changed), never listed as whole one entry short.
TEST_F(Damaged, ATarHeaderThatFailsItsChecksumIsToldAsDamageNotLeftOut) {
  struct Maker {
    const char* name;
    const char* tool;
    QStringList args;
  };
  const Maker makers[] = {
      {"ustar.tar", "/usr/bin/bsdtar", {"--format", "ustar", "-cf"}},
      {"pax.tar", "/usr/bin/bsdtar", {"--format", "pax", "-cf"}},
      {"gnu.tar", "/usr/bin/tar", {"--format=gnu", "-cf"}},
  };
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.name);
    const QString archive = dir.file(m.name);
    ASSERT_TRUE(runMaker(m.tool, QStringList(m.args) << archive << names, dir.file("src")));
    // The header of the fourth file: one digit of its mode changed, so that
    // its checksum no longer adds up.
    QByteArray bytes = readFile(archive);
    qsizetype header = bytes.indexOf(QByteArray("file3.txt"));
    while (header > 0 && header % 512 != 0) header = bytes.indexOf(QByteArray("file3.txt"), header + 1);
    ASSERT_GT(header, 0);
    bytes[header + 100 + 3] = bytes[header + 100 + 3] == '7' ? '6' : '7';
    writeFile(archive, bytes);

    auto s = std::make_unique<ArchiveSession>(archive);
    Job job;
    s->load(job);
    EXPECT_TRUE(s->listingIncomplete());
    ASSERT_TRUE(s->readOnlyReason().has_value());
    EXPECT_EQ(*s->readOnlyReason(), ArchiveSession::incompleteReason());

    ArchiveError tested = ArchiveError::cancelled();
    const std::string testText = failureOf([&] { s->test(job); }, &tested);
    EXPECT_TRUE(tested.isDamage()) << testText;
    EXPECT_NE(testText.find("The archive is damaged"), std::string::npos) << testText;

    writeFile(dir.file("added.txt"), "added\n");
    ArchiveError changed = ArchiveError::cancelled();
    failureOf([&] { s->apply({EditOp::add({dir.file("added.txt")}, {})}, job); }, &changed);
    EXPECT_NE(changed.kind(), ArchiveError::Kind::cancelled);
    EXPECT_EQ(readFile(archive), bytes);
  }
}

}  // namespace
}  // namespace tarnwell::test
