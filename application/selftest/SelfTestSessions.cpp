/*
 * Wraps making, opening, editing and listing archives, so that a test group needs one call for
 * each. Work that takes a Job gets a new one that ends with the call. The lookups all go through
 * index, which never hands out null, so before the first load they simply find nothing.
 */
#include "selftest/SelfTestSessions.h"

#include "model/Job.h"
#include "model/Prefs.h"
#include "selftest/SelfTestReport.h"
#include "session/CreateArchive.h"

namespace tarnwell::selftestSessions {

QStringList make(const QString& at, ArchiveFormat format, const QStringList& items, Engine* engine,
                 const CreateOptions& options) {
  Job job;
  return createArchive(at, format, items, engine, options, job);
}

std::shared_ptr<ArchiveSession> session(const QString& url) {
  return std::make_shared<ArchiveSession>(url);
}

std::shared_ptr<ArchiveSession> opened(const QString& url) {
  auto s = session(url);
  Job job;
  s->load(job);
  return s;
}

void apply(ArchiveSession& session, const EditOp& operation) {
  Job job;
  session.apply({operation}, job);
}

std::shared_ptr<const FolderIndex> index(const ArchiveSession& session) {
  auto i = session.index();
  return i ? i : std::make_shared<const FolderIndex>();
}

std::optional<ArchiveEntry> entry(const ArchiveSession& session, const QString& path) {
  const auto i = index(session);
  // Returns a copy, as the pointer leads into the listing that i keeps alive only within this
  // function.
  if (const ArchiveEntry* e = i->entry(path)) return *e;
  return std::nullopt;
}

QStringList sortedPaths(const ArchiveSession& session) {
  QStringList paths;
  for (const ArchiveEntry& e : index(session)->all()) paths << e.path;
  return plainSorted(paths);
}

bool contains(const ArchiveSession& session, const QString& path) {
  return index(session)->contains(path);
}

CreateOptions sampleOptions() {
  const Prefs& prefs = Prefs::shared();
  CreateOptions options;
  options.level = 6;
  options.password.reset();
  options.zipEncryption = prefs.zipEncryption();
  options.encryptNames = prefs.encryptNames();
  options.leaveOutHidden = prefs.leaveOutHidden();
  // Fixed and not read from the settings, so the paths the groups expect don't depend on the
  // user's choice about Mac extras.
  options.leaveOutJunk = true;
  options.splitMB = 0;
  return options;
}

}  // namespace tarnwell::selftestSessions
