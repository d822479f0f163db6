#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "selftest/SelfTestReport.h"

namespace tarnwell {

// Runs a function on the main thread and waits for it (the hop a window
// uses to ask the user something while a job runs).
using MainThreadCall = std::function<void(const std::function<void()>&)>;

// What every group of the self-test gets: the folder, the sample tree in it,
// the reporter and the way to the main thread.
struct SelfTestContext {
  QString folder;
  SelfTestReporter& report;
  MainThreadCall onMain;

  // folder + "/" + relative
  QString path(const QString& relative) const { return folder + QLatin1Char('/') + relative; }
  QString docs() const { return path(QStringLiteral("src/Docs")); }
  QString solo() const { return path(QStringLiteral("src/solo.txt")); }
};

// The paths under which an archive made from src/Docs holds the four sample
// files: Docs/readme.txt, Docs/random.bin, Docs/big.txt and
// Docs/Deep/héllo wörld [1].txt.
const QStringList& samplePaths();
// The password of the password group, and that of the RAR volumes.
QString selfTestPassword();
QString rarTestPassword();

// The groups, in the order the run calls them. Each reports its own checks;
// the row loops report a row's thrown error under the row's name, the other
// groups let it out to the run, which reports it under the group's name.
void selfTestFormats(const SelfTestContext& ctx);
void selfTestPasswordRows(const SelfTestContext& ctx);
void selfTestEditRows(const SelfTestContext& ctx);
void selfTestSplitRows(const SelfTestContext& ctx);
void selfTestSplitParts(const SelfTestContext& ctx);
void selfTestRar(const SelfTestContext& ctx);
void selfTestWholeArchive(const SelfTestContext& ctx);
void selfTestRecompress(const SelfTestContext& ctx);
void selfTestHiddenFiles(const SelfTestContext& ctx);
void selfTestInnerArchive(const SelfTestContext& ctx);
void selfTestUnsafePath(const SelfTestContext& ctx);

}  // namespace tarnwell
