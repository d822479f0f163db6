// A reader that a ceiling of its run ended (too much memory, no progress) is
// asked once per session: the listing, the unpacking and the test after it
// go to the other readers, and when none of them reads the archive the
// message says why. Every other failure keeps the usual fallback.
#include "SessionTestSupport.h"

#include <QDir>

#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

const QString damagedOrHostile =
    QStringLiteral("The archive is damaged, or made to exhaust the programs that read it.");

class ExhaustedReaders : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    writeFile(dir.file("a.zip"), "not read by the fakes");
    QDir().mkpath(dir.file("dest"));
  }
  std::unique_ptr<ArchiveSession> session() {
    return std::make_unique<ArchiveSession>(dir.file("a.zip"), std::nullopt,
                                            Engines::EngineList{&libarchive, &sevenZip});
  }
  // The text of what `work` throws; fails the test when it throws nothing.
  template <typename Work>
  QString failure(Work&& work) {
    try {
      work();
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
      return e.description();
    }
    ADD_FAILURE() << "nothing failed";
    return {};
  }

  TempDir dir;
  FakeEngine libarchive{EngineID::libarchive};
  FakeEngine sevenZip{EngineID::sevenZip};
  Job job;
};

TEST_F(ExhaustedReaders, AReaderACeilingEndedIsNotAskedAgainInTheSession) {
  const struct {
    const char* what;
    QString text;
  } ceilings[] = {
      {"memory", QStringLiteral("libarchive needed more memory than Tarnwell allows.")},
      {"no progress", QStringLiteral("libarchive stopped making progress.")},
  };
  for (const auto& c : ceilings) {
    SCOPED_TRACE(c.what);
    libarchive.listCalls = libarchive.extractCalls = libarchive.testCalls = 0;
    libarchive.failList(ArchiveError::ceilingReached(c.text));
    sevenZip.entries = fakeEntries({"x.txt"});
    auto s = session();
    s->load(job);
    EXPECT_EQ(s->listedBy(), &sevenZip);
    EXPECT_EQ(libarchive.listCalls, 1);

    // The lister fails at the unpacking and at the test: the reader that
    // exhausted itself is not started again, and the message says why.
    sevenZip.failExtract(ArchiveError::failed(QStringLiteral("7zz: Data error")));
    EXPECT_EQ(failure([&] { s->extract(std::nullopt, dir.file("dest"), job); }),
              damagedOrHostile + QLatin1Char(' ') + c.text + QStringLiteral(" 7zz: Data error"));
    EXPECT_EQ(libarchive.extractCalls, 0);
    sevenZip.failTest(ArchiveError::failed(QStringLiteral("7zz: Data error")));
    EXPECT_EQ(failure([&] { s->test(job); }),
              damagedOrHostile + QLatin1Char(' ') + c.text + QStringLiteral(" 7zz: Data error"));
    EXPECT_EQ(libarchive.testCalls, 0);
    s->reload(job);
    EXPECT_EQ(libarchive.listCalls, 1);

    // A new session asks it again.
    libarchive.failList(ArchiveError::ceilingReached(c.text));
    auto again = session();
    again->load(job);
    EXPECT_EQ(libarchive.listCalls, 2);
  }
}

TEST_F(ExhaustedReaders, EveryReaderFailingAfterACeilingSaysTheArchiveIsDamagedOrHostile) {
  libarchive.failList(ArchiveError::ceilingReached(QStringLiteral("libarchive stopped making progress.")));
  sevenZip.failList(ArchiveError::failed(QStringLiteral("7zz: Can not open the file as archive")));
  auto s = session();
  EXPECT_EQ(
      failure([&] { s->load(job); }),
      damagedOrHostile + QStringLiteral(" libarchive stopped making progress. 7zz: Can not open the file as "
                                        "archive"));
  // Asked again, only the reader that did not exhaust itself runs.
  sevenZip.failList(ArchiveError::failed(QStringLiteral("7zz: Can not open the file as archive")));
  EXPECT_EQ(
      failure([&] { s->load(job); }),
      damagedOrHostile + QStringLiteral(" libarchive stopped making progress. 7zz: Can not open the file as "
                                        "archive"));
  EXPECT_EQ(libarchive.listCalls, 1);
  EXPECT_EQ(sevenZip.listCalls, 2);
}

TEST_F(ExhaustedReaders, OtherFailuresKeepTheUsualFallback) {
  libarchive.failList(ArchiveError::failed(QStringLiteral("libarchive: Truncated input file")));
  sevenZip.entries = fakeEntries({"x.txt"});
  auto s = session();
  s->load(job);
  EXPECT_EQ(s->listedBy(), &sevenZip);
  // The lister fails at the unpacking: the reader that merely failed at
  // the listing is tried again, and unpacks.
  sevenZip.failExtract(ArchiveError::failed(QStringLiteral("7zz: Data error")));
  s->extract(std::nullopt, dir.file("dest"), job);
  EXPECT_EQ(libarchive.extractCalls, 1);
  // When every reader fails without a ceiling, the last error stands alone.
  libarchive.failTest(ArchiveError::failed(QStringLiteral("libarchive: Truncated input file")));
  sevenZip.failTest(ArchiveError::failed(QStringLiteral("7zz: Data error")));
  EXPECT_EQ(failure([&] { s->test(job); }), QStringLiteral("libarchive: Truncated input file"));
}

}  // namespace
}  // namespace tarnwell::test
