#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "EngineStub.h"
#include "TestSupport.h"
#include "engines/Engine.h"
#include "engines/Engines.h"
#include "model/ArchiveError.h"
#include "model/Run.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tarnwell {
class ArchiveSession;
}

namespace tarnwell::test {

// Every session test starts from the settings' defaults (in the test
// program's private settings folder) and puts them back afterwards.
class SessionTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

// An engine whose answers the test writes: each operation pops the next
// scripted step for it (or runs the default), and every call is counted and
// recorded with the password it was given.
class FakeEngine final : public Engine {
public:
  using ListStep = std::function<std::vector<ArchiveEntry>(const ArchiveRef&)>;
  using Step = std::function<void(const ArchiveRef&)>;

  explicit FakeEngine(EngineID id, bool available = true);

  EngineID id() const override { return id_; }
  const ToolInfo& info() const override { return info_; }
  bool isAvailable() const override { return available; }
  std::optional<QString> location() const override { return std::nullopt; }
  bool canRead(ArchiveFormat) const override { return reads; }
  bool canWrite(ArchiveFormat) const override { return writes; }
  bool canEncrypt(ArchiveFormat) const override { return encrypts; }
  bool canSplit(ArchiveFormat) const override { return false; }

  std::vector<ArchiveEntry> list(const ArchiveRef& ref, Job& job) const override;
  void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
               const QString& destination, Job& job) const override;
  QByteArray readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const override;
  void create(const QString& target, ArchiveFormat format, const QStringList& inputs,
              const CreateOptions& options, Job& job) const override;
  void test(const ArchiveRef& ref, Job& job) const override;
  bool edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
            const CreateOptions& options, Job& job) const override;

  // Throws `error` for the next `times` calls of list (then the default).
  void failList(const ArchiveError& error, int times = 1);
  void failTest(const ArchiveError& error, int times = 1);
  void failExtract(const ArchiveError& error, int times = 1);

  bool available = true;
  bool reads = true;
  bool writes = false;
  bool encrypts = false;
  // What list returns when nothing is scripted.
  std::vector<ArchiveEntry> entries;
  // What create does (nothing by default: a writer that writes nothing).
  std::function<void(const QString& target, const QStringList& inputs)> onCreate;
  // What edit does; none answers false.
  std::function<bool(const std::vector<EditOp>&, const QString& output)> onEdit;

  mutable std::atomic<int> listCalls{0};
  mutable std::atomic<int> testCalls{0};
  mutable std::atomic<int> extractCalls{0};
  mutable std::atomic<int> readCalls{0};
  mutable std::atomic<int> editCalls{0};
  mutable std::atomic<int> createCalls{0};
  // The password of each call, in order, of every operation.
  mutable std::vector<std::optional<QString>> passwords;
  mutable std::vector<std::vector<EditOp>> edits;

private:
  void record(const ArchiveRef& ref) const;
  static void popFailure(std::deque<std::pair<ArchiveError, int>>& queue);

  EngineID id_;
  ToolInfo info_;
  mutable std::mutex lock_;
  mutable std::deque<std::pair<ArchiveError, int>> listFailures_;
  mutable std::deque<std::pair<ArchiveError, int>> testFailures_;
  mutable std::deque<std::pair<ArchiveError, int>> extractFailures_;
};

// A real engine with some answers changed: availability, and an edit that
// answers false (so that the session rebuilds), or a create that writes
// nothing.
class ForwardingEngine final : public Engine {
public:
  explicit ForwardingEngine(Engine& real) : real_(real) {}
  EngineID id() const override { return real_.id(); }
  const ToolInfo& info() const override { return real_.info(); }
  bool isAvailable() const override { return available && real_.isAvailable(); }
  std::optional<QString> location() const override { return real_.location(); }
  bool canRead(ArchiveFormat f) const override { return reads && real_.canRead(f); }
  bool canWrite(ArchiveFormat f) const override { return real_.canWrite(f); }
  bool canEncrypt(ArchiveFormat f) const override { return real_.canEncrypt(f); }
  bool canSplit(ArchiveFormat f) const override { return real_.canSplit(f); }
  std::vector<ArchiveEntry> list(const ArchiveRef& ref, Job& job) const override;
  void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
               const QString& destination, Job& job) const override;
  QByteArray readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const override;
  void create(const QString& target, ArchiveFormat format, const QStringList& inputs,
              const CreateOptions& options, Job& job) const override;
  void test(const ArchiveRef& ref, Job& job) const override;
  bool edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
            const CreateOptions& options, Job& job) const override;

  bool available = true;
  bool reads = true;
  bool editsItself = true;
  bool writesNothing = false;
  // Called before every test (e.g. to stop the job during the check).
  std::function<void(Job&)> beforeTest;
  // Called before every unpacking.
  std::function<void(Job&)> beforeExtract;
  // Called before every listing (e.g. to fail on the changed archive).
  std::function<void(const ArchiveRef&)> beforeList;
  // Called after the real edit wrote `output` (another program at work
  // meanwhile, a writer that loses an entry).
  std::function<void(const QString& output)> afterEdit;
  // Thrown by create instead of writing.
  std::optional<ArchiveError> createFailure;
  // Called before the real create or edit writes (another program filling
  // the disk meanwhile).
  std::function<void()> beforeWrite;

  mutable std::atomic<int> listCalls{0};
  mutable std::atomic<int> extractCalls{0};
  mutable std::atomic<int> readCalls{0};
  mutable std::atomic<int> testCalls{0};
  mutable std::atomic<int> editCalls{0};
  mutable std::atomic<int> createCalls{0};
  mutable std::vector<std::vector<EditOp>> edits;
  mutable std::mutex lock;

private:
  Engine& real_;
};

// One entry of an archive written straight through libarchive, names as raw
// bytes (so that hostile names can be made).
struct RawEntry {
  enum Kind { file, folder, symlink };
  RawEntry(QByteArray n, Kind k = file, QByteArray d = {}, QByteArray t = {})
      : name(std::move(n)), kind(k), data(std::move(d)), target(std::move(t)) {}
  QByteArray name;
  Kind kind;
  QByteArray data;
  QByteArray target;
};
// `format` by libarchive's name ("paxr", "zip", "7zip"); filter may be empty.
void writeRawArchive(const QString& path, const char* format, const char* filter,
                     const std::vector<RawEntry>& entries);

// Runs a tool of the system (an absolute path) in `workingDir`; fails the test
// when it ends with another status than 0.
void runOK(const QString& tool, const QStringList& args, const QString& workingDir);

// Every item below the folder (relative paths, sorted), links included.
QStringList itemsBelow(const QString& folder);
// The registry's engine of that id.
Engine& realEngine(EngineID id);
// True when the engine can run here; tests that need it skip otherwise.
bool have(EngineID id);

// Entries by path, for fake listings.
std::vector<ArchiveEntry> fakeEntries(const QStringList& paths);
// The paths of the session's listing, the folders it only implies left out,
// sorted.
QStringList listedPaths(const ArchiveSession& session);

// A reader that writes what it is told into the folder it is given, then
// fails or not; it counts its unpackings and records what it found in the
// folder when each started.
class WritingReader final : public EngineStub {
public:
  explicit WritingReader(EngineID id) : id_(id) {}
  EngineID id() const override { return id_; }
  const ToolInfo& info() const override { return info_; }
  bool isAvailable() const override { return true; }
  bool canRead(ArchiveFormat) const override { return true; }
  bool canWrite(ArchiveFormat) const override { return false; }
  std::vector<ArchiveEntry> list(const ArchiveRef&, Job&) const override { return entries; }
  void extract(const ArchiveRef&, const std::optional<std::vector<ArchiveEntry>>&, const QString& destination,
               Job&) const override;

  std::vector<ArchiveEntry> entries;
  // By name (bytes that are no UTF-8 as NativeNames gives them; a name
  // ending in "/" is a folder), with the folders on the way.
  std::vector<std::pair<QString, QByteArray>> writes;
  std::optional<ArchiveError> failure;
  mutable int extractCalls = 0;
  mutable std::vector<QStringList> foundAtStart;

private:
  EngineID id_;
  ToolInfo info_;
};

// A job with its status texts recorded.
struct RecordingJob {
  Job job;
  QStringList statuses;
  RecordingJob();
};

}  // namespace tarnwell::test

#define SKIP_WITHOUT(engineID)                                                          \
  do {                                                                                  \
    if (!::tarnwell::test::have(engineID))                                              \
      GTEST_SKIP() << "the " << ::tarnwell::EngineID(engineID).rawValue().toStdString() \
                   << " engine is not available here";                                  \
  } while (false)
