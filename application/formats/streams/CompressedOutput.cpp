#include "formats/streams/CompressedOutput.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "formats/archive/ArchiveReading.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"

namespace tarnwell {

namespace {

std::mutex registryLock;
std::unordered_map<archive*, CompressedOutput*> registry;  // guarded by registryLock

}  // namespace

CompressedOutput::CompressedOutput(archive* writer, std::unique_ptr<StreamCompressor> compressor, int fd,
                                   QString path)
    : writer_(writer), compressor_(std::move(compressor)), fd_(fd), path_(std::move(path)) {
  std::lock_guard guard(registryLock);
  registry[writer_] = this;
}

CompressedOutput::~CompressedOutput() {
  release();
}

void CompressedOutput::release() {
  abandon();
  std::lock_guard guard(registryLock);
  const auto it = registry.find(writer_);
  if (it != registry.end() && it->second == this) registry.erase(it);
}

std::shared_ptr<CompressedOutput> CompressedOutput::open(archive* writer,
                                                         std::unique_ptr<StreamCompressor> compressor, int fd,
                                                         const QString& path) {
  std::shared_ptr<CompressedOutput> out(new CompressedOutput(writer, std::move(compressor), fd, path));
  // The last block is not padded: the compressor gets the archive's bytes
  // as the format makes them, as libarchive's own filter would.
  archive_write_set_bytes_in_last_block(writer, 1);
  if (archive_write_open(writer, out.get(), nullptr, written, closed) != ARCHIVE_OK) {
    if (const std::exception_ptr e = out->failure_) std::rethrow_exception(e);
    throw reading::readError(writer);
  }
  out->opened_ = true;
  return out;
}

void CompressedOutput::abandon() {
  abandoned_ = true;
  compressor_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::exception_ptr CompressedOutput::failureOf(archive* writer) {
  std::lock_guard guard(registryLock);
  const auto it = registry.find(writer);
  return it == registry.end() ? nullptr : it->second->failure_;
}

// Keeps the error as it was thrown, and tells libarchive of it in its terms:
// a full disk by its number, so that its own account says so too.
void CompressedOutput::fail(archive* a) {
  failure_ = std::current_exception();
  try {
    throw;
  } catch (const FileSystemError& e) {
    archive_set_error(a, e.errorNumber(), "%s", e.description().toUtf8().constData());
  } catch (const ArchiveError& e) {
    archive_set_error(a, e.kind() == ArchiveError::Kind::diskSpace ? ENOSPC : EIO, "%s",
                      e.description().toUtf8().constData());
  } catch (...) {
    archive_set_error(a, EIO, "The compressor failed.");
  }
}

la_ssize_t CompressedOutput::written(archive* a, void* self, const void* bytes, size_t size) {
  auto* out = static_cast<CompressedOutput*>(self);
  if (out->abandoned_) return la_ssize_t(size);
  try {
    out->compressor_->write(static_cast<const char*>(bytes), size);
    return la_ssize_t(size);
  } catch (...) {
    out->fail(a);
    return -1;
  }
}

int CompressedOutput::closed(archive* a, void* self) {
  auto* out = static_cast<CompressedOutput*>(self);
  // Closed by a writer that failed to open or is freed unfinished: nothing
  // is finished.
  if (out->abandoned_ || !out->opened_ || out->failure_) {
    out->abandon();
    return ARCHIVE_OK;
  }
  try {
    out->compressor_->finish();
    out->compressor_.reset();
    const int fd = out->fd_;
    out->fd_ = -1;
    if (::close(fd) != 0) throw FileSystemError(out->path_, errno, QStringLiteral("write"));
    return ARCHIVE_OK;
  } catch (...) {
    out->fail(a);
    out->abandon();
    return ARCHIVE_FATAL;
  }
}

}  // namespace tarnwell
