#include "formats/archive/ArchiveReading.h"

#include <fcntl.h>
#include <unistd.h>

#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "model/EntryPaths.h"
#include "model/NativeNames.h"
#include "model/ToolFailure.h"

namespace tarnwell::reading {

namespace {

// libarchive reads files in pieces of this size.
constexpr int blockSize = 65536;

// What libarchive reads from a decompressor: its plain stream, in the
// pieces it comes in, each held until libarchive asks for the next.
la_ssize_t readDecompressed(archive* a, void* data, const void** block) {
  const char* piece = nullptr;
  auto* decompressor = static_cast<Decompressor*>(data);
  const qsizetype n = decompressor->next(&piece);
  *block = piece;
  if (n < 0) {
    // In words that tell the damage, so that the entry being read is named.
    archive_set_error(a, EIO, "%s", decompressor->faultText().toUtf8().constData());
    return -1;
  }
  return la_ssize_t(n);
}

// Moves past bytes libarchive does not read, for a decompressor that keeps
// only what a reader reads. Never below 0, which libarchive would take for a
// step back: a stream that failed skips nothing, and the read that follows
// tells its failure.
la_int64_t skipDecompressed(archive*, void* data, la_int64_t request) {
  auto* decompressor = static_cast<Decompressor*>(data);
  return la_int64_t(std::max<qint64>(0, decompressor->skip(qint64(request))));
}

}  // namespace

// The ArchiveError for the last error of a reader or writer. The password
// phrases are looked for before "not supported": libarchive says "not
// supported" of encryption kinds it cannot open as well.
ArchiveError readError(archive* a) {
  return readError(a, QString());
}

ArchiveError readError(archive* a, const QString& entry) {
  // A full disk is told as such, not as libarchive's "Write error".
  if (a && (archive_errno(a) == ENOSPC || archive_errno(a) == EDQUOT))
    return ArchiveError::diskFull(QStringLiteral("libarchive"));
  const char* text = a ? archive_error_string(a) : nullptr;
  const QString message = text ? QString::fromUtf8(text) : QStringLiteral("libarchive could not read this.");
  const QString lower = message.toLower();
  if (lower.contains(QLatin1String("incorrect passphrase")) ||
      lower.contains(QLatin1String("wrong passphrase")))
    return ArchiveError::wrongPassword();
  if (lower.contains(QLatin1String("passphrase required")) ||
      lower.contains(QLatin1String("passphrase is required")))
    return ArchiveError::needsPassword();
  if (lower.contains(QLatin1String("encrypted")) && lower.contains(QLatin1String("not supported")))
    return ArchiveError::unsupported(
        QStringLiteral("libarchive cannot unlock this kind of encrypted archive. 7-Zip can."));
  if (lower.contains(QLatin1String("unrecognized archive format")) ||
      lower.contains(QLatin1String("not supported")))
    return ArchiveError::unsupported(QStringLiteral("libarchive: ") + message);
  if (std::optional<DamageReport> damage = findDamage(message)) {
    if (!entry.isEmpty()) {
      damage->entries.removeAll(entry);
      damage->entries.prepend(entry);
      damage->entry = entry;
    }
    return ArchiveError::damaged(damage->damage,
                                 ArchiveError::damageSentence(damage->damage, damage->entry) +
                                     QStringLiteral("\nlibarchive: ") + message,
                                 damage->entries);
  }
  return ArchiveError::failed(QStringLiteral("libarchive: ") + message);
}

// Every reading format but mtree, plus raw. mtree would take any short text
// file for a manifest (a gzip of "hello" lists one empty entry "hello"), so
// it is left out where a single compressed file is expected.
void supportSingleFileFormats(archive* a) {
  supportArchivesBesideAStream(a);
  archive_read_support_format_raw(a);
}

void supportArchivesBesideAStream(archive* a) {
  archive_read_support_format_7zip(a);
  archive_read_support_format_ar(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_empty(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_warc(a);
  archive_read_support_format_xar(a);
  archive_read_support_format_zip(a);
}

// A reader of the archive; with `decompressor`, of the plain stream it gives
// (libarchive's filters stay on, for what is compressed inside it).
namespace {

// How a reader reads the file: the formats it takes.
enum class Formats { all, singleFile, besideAStream };

Reader openReader(const ArchiveRef& ref, Decompressor* decompressor, Formats formats) {
  Reader reader(archive_read_new());
  if (!reader) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
  archive* a = reader.get();
  archive_read_support_filter_all(a);
  if (formats == Formats::singleFile)
    supportSingleFileFormats(a);
  else if (formats == Formats::besideAStream)
    supportArchivesBesideAStream(a);
  else
    archive_read_support_format_all(a);
  if (ref.password) archive_read_add_passphrase(a, ref.password->toUtf8().constData());

  int result;
  if (decompressor) {
    result = archive_read_open2(a, decompressor, nullptr, readDecompressed,
                                decompressor->skips() ? skipDecompressed : nullptr, nullptr);
  } else if (ref.volumes.isEmpty()) {
    result = archive_read_open_filename(a, NativeNames::encode(ref.url).constData(), blockSize);
  } else {
    std::vector<QByteArray> paths;
    for (const QString& v : ref.volumes) paths.push_back(NativeNames::encode(v));
    std::vector<const char*> pointers;
    for (const QByteArray& p : paths) pointers.push_back(p.constData());
    pointers.push_back(nullptr);
    result = archive_read_open_filenames(a, pointers.data(), blockSize);
  }
  if (result != ARCHIVE_OK) throw readError(a);
  return reader;
}

}  // namespace

Reader openReader(const ArchiveRef& ref, Decompressor* decompressor) {
  if (!ref.format.isSingleFile()) return openReader(ref, decompressor, Formats::all);
  Reader reader = openReader(ref, decompressor, Formats::singleFile);
  // A decompressor gives the plain stream, and a filter knows its own kind:
  // bytes that no filter takes for compressed are no GZ, BZ2 or XZ, and are
  // never "unpacked" into themselves. They may still be an archive of
  // another kind under the wrong name.
  if (decompressor || archive_filter_count(reader.get()) > 1) return reader;
  reader.reset();
  return openReader(ref, nullptr, Formats::besideAStream);
}

// The view's bytes for libarchive, a buffer at a time, with seeking (the
// ZIP reader looks for the end record and jumps between headers).
struct ViewedReader::Source {
  Source(const ZipSliceView& v, int f) : view(v), fd(f) {}
  ~Source() {
    if (fd >= 0) ::close(fd);
  }
  const ZipSliceView view;
  const int fd;
  qint64 position = 0;
  char buffer[blockSize];
};

namespace {

la_ssize_t readView(archive* a, void* data, const void** buffer) {
  auto* source = static_cast<ViewedReader::Source*>(data);
  const qint64 n =
      source->view.read(source->fd, source->position, source->buffer, qint64(sizeof source->buffer));
  if (n < 0) {
    archive_set_error(a, errno, "Cannot read the archive");
    return -1;
  }
  source->position += n;
  *buffer = source->buffer;
  return la_ssize_t(n);
}

la_int64_t seekView(archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<ViewedReader::Source*>(data);
  const qint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->position : source->view.size();
  const qint64 to = base + qint64(offset);
  if (to < 0) return ARCHIVE_FATAL;
  source->position = std::min(to, source->view.size());
  return source->position;
}

la_int64_t skipView(archive*, void* data, la_int64_t request) {
  auto* source = static_cast<ViewedReader::Source*>(data);
  const qint64 n = std::clamp<qint64>(qint64(request), 0, source->view.size() - source->position);
  source->position += n;
  return n;
}

}  // namespace

ViewedReader::ViewedReader() = default;
ViewedReader::ViewedReader(ViewedReader&&) noexcept = default;
ViewedReader::~ViewedReader() {
  reader.reset();  // before its source
}

ViewedReader openReader(const ArchiveRef& ref, const ZipSliceView& view) {
  ViewedReader viewed;
  const int fd = ::open(NativeNames::encode(ref.url).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ArchiveError::failed(QStringLiteral("libarchive: Failed to open '") + ref.url + "'");
  viewed.source = std::make_unique<ViewedReader::Source>(view, fd);
  viewed.reader.reset(archive_read_new());
  if (!viewed.reader) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
  archive* a = viewed.reader.get();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (ref.password) archive_read_add_passphrase(a, ref.password->toUtf8().constData());
  archive_read_set_callback_data(a, viewed.source.get());
  archive_read_set_read_callback(a, readView);
  archive_read_set_seek_callback(a, seekView);
  archive_read_set_skip_callback(a, skipView);
  if (archive_read_open1(a) != ARCHIVE_OK) throw readError(a);
  return viewed;
}

bool isValidUtf8(const QByteArray& bytes) {
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = strict.decode(bytes);
  return !strict.hasError();
}

QString headerName(archive_entry* e) {
  // An ASCII name reads the same in every form; the UTF-8 form would be
  // converted anew for each call.
  const char* mbs = archive_entry_pathname(e);
  if (mbs) {
    bool ascii = true;
    qsizetype length = 0;
    for (const char* c = mbs; *c && ascii; ++c, ++length) ascii = uchar(*c) < 0x80;
    if (ascii) return QString::fromLatin1(mbs, length);
    // Bytes that are no UTF-8 (a Latin-1 name in a TAR) are the name as
    // stored: kept byte for byte, so that two such names stay two.
    if (!isValidUtf8(QByteArray::fromRawData(mbs, qsizetype(std::strlen(mbs)))))
      return NativeNames::decode(mbs, qsizetype(std::strlen(mbs)));
  }
  if (const char* utf8 = archive_entry_pathname_utf8(e)) return QString::fromUtf8(utf8);
  if (mbs) return NativeNames::decode(mbs, qsizetype(std::strlen(mbs)));
  return {};
}

std::optional<QString> entryPath(archive* a, archive_entry* e, const ArchiveRef& ref) {
  const char* format = archive_format_name(a);
  if (format && qstrcmp(format, "raw") == 0) return ArchiveFormat::baseName(ref.url);
  return normalizeEntryPath(headerName(e));
}

std::optional<QString> hardlinkPath(archive_entry* e) {
  if (const char* stored = archive_entry_hardlink(e)) {
    const qsizetype length = qsizetype(std::strlen(stored));
    if (!isValidUtf8(QByteArray::fromRawData(stored, length)))
      return normalizeEntryPath(NativeNames::decode(stored, length));
  }
  const char* utf8 = archive_entry_hardlink_utf8(e);
  const char* mbs = utf8 ? nullptr : archive_entry_hardlink(e);
  if (!utf8 && !mbs) return std::nullopt;
  return normalizeEntryPath(utf8 ? QString::fromUtf8(utf8) : NativeNames::decode(QByteArray(mbs)));
}

EntryData::EntryData(archive* a) : a_(a), byPieces_(archive_format(a) == ARCHIVE_FORMAT_XAR) {}

la_ssize_t EntryData::read(void* buffer, size_t size) {
  if (!byPieces_) return archive_read_data(a_, buffer, size);
  for (;;) {
    if (given_ < at_) {
      // A hole before the next piece.
      const size_t n = size_t(std::min<la_int64_t>(la_int64_t(size), at_ - given_));
      std::memset(buffer, 0, n);
      given_ += la_int64_t(n);
      return la_ssize_t(n);
    }
    if (left_ > 0) {
      const size_t n = std::min(size, left_);
      std::memcpy(buffer, piece_, n);
      piece_ += n;
      left_ -= n;
      at_ += la_int64_t(n);
      given_ += la_int64_t(n);
      return la_ssize_t(n);
    }
    if (ended_) return 0;
    const void* piece = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    const int result = archive_read_data_block(a_, &piece, &length, &offset);
    if (result == ARCHIVE_EOF) {
      // The offset given with the end is not this entry's.
      ended_ = true;
      return 0;
    }
    if (result < ARCHIVE_OK) return result;
    if (offset < given_) {
      archive_set_error(a_, EINVAL, "Encountered out-of-order sparse blocks");
      return ARCHIVE_RETRY;
    }
    piece_ = static_cast<const char*>(piece);
    left_ = length;
    at_ = offset;
  }
}

// RETRY is a header that failed its own check (a TAR header's checksum):
// libarchive would look for the next one, and the entry would be gone
// without a word, from the listing and from every change made from it.
bool nextHeader(archive* a, archive_entry** entry) {
  const int result = archive_read_next_header(a, entry);
  if (result == ARCHIVE_EOF) return false;
  if (result == ARCHIVE_RETRY) {
    const char* text = archive_error_string(a);
    using D = ArchiveError::Damage;
    throw ArchiveError::damaged(
        D::structure, ArchiveError::damageSentence(D::structure, QString()) +
                          QStringLiteral("\nlibarchive: ") +
                          (text ? QString::fromUtf8(text) : QStringLiteral("A header is damaged.")));
  }
  if (result < ARCHIVE_WARN) throw readError(a);
  return true;
}

}  // namespace tarnwell::reading
