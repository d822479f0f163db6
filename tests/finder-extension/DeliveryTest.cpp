/*
 * Runs runDelivery against scripted steps, so no real server, lock, process or waiting is
 * involved. Each test fixes what successive sends report and whether the launch lock is free, then
 * checks the returned verdict against the counters the steps left behind. Together they pin down
 * when the application is started, and that a delivery starts it at most once.
 */
#include <gtest/gtest.h>
#include <QList>

#include "FinderTestSupport.h"

#include "finder-extension/RequestDelivery.h"

namespace tarnwell {
namespace {

// A delivery whose sends give the listed results in turn (the last one
// repeats), counting what it did.
struct Script {
  QList<SendResult> results;
  bool lockFree = true;
  int sends = 0, launches = 0, pauses = 0;

  // The lambdas capture this, so the Script must stay alive and in place while the returned steps
  // are in use.
  DeliverySteps steps() {
    DeliverySteps s;
    // The counter keeps rising past the end of the list while the index stops at the last entry;
    // an empty list would give index -1, so list at least one result.
    s.send = [this] { return results[std::min<qsizetype>(sends++, results.size() - 1)]; };
    s.takeLaunchLock = [this] { return lockFree; };
    s.launch = [this] { ++launches; };
    s.pause = [this] { ++pauses; };
    return s;
  }
};

using R = SendResult;

TEST(Delivery, SentAtOnceStartsNothing) {
  Script script{{R::sent}};
  EXPECT_TRUE(runDelivery(script.steps()));
  EXPECT_EQ(script.launches, 0);
  EXPECT_EQ(script.pauses, 0);
}

TEST(Delivery, NoServerStartsTheApplicationOnceAndRetriesUntilSent) {
  // The first attempt, and its second look after taking the lock, find no
  // server; then the application comes up.
  Script script{{R::noServer, R::noServer, R::noServer, R::noServer, R::sent}};
  EXPECT_TRUE(runDelivery(script.steps()));
  EXPECT_EQ(script.launches, 1);
  EXPECT_EQ(script.sends, 5);
}

TEST(Delivery, AServerThatCameUpWhileTakingTheLockIsNotStartedAgain) {
  Script script{{R::noServer, R::sent}};
  EXPECT_TRUE(runDelivery(script.steps()));
  EXPECT_EQ(script.launches, 0);
}

TEST(Delivery, ASendNotTakenInTimeStartsTheApplicationOnceAndRetries) {
  struct Case {
    const char* name;
    QList<SendResult> results;
    bool delivered;
    int sends;
  };
  // In the second row, two sends fail before the start, the third fails after it and the fourth
  // succeeds, hence 4.
  const Case cases[] = {
      {"never taken", {R::notFinished}, false, 152},
      {"taken after the start", {R::notFinished, R::notFinished, R::notFinished, R::sent}, true, 4},
      {"a server that cannot be used", {R::unusable}, false, 152},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Script script{k.results};
    EXPECT_EQ(runDelivery(script.steps()), k.delivered);
    EXPECT_EQ(script.launches, 1);
    EXPECT_EQ(script.sends, k.sends);
  }
}

TEST(Delivery, WhileAnotherDeliveryStartsTheApplicationThisOneOnlyWaits) {
  Script script{{R::noServer, R::noServer, R::sent}};
  // With the lock refused, delivery has to come from a later send alone.
  script.lockFree = false;
  EXPECT_TRUE(runDelivery(script.steps()));
  EXPECT_EQ(script.launches, 0);
}

TEST(Delivery, GivesUpAfter150MoreAttemptsWithOneStart) {
  Script script{{R::noServer}};
  EXPECT_FALSE(runDelivery(script.steps()));
  EXPECT_EQ(script.launches, 1);
  EXPECT_EQ(script.pauses, 150);
  EXPECT_EQ(script.sends, 152);  // 151 attempts, one of them looking twice
}

}  // namespace
}  // namespace tarnwell
