/*
 * Checks four small model types without running a real tool: the error type's texts and
 * classifications, the engine ids with their order, the cancellation handshake between a Job and a
 * running process, and the defaults of the creation options. The error and engine tests walk
 * tables of cases, with a trace naming the failing row. The Job tests depend on call order, since
 * cancelling before, during or after a process is attached gives different results. A fake process
 * counts terminations and probes the job's lock from a second thread.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <future>

#include "model/ArchiveError.h"
#include "model/CreateOptions.h"
#include "model/EngineID.h"
#include "model/Job.h"

using namespace tarnwell;

// ---- ArchiveError ---------------------------------------------------------------

TEST(ArchiveError, EveryCaseHasItsUserFacingText) {
  struct Case {
    ArchiveError error;
    ArchiveError::Kind kind;
    const char* text;
  };
  // Two rows have an empty payload: failed("") gives an empty text, while notFound("") still gives
  // its whole sentence around an empty pair of quotes.
  const Case cases[] = {
      {ArchiveError::unsupported("Cannot do that."), ArchiveError::Kind::unsupported, "Cannot do that."},
      {ArchiveError::toolMissing("Could not start 7zz: No such file"), ArchiveError::Kind::toolMissing,
       "Could not start 7zz: No such file"},
      {ArchiveError::failed("It broke."), ArchiveError::Kind::failed, "It broke."},
      {ArchiveError::failed(""), ArchiveError::Kind::failed, ""},
      {ArchiveError::diskSpace("Not enough space."), ArchiveError::Kind::diskSpace, "Not enough space."},
      {ArchiveError::unsafePath("../x"), ArchiveError::Kind::unsafePath,
       "“../x” points outside the folder it is unpacked into, so it was not unpacked."},
      {ArchiveError::notFound("docs/a.txt"), ArchiveError::Kind::notFound,
       "“docs/a.txt” is not in the archive."},
      {ArchiveError::notFound(""), ArchiveError::Kind::notFound, "“” is not in the archive."},
      {ArchiveError::needsPassword(), ArchiveError::Kind::needsPassword, "This archive needs a password."},
      {ArchiveError::wrongPassword(), ArchiveError::Kind::wrongPassword, "The password is not right."},
      {ArchiveError::cancelled(), ArchiveError::Kind::cancelled, "Stopped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    // The expected texts hold curly quotes, which take several bytes in UTF-8, so they are decoded
    // explicitly here; what() below must return those same UTF-8 bytes.
    EXPECT_EQ(c.error.description(), QString::fromUtf8(c.text));
    EXPECT_STREQ(c.error.what(), c.text);
  }
  EXPECT_TRUE(ArchiveError::unsafePath("../x").description().startsWith(QString::fromUtf8("“../x”")));
  // The payload is the bare path, without the sentence that description() builds around it.
  EXPECT_EQ(ArchiveError::unsafePath("../x").payload(), "../x");
}

TEST(ArchiveError, CallersKnowWhichCasesTryAnotherEngineOrAskForAPassword) {
  struct Case {
    ArchiveError error;
    bool nextEngine;
    bool password;
  };
  // No row sets both flags: a password error does not move on to another engine, and unsafePath,
  // notFound, diskSpace and cancelled set neither.
  const Case cases[] = {
      {ArchiveError::unsupported("u"), true, false}, {ArchiveError::toolMissing("t"), true, false},
      {ArchiveError::failed("f"), true, false},      {ArchiveError::unsafePath("p"), false, false},
      {ArchiveError::notFound("n"), false, false},   {ArchiveError::diskSpace("d"), false, false},
      {ArchiveError::needsPassword(), false, true},  {ArchiveError::wrongPassword(), false, true},
      {ArchiveError::cancelled(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.what());
    EXPECT_EQ(c.error.triesNextEngine(), c.nextEngine);
    EXPECT_EQ(c.error.isPasswordError(), c.password);
  }
}

TEST(ArchiveError, IsThrownAndCaughtAsAStandardException) {
  try {
    throw ArchiveError::notFound("ä/ö");
  } catch (const std::exception& e) {
    // Non-ASCII letters in the payload must survive the trip through what() and back.
    EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8("“ä/ö” is not in the archive."));
  }
}

// ---- EngineID ---------------------------------------------------------------------

TEST(EngineID, StoredIdsInRegistryOrderMatchExactly) {
  // Row order matters, because the loop compares row i with EngineID::all()[i]. The stored text
  // can differ from the enumerator, as with sevenZip and "7zz".
  const std::pair<EngineID, const char*> ids[] = {
      {EngineID::libarchive, "libarchive"},
      {EngineID::bsdtar, "bsdtar"},
      {EngineID::infozip, "infozip"},
      {EngineID::ditto, "ditto"},
      {EngineID::sevenZip, "7zz"},
      {EngineID::unar, "unar"},
      {EngineID::rar, "rar"},
  };
  // Fatal on purpose: the loop indexes all() by the table's length, so a shorter list would be
  // read past its end.
  ASSERT_EQ(EngineID::all().size(), std::size(ids));
  for (size_t i = 0; i < std::size(ids); ++i) {
    SCOPED_TRACE(ids[i].second);
    EXPECT_EQ(EngineID::all()[i], ids[i].first);
    EXPECT_EQ(ids[i].first.rawValue(), ids[i].second);
    EXPECT_EQ(EngineID::fromRawValue(ids[i].second), ids[i].first);
  }
  // Near misses that must not parse: "7ZZ" differs from a stored id only in case, "sevenZip" is
  // the enumerator's name, and "info-zip" adds a hyphen.
  for (const char* text : {"BSDTAR", "7z", "sevenZip", "7ZZ", "", "info-zip", "Rar"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(EngineID::fromRawValue(text));
  }
}

// ---- Job --------------------------------------------------------------------------

namespace {

// A stand-in for the runner's handle on a running tool.
class FakeProcess : public ProcessControl {
public:
  explicit FakeProcess(Job* job = nullptr) : job_(job) {}
  void terminate() override {
    ++terminated;
    if (job_) {
      // Stop must have let go of the job's lock: reading the flag from
      // another thread finishes. (A held lock would leave it waiting.)
      auto probe = std::async(std::launch::async, [this] { return job_->isCancelled(); });
      // True takes both a probe that finished within ten seconds and a flag that already read as
      // cancelled, so cancel() has to set the flag before it calls terminate().
      lockWasFree = probe.wait_for(std::chrono::seconds(10)) == std::future_status::ready && probe.get();
    }
  }
  std::atomic<int> terminated{0};
  // Starts false, so a terminate() that is never called fails the check too.
  std::atomic<bool> lockWasFree{false};

private:
  // Not owned; the job must still be alive when terminate() runs.
  Job* job_;
};

}  // namespace

TEST(Job, NewJobIsNotCancelledAndPassesItsCheckpoints) {
  Job job;
  EXPECT_FALSE(job.isCancelled());
  EXPECT_NO_THROW(job.checkCancelled());
  EXPECT_NO_THROW(checkCancelled(&job));
  // The free function accepts a null job, so work without a Job can share the same checkpoints.
  EXPECT_NO_THROW(checkCancelled(nullptr));
}

TEST(Job, StopBeforeTheWorkStartsMakesTheFirstCheckpointThrowCancelled) {
  Job job;
  job.cancel();
  EXPECT_TRUE(job.isCancelled());
  try {
    checkCancelled(&job);
    FAIL() << "no throw";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::cancelled);
  }
  // Never reset.
  job.cancel();
  EXPECT_THROW(job.checkCancelled(), ArchiveError);
}

TEST(Job, ProcessAttachedAfterStopIsRefused) {
  Job job;
  job.cancel();
  auto process = std::make_shared<FakeProcess>();
  EXPECT_FALSE(job.attachProcess(process));
  // Refusing does not end it: the runner does that itself.
  EXPECT_EQ(process->terminated, 0);
}

TEST(Job, StopTerminatesTheAttachedProcessOutsideTheLock) {
  Job job;
  auto process = std::make_shared<FakeProcess>(&job);
  EXPECT_TRUE(job.attachProcess(process));
  job.cancel();
  // Checked straight after cancel(), so the termination must happen within that call.
  EXPECT_EQ(process->terminated, 1);
  EXPECT_TRUE(process->lockWasFree);
  EXPECT_THROW(job.checkCancelled(), ArchiveError);
}

TEST(Job, StopAfterTheProcessWasDetachedSignalsNothing) {
  Job job;
  auto process = std::make_shared<FakeProcess>();
  // Without a successful attach, the zero count below would prove nothing.
  ASSERT_TRUE(job.attachProcess(process));
  job.detachProcess();
  job.cancel();
  EXPECT_EQ(process->terminated, 0);
  EXPECT_TRUE(job.isCancelled());
}

TEST(Job, StatusGoesToTheCallbackWhenThereIsOne) {
  Job job;
  // Neither this text nor the one sent to a null job may turn up in the list compared at the end.
  job.status("ignored");
  reportStatus(nullptr, "ignored");
  QStringList heard;
  job.onStatus = [&](const QString& text) { heard << text; };
  job.status("Joining part 1 of 3");
  reportStatus(&job, "Joining part 2 of 3");
  EXPECT_EQ(heard, (QStringList{"Joining part 1 of 3", "Joining part 2 of 3"}));
}

// ---- CreateOptions -----------------------------------------------------------------

TEST(CreateOptions, DefaultsAreTheSettingsDefaults) {
  // The literals below pin each default, so changing one in CreateOptions means changing it here
  // too.
  const CreateOptions o;
  EXPECT_EQ(o.level, 6);
  EXPECT_FALSE(o.password);
  EXPECT_EQ(o.zipEncryption, Prefs::ZipEncryption::aes256);
  EXPECT_TRUE(o.encryptNames);
  EXPECT_TRUE(o.leaveOutJunk);
  EXPECT_FALSE(o.leaveOutHidden);
  EXPECT_EQ(o.splitMB, 0);
}
