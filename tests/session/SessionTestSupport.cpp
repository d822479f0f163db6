/*
 * Gives the session tests engines they can steer and archives they can shape entry by entry. The
 * fake engine works from memory and throws errors queued for it, while the forwarding one passes
 * calls on to a real engine and runs a test's hooks around them, so a test can step in during a
 * session's work. Calls are counted before anything can throw, so failed ones count too.
 * Preferences are shared by the whole process and go back to their defaults before and after each
 * test.
 */
#include "SessionTestSupport.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

#include "model/NativeNames.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {

// ---- WritingReader -------------------------------------------------------------

void WritingReader::extract(const ArchiveRef&, const std::optional<std::vector<ArchiveEntry>>&,
                            const QString& destination, Job&) const {
  ++extractCalls;
  // Noted before anything is written, so a test can see what an earlier reader left in the folder.
  foundAtStart.push_back(itemsBelow(destination));
  // The place just after the destination and its slash, in encoded bytes. For “/tmp/x” it is 7, so
  // with “d/e.txt” the search first finds the slash at 8 and makes “/tmp/x/d”, never the
  // destination or what lies above it.
  const qsizetype start = NativeNames::encode(destination).size() + 1;
  for (const auto& [name, data] : writes) {
    const QByteArray path = NativeNames::encode(destination + '/' + name);
    for (qsizetype at = path.indexOf('/', start); at >= 0; at = path.indexOf('/', at + 1))
      ::mkdir(path.left(at).constData(), 0755);
    // A name that ends in a slash is a folder, and the loop has already made it.
    if (!name.endsWith('/')) writeFileAt(path, data);
  }
  // Thrown only after the writing, so the caller meets a failed unpack that left files behind.
  if (failure) throw *failure;
}

void SessionTest::SetUp() {
  Prefs::shared().resetToDefaults();
  // With no space to keep free, the tests do not depend on how full the disk is.
  Prefs::shared().setMinFreeDiskGB(0);
}

void SessionTest::TearDown() {
  Prefs::shared().resetToDefaults();
}

// ---- FakeEngine ---------------------------------------------------------------

FakeEngine::FakeEngine(EngineID id, bool isAvailable) : available(isAvailable), id_(id) {
  info_.name = QStringLiteral("fake ") + id.rawValue();
}

void FakeEngine::record(const ArchiveRef& ref) const {
  std::lock_guard guard(lock_);
  passwords.push_back(ref.password);
}

// The error is copied first because pop_front destroys the one in the queue. With times 2 the
// first call counts down to 1 and throws, the second reaches 0, drops the error and throws, and
// the third returns. A count of 0 still throws once.
void FakeEngine::popFailure(std::deque<std::pair<ArchiveError, int>>& queue) {
  if (queue.empty()) return;
  const ArchiveError error = queue.front().first;
  if (--queue.front().second <= 0) queue.pop_front();
  throw error;
}

void FakeEngine::failList(const ArchiveError& error, int times) {
  listFailures_.emplace_back(error, times);
}
void FakeEngine::failTest(const ArchiveError& error, int times) {
  testFailures_.emplace_back(error, times);
}
void FakeEngine::failExtract(const ArchiveError& error, int times) {
  extractFailures_.emplace_back(error, times);
}

std::vector<ArchiveEntry> FakeEngine::list(const ArchiveRef& ref, Job&) const {
  ++listCalls;
  // Comes before the queued failure, so passwords that were turned down are recorded too.
  record(ref);
  popFailure(listFailures_);
  return entries;
}

void FakeEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>&,
                         const QString&, Job&) const {
  ++extractCalls;
  record(ref);
  popFailure(extractFailures_);
}

QByteArray FakeEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job&) const {
  ++readCalls;
  record(ref);
  // The path serves as the content, so a test can tell which entry was read.
  return entry.path.toUtf8();
}

void FakeEngine::create(const QString& target, ArchiveFormat, const QStringList& inputs, const CreateOptions&,
                        Job&) const {
  ++createCalls;
  if (onCreate) onCreate(target, inputs);
}

void FakeEngine::test(const ArchiveRef& ref, Job&) const {
  ++testCalls;
  record(ref);
  popFailure(testFailures_);
}

bool FakeEngine::edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
                      const CreateOptions&, Job&) const {
  ++editCalls;
  record(ref);
  {
    // The lock is held for this step only and is free again when onEdit runs.
    std::lock_guard guard(lock_);
    edits.push_back(operations);
  }
  return onEdit ? onEdit(operations, output) : false;
}

// ---- ForwardingEngine -----------------------------------------------------------

std::vector<ArchiveEntry> ForwardingEngine::list(const ArchiveRef& ref, Job& job) const {
  ++listCalls;
  // The hook may throw, and then the real engine is not called.
  if (beforeList) beforeList(ref);
  return real_.list(ref, job);
}

void ForwardingEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                               const QString& destination, Job& job) const {
  ++extractCalls;
  if (beforeExtract) beforeExtract(job);
  real_.extract(ref, entries, destination, job);
}

QByteArray ForwardingEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  ++readCalls;
  return real_.readEntry(ref, entry, job);
}

void ForwardingEngine::create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                              const CreateOptions& options, Job& job) const {
  ++createCalls;
  // The order matters: a set failure wins over writesNothing, and beforeWrite runs only when
  // something is really about to be written.
  if (createFailure) throw *createFailure;
  if (writesNothing) return;
  if (beforeWrite) beforeWrite();
  real_.create(target, format, inputs, options, job);
}

void ForwardingEngine::test(const ArchiveRef& ref, Job& job) const {
  ++testCalls;
  if (beforeTest) beforeTest(job);
  real_.test(ref, job);
}

bool ForwardingEngine::edit(const ArchiveRef& ref, const std::vector<EditOp>& operations,
                            const QString& output, const CreateOptions& options, Job& job) const {
  ++editCalls;
  {
    std::lock_guard guard(lock);
    edits.push_back(operations);
  }
  if (createFailure) throw *createFailure;
  // Returning false says that this engine did not make the change itself. None of the hooks run
  // then, while the operations are already recorded.
  if (!editsItself) return false;
  if (writesNothing) return true;
  if (beforeWrite) beforeWrite();
  const bool done = real_.edit(ref, operations, output, options, job);
  // Runs only if the real edit did not throw. The output is complete by then and the session has
  // not seen it, so a test can swap it here.
  if (afterEdit) afterEdit(output);
  return done;
}

// ---- Archives and files -------------------------------------------------------------

void writeRawArchive(const QString& path, const char* format, const char* filter,
                     const std::vector<RawEntry>& entries) {
  // A failed ASSERT in here leaves only this function, and the calling test goes on.
  archive* w = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(w, format), ARCHIVE_OK) << archive_error_string(w);
  // Null and the empty string both mean no filter.
  if (filter && *filter) {
    ASSERT_EQ(archive_write_add_filter_by_name(w, filter), ARCHIVE_OK);
  }
  ASSERT_EQ(archive_write_open_filename(w, QFile::encodeName(path).constData()), ARCHIVE_OK);
  for (const RawEntry& r : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, r.name.constData());
    // The same time for every entry, so the clock does not change the archive.
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (r.kind) {
      case RawEntry::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, r.data.size());
        break;
      case RawEntry::folder:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case RawEntry::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_copy_symlink(e, r.target.constData());
        break;
    }
    // libarchive's warnings are negative but lie above its real failures, so this lets OK and WARN
    // pass.
    ASSERT_GE(archive_write_header(w, e), ARCHIVE_WARN) << archive_error_string(w);
    if (!r.data.isEmpty()) archive_write_data(w, r.data.constData(), size_t(r.data.size()));
    archive_entry_free(e);
  }
  // Closing writes the end of the archive, such as zip's central directory, so an error here means
  // an archive that is not whole.
  ASSERT_EQ(archive_write_close(w), ARCHIVE_OK) << archive_error_string(w);
  archive_write_free(w);
}

void runOK(const QString& tool, const QStringList& args, const QString& workingDir) {
  const Run::Output out = Run::run(tool, args, workingDir, Run::Sink::capture());
  ASSERT_EQ(out.status, 0) << tool.toStdString() << " " << args.join(' ').toStdString() << "\n"
                           << out.err.toStdString() << out.text().toStdString();
}

QStringList itemsBelow(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  // The iterator promises no order, so sorting makes the lists comparable.
  out.sort();
  return out;
}

Engine& realEngine(EngineID id) {
  return Engines::engine(id);
}

bool have(EngineID id) {
  return Engines::engine(id).isAvailable();
}

QStringList listedPaths(const ArchiveSession& session) {
  QStringList paths;
  for (const ArchiveEntry& e : session.index()->all())
    if (!e.synthesized) paths << e.path;
  paths.sort();
  return paths;
}

std::vector<ArchiveEntry> fakeEntries(const QStringList& paths) {
  std::vector<ArchiveEntry> out;
  for (const QString& p : paths) {
    // “d/” becomes a folder with the path “d”. A file's size is the length of its path, so “a.txt”
    // gets 5.
    ArchiveEntry e(p.endsWith('/') ? p.chopped(1) : p);
    e.isDirectory = p.endsWith('/');
    if (!e.isDirectory) e.size = p.size();
    out.push_back(e);
  }
  return out;
}

RecordingJob::RecordingJob() {
  // The callback keeps a pointer to this object, so it has to outlive the job's use.
  job.onStatus = [this](const QString& text) { statuses.append(text); };
}

}  // namespace tarnwell::test
