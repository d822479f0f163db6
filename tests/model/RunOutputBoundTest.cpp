// A capture holds no more than the caller allows: a tool that writes more
// is ended there, and the run says so.
#include <gtest/gtest.h>
#include <QFileInfo>

#include "TestSupport.h"
#include "model/Run.h"

using namespace tarnwell;

TEST(RunOutputBound, AToolThatWritesMoreIsEndedAtTheBound) {
  if (!QFileInfo::exists("/usr/bin/head")) GTEST_SKIP() << "no head here";
  Run::Options options;
  options.maxOutput = 1000;
  // Far more than the bound: 10 GiB of zeros, were it read to the end.
  const Run::Output out = Run::run("/usr/bin/head", {"-c", "10737418240", "/dev/zero"}, std::nullopt,
                                   Run::Sink::capture(), nullptr, options);
  EXPECT_TRUE(out.outputCut);
  EXPECT_EQ(out.out.size(), 1000);
  EXPECT_NE(out.status, 0);
}

TEST(RunOutputBound, OutputWithinTheBoundIsWhole) {
  if (!QFileInfo::exists("/usr/bin/head")) GTEST_SKIP() << "no head here";
  Run::Options options;
  options.maxOutput = 1000;
  const Run::Output out = Run::run("/usr/bin/head", {"-c", "1000", "/dev/zero"}, std::nullopt,
                                   Run::Sink::capture(), nullptr, options);
  EXPECT_FALSE(out.outputCut);
  EXPECT_EQ(out.out.size(), 1000);
  EXPECT_EQ(out.status, 0);
}
