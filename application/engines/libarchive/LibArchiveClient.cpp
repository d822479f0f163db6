#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "engines/libarchive/LibArchiveEngine.h"
#include "engines/libarchive/LibArchiveWire.h"
#include "formats/zip/ZipListing.h"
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
  static const std::optional<QString> found = [] {
    const Run::ToolPlaces places = Run::standardToolPlaces();
    return Run::findTool({helperName}, std::nullopt, true, Run::ToolPlaces{places.helpersFolder, {}});
  }();
  return found;
}

// Decodes the helper's entries payloads on worker threads while they are
// still arriving, so that a long listing is ready soon after its last
// payload. The entries come out in the payloads' order.
class EntryDecoder {
public:
  explicit EntryDecoder(const ListingLimits& limits) : limits_(limits) {}
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;
  ~EntryDecoder() { stop(); }

  void add(QByteArray payload) {
    size_t parts = 0;
    {
      std::lock_guard guard(lock_);
      parts_.push_back(Part{std::move(payload), {}});
      waiting_.push_back(drained_ + parts_.size() - 1);
      parts = parts_.size();
    }
    if (workers_.size() < maxWorkers() && parts > workers_.size()) workers_.emplace_back([this] { work(); });
    wake_.notify_one();
  }

  // All entries, once every payload is decoded; the first failure instead.
  std::vector<ArchiveEntry> finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
    drain();
    return std::move(entries_);
  }

private:
  struct Part {
    QByteArray payload;
    std::vector<ArchiveEntry> entries;
    bool decoded = false;
  };

  static size_t maxWorkers() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 3); }

  void work() {
    for (;;) {
      Part* part = nullptr;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return !waiting_.empty() || closed_; });
        if (waiting_.empty() || error_) return;
        part = &parts_[waiting_.front() - drained_];
        waiting_.pop_front();
      }
      try {
        W::decodeEntries(part->payload, part->entries, limits_);
        part->payload = QByteArray();
        std::lock_guard guard(lock_);
        part->decoded = true;
        drain();
      } catch (...) {
        std::lock_guard guard(lock_);
        if (!error_) error_ = std::current_exception();
        return;
      }
    }
  }

  // Under the lock, or once the workers are gone: moves the decoded parts
  // that are next in order into the listing and frees them, so that the
  // listing is never held twice.
  void drain() {
    while (!parts_.empty() && parts_.front().decoded) {
      Part& part = parts_.front();
      // Room to double, and for the folders the names imply (the folder
      // index adds them), so that it never moves the whole listing to grow it.
      const size_t need = entries_.size() + part.entries.size();
      if (need > entries_.capacity()) entries_.reserve(std::max(2 * entries_.capacity(), need + need / 8));
      entries_.insert(entries_.end(), std::make_move_iterator(part.entries.begin()),
                      std::make_move_iterator(part.entries.end()));
      parts_.pop_front();
      ++drained_;
    }
  }

  // Lets the workers finish what is queued, and waits for them.
  void stop() {
    {
      std::lock_guard guard(lock_);
      closed_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  const ListingLimits limits_;
  std::mutex lock_;
  std::condition_variable wake_;
  // A deque keeps its items in place as it grows.
  std::deque<Part> parts_;
  // Parts by their number in the stream; drained_ parts went before parts_.
  std::deque<size_t> waiting_;
  size_t drained_ = 0;
  std::vector<ArchiveEntry> entries_;
  bool closed_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> workers_;
};

QString endedEarly(const Run::Output& out) {
  QString how;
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
    // The helper's heap in huge pages: a fresh process that lists hundreds
    // of thousands of entries otherwise spends a good part of its time
    // taking its memory page by page.
    options.environment = {QByteArrayLiteral("GLIBC_TUNABLES=glibc.malloc.hugetlb=1")};
    options.onOutput = [this](const char* data, qsizetype size) {
      frames_.feed(data, size);
      while (const auto frame = frames_.next()) take(*frame);
    };
    Run::Output out;
    try {
      out = Run::run(*helper, {}, std::nullopt, Run::Sink::capture(), &job_, options);
    } catch (...) {
      options.input->fill('\0');
      throw;
    }
    options.input->fill('\0');
    if (error_) W::throwError(*error_);
    if (!frames_.atBoundary()) W::damaged(QStringLiteral("an answer cut short"));
    if (!answered_) throw ArchiveError::failed(endedEarly(out));
    if (decoder_) entries = decoder_->finish();
  }

  // The helper sent its outcome (done or error).
  bool answered() const { return answered_; }
  // Unpacking: the entry paths of the files the helper's workers said they
  // were writing last.
  QStringList writing() const {
    QStringList paths;
    for (const QString& path : writing_)
      if (!path.isEmpty()) paths << path;
    return paths;
  }

  std::vector<ArchiveEntry> entries;
  QByteArray data;
  bool answer = true;

private:
  // A worker begins the file of `path`: the one before it is whole.
  void begins(quint32 worker, QString path) {
    if (request_.operation != W::Operation::extract && request_.operation != W::Operation::listAndExtract)
      return;
    writing_[worker] = std::move(path);
  }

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
        if (text.startsWith(QLatin1String("Unpacking "))) begins(0, text.mid(10));
        reportStatus(&job_, text);
        return;
      }
      case W::FrameKind::writing: {
        auto [worker, path] = W::decodeWriting(frame.payload);
        if (worker >= maxWorkers) W::damaged(QStringLiteral("a worker numbered %1").arg(worker));
        reportStatus(&job_, QStringLiteral("Unpacking ") + path);
        begins(worker, std::move(path));
        return;
      }
      case W::FrameKind::entries:
        // Decoded on other threads as the payloads come; the limits of the
        // whole are kept here.
        listingBytes_ += frame.payload.size();
        if (listingBytes_ > request_.limits.maxTextBytes) request_.limits.textTooLarge(shownName);
        announced_ += W::entriesCount(frame.payload);
        if (announced_ > request_.limits.maxEntries) request_.limits.tooManyEntries(shownName);
        if (!decoder_) decoder_ = std::make_unique<EntryDecoder>(request_.limits);
        decoder_->add(frame.payload.toByteArray());
        return;
      case W::FrameKind::data:
        data.append(frame.payload.data(), frame.payload.size());
        return;
      case W::FrameKind::done:
        answer = W::decodeDone(frame.payload);
        answered_ = true;
        return;
      case W::FrameKind::error:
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
  qint64 announced_ = 0;
  std::unique_ptr<EntryDecoder> decoder_;
  static constexpr quint32 maxWorkers = 64;
  std::array<QString, maxWorkers> writing_;
};

W::Request requestFor(W::Operation operation) {
  W::Request request;
  request.operation = operation;
  request.limits = ListingLimits::current();
  return request;
}

bool existsNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes the regular file at `path` (an entry path below `destination`),
// opening the folders on the way one at a time without following links: a
// file the helper left half written when it was ended.
void removeUnfinishedFile(const QString& destination, const QString& path) {
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return;
  int folder = ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (qsizetype i = 0; folder >= 0 && i < parts.size(); ++i) {
    const QByteArray name = QFile::encodeName(parts[i]);
    if (name == "." || name == "..") break;
    if (i + 1 == parts.size()) {
      struct stat st {};
      if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(folder, name.constData(), 0);
      break;
    }
    const int next = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  if (folder >= 0) ::close(folder);
}

// A new file the helper had begun: removed when it was not there before.
void removeUnfinishedOutput(const QString& path, bool existedBefore) {
  if (existedBefore) return;
  struct stat st {};
  const QByteArray bytes = QFile::encodeName(path);
  if (::lstat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(bytes.constData());
}

// Runs a conversation whose work unpacks into `destination`. Ended before
// the helper answered, the file it was writing goes.
void runUnpacking(Conversation& talk, const std::optional<QString>& helper, const QString& destination) {
  try {
    talk.run(helper);
  } catch (...) {
    if (!talk.answered())
      for (const QString& path : talk.writing()) removeUnfinishedFile(destination, path);
    throw;
  }
}

// Runs a conversation whose work writes `output`. Stopped, the new file
// goes, even when the helper finished it just before the stop reached it.
void runWriting(Conversation& talk, const std::optional<QString>& helper, const QString& output,
                const Job& job) {
  const bool existedBefore = existsNoFollow(output);
  try {
    talk.run(helper);
  } catch (...) {
    if (!talk.answered() || job.isCancelled()) removeUnfinishedOutput(output, existedBefore);
    throw;
  }
}

}  // namespace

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
  // A ZIP's listing is its central directory: read here, where it costs no
  // process and no transfer. Reading bytes and parsing them is all it does
  // (nothing is unpacked), within the listing limits.
  if (ref.format == ArchiveFormat::zip && ref.volumes.isEmpty() && helper()) {
    if (std::optional<std::vector<ArchiveEntry>> listed = ZipListing::entries(ref.url, job))
      return std::move(*listed);
  }
  W::Request request = requestFor(W::Operation::list);
  request.decompressors = DecompressorTools::current();
  request.ref = ref;
  // The helper sends the listing as it reads it, so a way that fails for
  // reasons that are not about the data is asked again the next way: without
  // the fast decompressors (inline), then with libarchive reading the file
  // itself. Damage ends it (every way would meet the same damage), as does
  // every error that is not such a failure: Stop, a full disk, a ceiling.
  for (;;) {
    try {
      Conversation talk(job, request);
      talk.run(helper());
      return std::move(talk.entries);
    } catch (const ArchiveError& e) {
      // A decompressor that could not go on is a `failed` without damage.
      if (e.kind() != ArchiveError::Kind::failed || e.reachedCeiling() || e.isDamage() ||
          request.decompressors.direct || !Decompressor::mayServe(ref.format) || !ref.volumes.isEmpty())
        throw;
    }
    if (request.decompressors.any())
      request.decompressors = DecompressorTools{};
    else
      request.decompressors.direct = true;
  }
}

void LibArchiveEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                               const QString& destination, Job& job) const {
  W::Request request = requestFor(W::Operation::extract);
  request.decompressors = DecompressorTools::current();
  request.ref = ref;
  request.entries = entries;
  request.destination = destination;
  Conversation talk(job, request);
  runUnpacking(talk, helper(), destination);
}

LibArchiveEngine::ListedUnpacking LibArchiveEngine::listAndExtract(const ArchiveRef& ref,
                                                                   const QString& destination,
                                                                   std::optional<qint64> budget,
                                                                   Job& job) const {
  W::Request request = requestFor(W::Operation::listAndExtract);
  request.decompressors = DecompressorTools::current();
  request.ref = ref;
  request.destination = destination;
  request.spaceBudget = budget;
  Conversation talk(job, request);
  runUnpacking(talk, helper(), destination);
  return ListedUnpacking{std::move(talk.entries), talk.answer};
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
  request.compressors = CompressorTools::current();
  request.target = target;
  request.format = format;
  request.inputs = inputs;
  request.options = options;
  Conversation talk(job, request);
  runWriting(talk, helper(), target, job);
}

void LibArchiveEngine::test(const ArchiveRef& ref, Job& job) const {
  W::Request request = requestFor(W::Operation::test);
  request.decompressors = DecompressorTools::current();
  request.ref = ref;
  Conversation talk(job, request);
  talk.run(helper());
}

std::vector<ArchiveEntry> LibArchiveEngine::testAndList(const ArchiveRef& ref, Job& job) const {
  // A ZIP's listing is its directory, read here.
  if (ref.format == ArchiveFormat::zip && ref.volumes.isEmpty()) return Engine::testAndList(ref, job);
  W::Request request = requestFor(W::Operation::testAndList);
  request.decompressors = DecompressorTools::current();
  request.ref = ref;
  Conversation talk(job, request);
  talk.run(helper());
  return std::move(talk.entries);
}

bool LibArchiveEngine::edit(const ArchiveRef& ref, const std::vector<EditOp>& operations,
                            const QString& output, const CreateOptions& options, Job& job) const {
  // Answered here, as the work would: nothing to start a helper for.
  if (!canWrite(ref.format) || ref.format.isSingleFile() || !ref.volumes.isEmpty()) return false;
  W::Request request = requestFor(W::Operation::edit);
  request.decompressors = DecompressorTools::current();
  request.compressors = CompressorTools::current();
  request.ref = ref;
  request.operations = operations;
  request.output = output;
  request.options = options;
  Conversation talk(job, request);
  runWriting(talk, helper(), output, job);
  return talk.answer;
}

}  // namespace tarnwell
