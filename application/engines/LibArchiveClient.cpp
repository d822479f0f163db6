/*
 * Carries out archive operations by handing them to a separate helper process and turning its
 * framed reply back into results or ArchiveErrors. An operation fills a request through
 * requestFor(), gives it to a Conversation of its own and calls run(), which returns only after a
 * complete answer and throws otherwise. Listings, file data and the edit's verdict collect in the
 * Conversation while the helper runs, so they are read after run(). Questions about formats and
 * location go to rules_ and start no process. When extract, create or edit fails without an
 * answer, this side removes the unfinished file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cstring>

#include "engines/LibArchiveEngine.h"
#include "engines/LibArchiveWire.h"
#include "model/ArchiveError.h"
#include "model/Run.h"

namespace tarnwell {

namespace {

namespace W = LibArchiveWire;

const QString helperName = QStringLiteral("tarnwell-libarchive");
// How the helper is named in the texts of the ceilings.
const QString shownName = QStringLiteral("libarchive");

// The helper beside this program, looked for once; only the helpers folder
// counts, never a program of that name elsewhere.
const std::optional<QString>& standardHelper() {
  // The static keeps a failed search too: a helper put in place later is not seen until the
  // program starts again.
  static const std::optional<QString> found = [] {
    const Run::ToolPlaces places = Run::standardToolPlaces();
    return Run::findTool({helperName}, std::nullopt, true, Run::ToolPlaces{places.helpersFolder, {}});
  }();
  return found;
}

QString endedEarly(const Run::Output& out) {
  QString how;
  // A status above 128 is read as 128 plus a signal number: 139 gives "signal 11" with the
  // system's text for it, while 2 stays "status 2".
  if (out.status > 128) {
    const int signal = out.status - 128;
    const char* name = ::strsignal(signal);
    how = QStringLiteral("signal %1").arg(signal);
    if (name) how += QStringLiteral(": ") + QString::fromLocal8Bit(name);
  } else {
    how = QStringLiteral("status %1").arg(out.status);
  }
  return QStringLiteral("The libarchive helper ended before it answered (") + how + QStringLiteral(").");
}

// One request to the helper and what came back.
class Conversation {
public:
  // Both arguments are kept as references, so the job and the request must outlive the
  // Conversation; callers declare the request first.
  Conversation(Job& job, const W::Request& request) : job_(job), request_(request) {}

  // Runs the helper to its end. Throws what the runner throws (cancelled,
  // the ceilings), the helper's own error, or the failure of a helper that
  // ended without answering or sent damaged messages.
  void run(const std::optional<QString>& helper) {
    if (!helper)
      throw ArchiveError::toolMissing(QStringLiteral("Could not start ") + helperName +
                                      QStringLiteral(": it is not in the helpers folder beside Tarnwell."));
    Run::Options options;
    options.input = W::requestStream(request_);
    options.name = shownName;
    // Chunks need not line up with messages: one may hold several frames or only part of one. The
    // loop takes every complete frame, and the rest waits in frames_ for the next chunk.
    options.onOutput = [this](const char* data, qsizetype size) {
      frames_.feed(data, size);
      while (const auto frame = frames_.next()) take(*frame);
    };
    Run::Output out;
    try {
      out = Run::run(*helper, {}, std::nullopt, Run::Sink::capture(), &job_, options);
    } catch (...) {
      // The request can carry a password in its options, so its bytes are overwritten here as well
      // as after a run that returned.
      options.input->fill('\0');
      throw;
    }
    options.input->fill('\0');
    // The order decides which failure is told: the helper's own error first, then a frame cut off
    // in the middle, and only then a missing answer. The exit status serves just for that last
    // text; a complete answer counts whatever the status.
    if (error_) W::throwError(*error_);
    if (!frames_.atBoundary()) W::damaged(QStringLiteral("an answer cut short"));
    if (!answered_) throw ArchiveError::failed(endedEarly(out));
  }

  // The helper sent its outcome (done or error).
  bool answered() const { return answered_; }
  // Unpacking: the entry path of the file the helper said it was writing
  // last; empty before the first.
  const QString& writing() const { return writing_; }

  std::vector<ArchiveEntry> entries;
  QByteArray data;
  bool answer = true;

private:
  // Enforces the order of the reply: one greeting, then any number of status, entries and data
  // frames, then a single done or error. Setting answered_ closes the conversation, so any later
  // frame counts as damage.
  void take(const W::FrameReader::Frame& frame) {
    if (frame.kind == W::FrameKind::hello) {
      if (greeted_) W::damaged(QStringLiteral("a second greeting"));
      W::checkHello(frame.payload);
      greeted_ = true;
      return;
    }
    if (!greeted_) W::damaged(QStringLiteral("an answer without a greeting"));
    if (answered_) W::damaged(QStringLiteral("a message after the answer"));
    switch (frame.kind) {
      case W::FrameKind::status: {
        const QString text = W::decodeText(frame.payload);
        // "Unpacking " is 10 characters long, so "Unpacking docs/a.txt" leaves "docs/a.txt", the
        // path extract() needs if the helper dies during that file.
        if (request_.operation == W::Operation::extract && text.startsWith(QLatin1String("Unpacking ")))
          writing_ = text.mid(10);
        reportStatus(&job_, text);
        return;
      }
      case W::FrameKind::entries:
        // The sum runs over all entries frames and is checked before decoding, so many small
        // frames meet the same ceiling as one large one.
        listingBytes_ += frame.payload.size();
        if (listingBytes_ > request_.limits.maxTextBytes) request_.limits.textTooLarge(shownName);
        W::decodeEntries(frame.payload, entries, request_.limits);
        return;
      case W::FrameKind::data:
        data.append(frame.payload.data(), frame.payload.size());
        return;
      case W::FrameKind::done:
        // Only edit() reads this value; for the other operations the arrival of the frame is what
        // matters.
        answer = W::decodeDone(frame.payload);
        answered_ = true;
        return;
      case W::FrameKind::error:
        // Copied, because the error is thrown only after the helper has ended, when the frame's
        // own bytes may be gone.
        error_ = frame.payload.toByteArray();
        answered_ = true;
        return;
      default:
        W::damaged(QStringLiteral("a message of kind %1 in the answer").arg(int(frame.kind)));
    }
  }

  Job& job_;
  const W::Request& request_;
  W::FrameReader frames_;
  bool greeted_ = false;
  bool answered_ = false;
  std::optional<QByteArray> error_;
  qint64 listingBytes_ = 0;
  QString writing_;
};

W::Request requestFor(W::Operation operation) {
  W::Request request;
  request.operation = operation;
  request.limits = ListingLimits::current();
  return request;
}

// Uses lstat, so a symbolic link counts as existing even when its target is missing.
bool existsNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes the regular file at `path` (an entry path below `destination`),
// opening the folders on the way one at a time without following links: a
// file the helper left half written when it was ended.
void removeUnfinishedFile(const QString& destination, const QString& path) {
  // Empty parts are dropped, so "/a//b.txt" becomes "a", "b.txt" and stays relative to the
  // destination.
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return;
  int folder = ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // `folder` is the one descriptor held open. For "a/b/c.txt" it moves from the destination to a,
  // then b, and c.txt is unlinked relative to b. A "." or ".." part ends the walk with nothing
  // removed.
  for (qsizetype i = 0; folder >= 0 && i < parts.size(); ++i) {
    const QByteArray name = QFile::encodeName(parts[i]);
    if (name == "." || name == "..") break;
    if (i + 1 == parts.size()) {
      struct stat st {};
      if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(folder, name.constData(), 0);
      break;
    }
    // O_NOFOLLOW makes a link in place of a folder fail to open; `folder` then becomes -1, which
    // ends the loop and leaves the file alone.
    const int next = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  if (folder >= 0) ::close(folder);
}

// A new file the helper had begun: removed when it was not there before.
void removeUnfinishedOutput(const QString& path, bool existedBefore) {
  // A file that stood there before the run may be the user's own, so it is kept.
  if (existedBefore) return;
  struct stat st {};
  const QByteArray bytes = QFile::encodeName(path);
  if (::lstat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(bytes.constData());
}

}  // namespace

// Without a helper path of its own, the engine falls back to standardHelper().
LibArchiveEngine::LibArchiveEngine(ToolInfo info) : info_(std::move(info)), rules_(ToolInfo{}) {}

LibArchiveEngine::LibArchiveEngine(ToolInfo info, QString helper)
    : info_(std::move(info)), helper_(std::move(helper)), rules_(ToolInfo{}) {}

std::optional<QString> LibArchiveEngine::helper() const {
  if (helper_) return helper_;
  return standardHelper();
}

bool LibArchiveEngine::isAvailable() const {
  return helper().has_value();
}

std::optional<QString> LibArchiveEngine::location() const {
  return rules_.location();
}

bool LibArchiveEngine::canRead(ArchiveFormat format) const {
  return rules_.canRead(format);
}
bool LibArchiveEngine::canWrite(ArchiveFormat format) const {
  return rules_.canWrite(format);
}
bool LibArchiveEngine::canEncrypt(ArchiveFormat format) const {
  return rules_.canEncrypt(format);
}
bool LibArchiveEngine::canSplit(ArchiveFormat format) const {
  return rules_.canSplit(format);
}

std::vector<ArchiveEntry> LibArchiveEngine::list(const ArchiveRef& ref, Job& job) const {
  W::Request request = requestFor(W::Operation::list);
  request.ref = ref;
  Conversation talk(job, request);
  talk.run(helper());
  // A member of a local object is not moved on return by itself; without std::move the whole
  // listing would be copied.
  return std::move(talk.entries);
}

void LibArchiveEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                               const QString& destination, Job& job) const {
  W::Request request = requestFor(W::Operation::extract);
  request.ref = ref;
  request.entries = entries;
  request.destination = destination;
  Conversation talk(job, request);
  try {
    talk.run(helper());
  } catch (...) {
    // Only the file named last can be half written, so files unpacked earlier stay. After an
    // answer the helper ended its work itself, and nothing is removed here.
    if (!talk.answered() && !talk.writing().isEmpty()) removeUnfinishedFile(destination, talk.writing());
    throw;
  }
}

QByteArray LibArchiveEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  W::Request request = requestFor(W::Operation::readEntry);
  request.ref = ref;
  request.entry = entry;
  Conversation talk(job, request);
  talk.run(helper());
  return std::move(talk.data);
}

void LibArchiveEngine::create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                              const CreateOptions& options, Job& job) const {
  W::Request request = requestFor(W::Operation::create);
  request.target = target;
  request.format = format;
  request.inputs = inputs;
  request.options = options;
  // Must be asked before the helper starts: afterwards a file it began could not be told from an
  // older one.
  const bool existedBefore = existsNoFollow(target);
  Conversation talk(job, request);
  try {
    talk.run(helper());
  } catch (...) {
    if (!talk.answered()) removeUnfinishedOutput(target, existedBefore);
    throw;
  }
}

void LibArchiveEngine::test(const ArchiveRef& ref, Job& job) const {
  W::Request request = requestFor(W::Operation::test);
  request.ref = ref;
  Conversation talk(job, request);
  talk.run(helper());
}

// Returns false without starting a helper for a format that cannot be written, a single compressed
// file or an archive in volumes; otherwise the result is the one in the helper's done frame.
bool LibArchiveEngine::edit(const ArchiveRef& ref, const std::vector<EditOp>& operations,
                            const QString& output, const CreateOptions& options, Job& job) const {
  // Answered here, as the work would: nothing to start a helper for.
  if (!canWrite(ref.format) || ref.format.isSingleFile() || !ref.volumes.isEmpty()) return false;
  W::Request request = requestFor(W::Operation::edit);
  request.ref = ref;
  request.operations = operations;
  request.output = output;
  request.options = options;
  const bool existedBefore = existsNoFollow(output);
  Conversation talk(job, request);
  try {
    talk.run(helper());
  } catch (...) {
    if (!talk.answered()) removeUnfinishedOutput(output, existedBefore);
    throw;
  }
  return talk.answer;
}

}  // namespace tarnwell
