// One running copy: what a starting copy does for each answer the socket
// gives, played through without a socket.
#include <gtest/gtest.h>
#include <deque>

#include "shell/SingleInstance.h"

namespace tarnwell {
namespace {

using Start = RequestServer::Start;

// Plays decideInstance against scripted answers and counts its steps, so the retry loop is tested
// without a socket or real waiting. A table row gives the answers to sending and to starting;
// steps() turns them into the three callbacks that decideInstance is handed. The callbacks point
// back at the Script, which must therefore outlive them. A second test holds the one-line messages
// to their form.
struct Script {
  std::deque<SendResult> sends;
  std::deque<Start> starts;
  int sent = 0;
  int started = 0;
  int pauses = 0;

  InstanceSteps steps() {
    InstanceSteps s;
    s.send = [this] {
      ++sent;
      // The last answer stays in the list and repeats, so a row with a single answer stands for a
      // socket that does not change. For noServer, noServer, sent, the third call and those after
      // it return sent. An empty list would make back() undefined, so a row needs at least one
      // answer.
      SendResult r = sends.size() > 1 ? sends.front() : sends.back();
      if (sends.size() > 1) sends.pop_front();
      return r;
    };
    s.start = [this] {
      ++started;
      Start r = starts.size() > 1 ? starts.front() : starts.back();
      if (starts.size() > 1) starts.pop_front();
      return r;
    };
    s.pause = [this] { ++pauses; };
    return s;
  }
};

TEST(SingleInstance, DecidesByWhatTheSocketAnswers) {
  struct Case {
    const char* name;
    std::deque<SendResult> sends;
    std::deque<Start> starts;
    InstanceOutcome outcome;
    int sent;
    int started;
  };
  const Case cases[] = {
      {"a running copy takes it", {SendResult::sent}, {Start::listening}, InstanceOutcome::handedOver, 1, 0},
      {"a running copy that does not finish",
       {SendResult::notFinished},
       {Start::listening},
       InstanceOutcome::notTaken,
       1,
       0},
      {"nobody there: this copy serves",
       {SendResult::noServer},
       {Start::listening},
       InstanceOutcome::serving,
       1,
       1},
      {"a folder not ours: serving decides",
       {SendResult::unusable},
       {Start::failed},
       InstanceOutcome::withoutServer,
       1,
       1},
      {"the socket cannot be served",
       {SendResult::noServer},
       {Start::failed},
       InstanceOutcome::withoutServer,
       1,
       1},
      {"another copy is starting, then takes it",
       {SendResult::noServer, SendResult::noServer, SendResult::sent},
       {Start::inUse},
       InstanceOutcome::handedOver,
       3,
       2},
      {"another copy is starting, then went away",
       {SendResult::noServer, SendResult::noServer},
       {Start::inUse, Start::inUse, Start::listening},
       InstanceOutcome::serving,
       3,
       3},
      {"another copy holds it and never answers",
       {SendResult::noServer},
       {Start::inUse},
       InstanceOutcome::inUse,
       51,
       51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{c.sends, c.starts};
    EXPECT_EQ(decideInstance(script.steps()), c.outcome);
    // For a socket that stays taken, the first offer and 50 repeats give 51 sends, 51 starts and
    // 50 pauses; 50 pauses of 0.1 s are the 5 s.
    EXPECT_EQ(script.sent, c.sent);
    EXPECT_EQ(script.started, c.started);
    // 0.1 s between offers while the socket is taken: 5 s in all.
    EXPECT_EQ(script.pauses, std::max(0, c.sent - 1));
  }
}

TEST(SingleInstance, SaysWhyInOneLineWhenItEndsOrRunsAlone) {
  EXPECT_TRUE(instanceMessage(InstanceOutcome::handedOver).isEmpty());
  EXPECT_TRUE(instanceMessage(InstanceOutcome::serving).isEmpty());
  for (InstanceOutcome o :
       {InstanceOutcome::notTaken, InstanceOutcome::inUse, InstanceOutcome::withoutServer}) {
    // The reason is passed in for three outcomes, but the check after the loop requires it in the
    // text for withoutServer alone.
    const QString line = instanceMessage(o, QStringLiteral("The folder is not yours."));
    EXPECT_TRUE(line.startsWith(QStringLiteral("tarnwell: ")));
    EXPECT_FALSE(line.contains('\n'));
  }
  EXPECT_TRUE(instanceMessage(InstanceOutcome::withoutServer, QStringLiteral("The folder is not yours."))
                  .contains(QStringLiteral("The folder is not yours.")));
}

}  // namespace
}  // namespace tarnwell
