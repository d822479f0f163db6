/*
 * Runs an archive through load, test and unpack in turn, and gathers into one outcome what each
 * step threw, asked and left on disk. A failed step does not end the run: the test follows a
 * failed load too, and only the way of unpacking depends on whether the load succeeded. A second
 * helper then compares the placed files with their sources.
 */
#include "DamageOutcomes.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "SessionTestSupport.h"
#include "model/Job.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {

QString DamageOutcome::texts() const {
  QStringList told;
  for (const auto* failure : {&open, &test, &unpack})
    if (*failure) told << (*failure)->description();
  return told.join(QStringLiteral("\n--\n"));
}

DamageOutcome openTestAndUnpack(const QString& archive, const std::optional<QString>& password, bool keep,
                                const QString& destination, const Engines::EngineList& engines) {
  DamageOutcome outcome;
  // Up to six questions for each session.
  const auto answering = [&](ArchiveSession& session) {
    // `asked` lives in the callback, so each session starts again from zero, while
    // `passwordQuestions` adds up over both; a seventh question is still counted, but gets no
    // password.
    session.setAskPassword([&, asked = 0](bool) mutable -> std::optional<QString> {
      ++outcome.passwordQuestions;
      if (++asked > 6) return std::nullopt;
      return password;
    });
    session.setAskKeep([&](int unreadable, const QString& first, int whole) {
      outcome.keepQuestions.push_back({unreadable, first, whole});
      return keep;
    });
  };
  ArchiveSession session(archive, std::nullopt, engines);
  answering(session);
  Job job;
  // Only an ArchiveError becomes an outcome; any other exception leaves the function.
  const auto failureOf = [](const auto& step) -> std::optional<ArchiveError> {
    try {
      step();
    } catch (const ArchiveError& e) {
      return e;
    }
    return std::nullopt;
  };
  outcome.open = failureOf([&] { session.load(job); });
  outcome.listed = int(session.index()->all().size());
  outcome.incomplete = session.listingIncomplete();
  outcome.test = failureOf([&] { session.test(job); });
  outcome.unpack = failureOf([&] {
    if (outcome.open) {
      ArchiveSession fresh(archive, std::nullopt, engines);
      answering(fresh);
      fresh.openAndExtract(destination, job);
    } else {
      session.extract(std::nullopt, destination, job);
    }
  });
  // Read from the disk, not from what extract returns, so files left by a failed unpacking count,
  // as would any there beforehand.
  for (const QString& item : itemsBelow(destination))
    if (QFileInfo(destination + '/' + item).isFile()) outcome.placed << item;
  return outcome;
}

void expectPlacedWhole(const DamageOutcome& outcome, const QString& destination, const QString& sources) {
  // A file that was not placed is no failure here, and an empty list passes.
  for (const QString& item : outcome.placed) {
    SCOPED_TRACE(item.toStdString());
    EXPECT_EQ(readFile(destination + '/' + item), readFile(sources + '/' + item)) << "a corrupted file placed";
  }
}

}  // namespace tarnwell::test
