// Which readers a session tries, in which order, which failures move on, and
// how a missing or wrong password is asked for and retried. Scripted engines
// count every call.
#include "SessionTestSupport.h"

#include "model/FileSystemError.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// Runs an ArchiveSession over three scripted engines, in the order libarchive, 7-Zip, unar, and
// checks which of them get called, how often and with which password. A test queues failures on
// the engines, builds the session with session(), sets a prompt if it needs one, and then calls
// load(), test() or reload(). An engine whose queued failures are used up succeeds, so the number
// queued decides where the work ends. The prompt made by answers() writes to the fixture's
// `asked`, which the tests read afterwards to count the questions.
class ReaderFallback : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The file only has to exist under a .zip name; its text is no ZIP.
    writeFile(dir.file("a.zip"), "not read by the fakes");
  }
  std::unique_ptr<ArchiveSession> session() {
    // The list holds pointers to the fixture's engines, so a session must not outlive the fixture.
    return std::make_unique<ArchiveSession>(dir.file("a.zip"), std::nullopt,
                                            Engines::EngineList{&libarchive, &sevenZip, &unar});
  }
  // A prompt that answers from the list and records `again`.
  ArchiveSession::PasswordPrompt answers(QStringList texts) {
    // The question is recorded before the answer is picked, so the first call sees a size of 1 and
    // returns texts[0]. Once the list runs out its last text is repeated: {"same"} answers every
    // question with "same". The list must not be empty, since last() needs an element.
    return [this, texts](bool again) -> std::optional<QString> {
      asked.push_back(again);
      if (asked.size() > size_t(texts.size())) return texts.last();
      return texts[qsizetype(asked.size() - 1)];
    };
  }

  TempDir dir;
  FakeEngine libarchive{EngineID::libarchive};
  FakeEngine sevenZip{EngineID::sevenZip};
  FakeEngine unar{EngineID::unar};
  std::vector<bool> asked;
  Job job;
};

TEST_F(ReaderFallback, TriesReadersInRegistryOrderUntilOneLists) {
  // One failure is queued for each of the first two, of different kinds, and both kinds pass the
  // work on.
  libarchive.failList(ArchiveError::failed("broken"));
  sevenZip.failList(ArchiveError::unsupported("no"));
  unar.entries = fakeEntries({"x.txt"});
  auto s = session();
  s->load(job);
  EXPECT_EQ(libarchive.listCalls, 1);
  EXPECT_EQ(sevenZip.listCalls, 1);
  EXPECT_EQ(unar.listCalls, 1);
  EXPECT_EQ(s->listedBy(), &unar);
  EXPECT_EQ(s->index()->all().size(), 1u);
}

TEST_F(ReaderFallback, ChosenReaderFromSettingsGoesFirst) {
  // Keyed by format name, with the engine's name as value. It moves 7-Zip ahead of libarchive
  // although the list given to the session has libarchive first.
  Prefs::shared().setReaders({{"zip", "7zz"}});
  auto s = session();
  s->load(job);
  EXPECT_EQ(s->listedBy(), &sevenZip);
  EXPECT_EQ(libarchive.listCalls, 0);
}

TEST_F(ReaderFallback, ListerIsTriedFirstAndOnlyOnce) {
  // These failures are used up by load(), which leaves unar as the lister and the other two able
  // to answer later calls.
  libarchive.failList(ArchiveError::failed("broken"));
  sevenZip.failList(ArchiveError::failed("broken"));
  auto s = session();
  s->load(job);
  ASSERT_EQ(s->listedBy(), &unar);

  // The lister answers at once; no other reader is asked.
  s->test(job);
  EXPECT_EQ(unar.testCalls, 1);
  EXPECT_EQ(libarchive.testCalls, 0);

  // When it fails, the others follow in their order, the lister not again.
  unar.failTest(ArchiveError::failed("damaged"));
  libarchive.failTest(ArchiveError::failed("damaged"));
  s->test(job);
  // Two calls in all, one for each test(). A third would mean that unar was tried again when its
  // turn in the list came. 7-Zip has no failure queued and ends the round.
  EXPECT_EQ(unar.testCalls, 2);
  EXPECT_EQ(libarchive.testCalls, 1);
  EXPECT_EQ(sevenZip.testCalls, 1);
}

TEST_F(ReaderFallback, ListerGoesFirstEvenWhenNoLongerAvailable) {
  libarchive.failList(ArchiveError::failed("broken"));
  sevenZip.failList(ArchiveError::failed("broken"));
  auto s = session();
  s->load(job);
  // Changed only after load(): the session goes on with the reader that listed the archive and
  // does not drop it for being unavailable now.
  unar.available = false;
  s->test(job);
  EXPECT_EQ(unar.testCalls, 1);
  EXPECT_EQ(libarchive.testCalls, 0);
}

// One row per kind of error: nextTried tells whether the session may go on to the next reader.
// Password refusals lead to questions instead and have tests of their own further down.
struct Routing {
  const char* name;
  ArchiveError error;
  bool nextTried;
};

class ErrorRouting : public ReaderFallback, public ::testing::WithParamInterface<Routing> {};

TEST_P(ErrorRouting, FailureMovesOnOrEndsAsItsKindSays) {
  const Routing& r = GetParam();
  libarchive.failList(r.error);
  auto s = session();
  if (r.nextTried) {
    EXPECT_NO_THROW(s->load(job));
    EXPECT_EQ(sevenZip.listCalls, 1);
    EXPECT_EQ(s->listedBy(), &sevenZip);
  } else {
    try {
      s->load(job);
      FAIL() << "no error";
    } catch (const ArchiveError& e) {
      // The error must come out with its own kind, not wrapped or replaced by a general failure.
      EXPECT_EQ(e.kind(), r.error.kind());
    }
    EXPECT_EQ(sevenZip.listCalls, 0);
    EXPECT_EQ(unar.listCalls, 0);
    // No reader has listed anything, so there is no lister to prefer later.
    EXPECT_EQ(s->listedBy(), nullptr);
  }
}

// The last argument names each test after its row, so the names must be unique and keep to
// characters GoogleTest allows in test names.
INSTANTIATE_TEST_SUITE_P(EveryKind, ErrorRouting,
                         ::testing::Values(Routing{"unsupported", ArchiveError::unsupported("x"), true},
                                           Routing{"toolMissing", ArchiveError::toolMissing("x"), true},
                                           Routing{"failed", ArchiveError::failed("x"), true},
                                           Routing{"unsafePath", ArchiveError::unsafePath("../x"), false},
                                           Routing{"notFound", ArchiveError::notFound("x"), false},
                                           Routing{"diskSpace", ArchiveError::diskSpace("x"), false},
                                           Routing{"cancelled", ArchiveError::cancelled(), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderFallback, FileSystemErrorEndsAtOnce) {
  auto s = session();
  int calls = 0;
  bool thrown = false;
  try {
    // withReaders() is called directly, with no load() before it. The callback throws for
    // whichever engine it gets, so a single call proves that no second reader was offered the
    // work.
    s->withReaders([&](Engine&, const ArchiveRef&) {
      ++calls;
      throw FileSystemError(QStringLiteral("/x"), EACCES, QStringLiteral("read"));
    });
  } catch (const FileSystemError&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(calls, 1);
}

TEST_F(ReaderFallback, LastErrorIsTheAnswerWhenEveryReaderFails) {
  // Three different texts show which failure is told. None of them is damage, so the last one wins
  // even though an unsupported feature came between.
  libarchive.failList(ArchiveError::failed("first"));
  sevenZip.failList(ArchiveError::unsupported("second"));
  unar.failList(ArchiveError::failed("third"));
  auto s = session();
  try {
    s->load(job);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.description(), QStringLiteral("third"));
  }
}

TEST_F(ReaderFallback, OnlyTheChosenReaderWhenTryingOthersIsOff) {
  Prefs::shared().setTryOtherTools(false);
  libarchive.failList(ArchiveError::failed("broken"));
  auto s = session();
  try {
    s->load(job);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
  }
  // 7-Zip would have listed the archive, so zero calls show that the setting stopped the search,
  // not a second failure.
  EXPECT_EQ(sevenZip.listCalls, 0);
}

TEST_F(ReaderFallback, NoReaderAtAllSaysSo) {
  // With no engine that reads the format, nothing is called and there is no failure to pass on, so
  // the session has to make up the error itself.
  libarchive.reads = sevenZip.reads = unar.reads = false;
  auto s = session();
  try {
    s->load(job);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::toolMissing);
    EXPECT_EQ(
        e.description(),
        QStringLiteral("No tool on this computer can open ZIP archives. See Settings ▸ Tools for where to "
                       "get one."));
  }
}

TEST_F(ReaderFallback, FiveWrongAnswersGiveSixCalls) {
  libarchive.failList(ArchiveError::needsPassword());
  // More refusals than the test can use, so the limit on questions ends the work and not the
  // script.
  libarchive.failList(ArchiveError::wrongPassword(), 100);
  auto s = session();
  s->setAskPassword(answers({"a", "b", "c", "d", "e"}));
  try {
    s->load(job);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::wrongPassword);
  }
  // The first call has no password and brings the first question; the answers a to e then make
  // calls 2 to 6. After the fifth refusal there is no sixth question.
  EXPECT_EQ(libarchive.listCalls, 6);
  EXPECT_EQ(asked, (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(sevenZip.listCalls, 0);
  // Each call had the newest answer.
  EXPECT_EQ(libarchive.passwords.back(), QStringLiteral("e"));
}

TEST_F(ReaderFallback, APasswordGivenTwiceIsNotAskedForAgain) {
  struct Case {
    QStringList answers;
    // The questions, and libarchive's calls before it passes the work on.
    size_t questions;
    int firstReaderCalls;
  };
  // The same answer to the refusal of it; the same answer after another.
  const Case cases[] = {{{"same"}, 2, 2}, {{"a", "b", "a"}, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers.join(" / ").toStdString());
    // The cases share the fixture's record of questions, while engines and session are made anew
    // so that counts and queued failures start afresh.
    asked.clear();
    FakeEngine first{EngineID::libarchive};
    FakeEngine second{EngineID::sevenZip};
    FakeEngine third{EngineID::unar};
    first.failList(ArchiveError::needsPassword());
    first.failList(ArchiveError::wrongPassword(), 100);
    second.failList(ArchiveError::wrongPassword(), 100);
    third.failList(ArchiveError::unsupported("cannot unlock this"), 100);
    ArchiveSession s(dir.file("a.zip"), std::nullopt, Engines::EngineList{&first, &second, &third});
    s.setAskPassword(answers(c.answers));
    try {
      s.load(job);
      FAIL() << "no error";
    } catch (const ArchiveError& e) {
      // Nothing but refusals and a reader that could not: the password is told.
      EXPECT_EQ(e.kind(), ArchiveError::Kind::wrongPassword);
    }
    EXPECT_EQ(asked.size(), c.questions);
    EXPECT_EQ(first.listCalls, c.firstReaderCalls);
    // The next reader tried that password, and was not followed by a question.
    EXPECT_EQ(second.listCalls, 1);
    EXPECT_EQ(second.passwords.front(), c.answers.last());
    EXPECT_EQ(third.listCalls, 1);
  }
}

TEST_F(ReaderFallback, NextEngineStartsWithTheAnswerAndQuestionsOfItsOwn) {
  libarchive.failList(ArchiveError::needsPassword());
  libarchive.failList(ArchiveError::unsupported("cannot unlock this"));
  // Five refusals use up "one" to "five", and the sixth call succeeds with "six". libarchive took
  // one question and 7-Zip five, so a limit of five shared by both readers would have stopped
  // before "six".
  sevenZip.failList(ArchiveError::wrongPassword(), 5);
  sevenZip.entries = fakeEntries({"secret.txt"});
  auto s = session();
  s->setAskPassword(answers({"one", "two", "three", "four", "five", "six"}));
  s->load(job);
  EXPECT_EQ(s->listedBy(), &sevenZip);
  EXPECT_EQ(sevenZip.passwords.front(), QStringLiteral("one"));
  EXPECT_EQ(sevenZip.listCalls, 6);
  EXPECT_EQ(asked.size(), 6u);
  // The session keeps the answer that worked, not the first one given.
  EXPECT_EQ(s->ref().password, QStringLiteral("six"));
}

TEST_F(ReaderFallback, RightAnswerStaysForLaterWork) {
  libarchive.failList(ArchiveError::needsPassword());
  auto s = session();
  s->setAskPassword(answers({"right"}));
  s->load(job);
  s->test(job);
  EXPECT_EQ(asked.size(), 1u);
  // The last recorded password is the one test() passed, so the answer given during load() was
  // used again without a question.
  EXPECT_EQ(libarchive.passwords.back(), QStringLiteral("right"));
}

TEST_F(ReaderFallback, CancelOnTheFirstQuestionEndsTheWork) {
  libarchive.failList(ArchiveError::needsPassword());
  auto s = session();
  // An empty optional means the user cancelled. That ends the work as cancelled instead of leaving
  // the refusal to the next reader.
  s->setAskPassword([&](bool) -> std::optional<QString> { return std::nullopt; });
  try {
    s->load(job);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::cancelled);
  }
  EXPECT_EQ(libarchive.listCalls, 1);
  EXPECT_EQ(sevenZip.listCalls, 0);
}

TEST_F(ReaderFallback, WithoutCallbackThePasswordErrorIsTheAnswer) {
  libarchive.failList(ArchiveError::needsPassword());
  auto s = session();
  try {
    s->load(job);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::needsPassword);
    EXPECT_EQ(e.description(), QStringLiteral("This archive needs a password."));
  }
  EXPECT_EQ(libarchive.listCalls, 1);
  // Asking directly without a callback throws too, so a caller cannot go on as if it had an
  // answer.
  EXPECT_THROW(s->askForPassword(true), ArchiveError);
}

TEST_F(ReaderFallback, FailedListingKeepsThePreviousState) {
  unar.entries = fakeEntries({"x"});
  libarchive.entries = fakeEntries({"one", "two"});
  auto s = session();
  s->load(job);
  // Kept to compare with later: the check below wants the very same index, not a new one with
  // equal entries.
  const auto before = s->index();
  libarchive.failList(ArchiveError::failed("gone"));
  sevenZip.failList(ArchiveError::failed("gone"));
  // All three have to fail the reload; if unar still answered, its entry "x" would replace the
  // listing and make it the lister.
  unar.failList(ArchiveError::failed("gone"));
  EXPECT_THROW(s->reload(job), ArchiveError);
  EXPECT_EQ(s->index(), before);
  EXPECT_EQ(s->listedBy(), &libarchive);
}

}  // namespace
}  // namespace tarnwell::test
