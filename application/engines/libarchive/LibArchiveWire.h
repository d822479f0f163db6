#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "formats/streams/Decompressor.h"
#include "formats/streams/StreamCompressor.h"
#include "model/ArchiveEntry.h"
#include "model/ArchiveFormat.h"
#include "model/ArchiveRef.h"
#include "model/CreateOptions.h"
#include "model/EditOp.h"
#include "model/ListingLimits.h"

namespace tarnwell {

class ArchiveError;
class FileSystemError;

// What LibArchiveEngine and its helper program tarnwell-libarchive say to
// each other over the helper's standard input and output.
//
// Each direction is a stream of frames: the payload's length (4 bytes,
// little-endian, at most maxPayload), one byte naming the kind of frame,
// the payload. Each stream starts with a hello frame ("TWLA" and the
// version). The engine then sends the request, cut into requestPart frames
// and closed by requestEnd, and closes the helper's input. The helper
// answers with any number of status, writing, entries and data frames and
// ends with exactly one done or error frame.
//
// Inside payloads, integers are little-endian; a text is the count of its
// UTF-16 units (4 bytes) and the units, so that every name comes through
// unchanged; a list is its count (4 bytes) and its items.
//
// Neither side trusts the other: every count and length is checked against
// what is there and against the limits, and a stream that breaks a rule is
// refused with ArchiveError::failed ("The libarchive helper's messages were
// damaged: …"), never with a crash or an allocation the bytes do not back.
// Stateless functions; any thread.
namespace LibArchiveWire {

constexpr quint32 magic = 0x414C5754;  // "TWLA" in the byte order of the stream
constexpr quint32 version = 5;
// The largest payload a frame may carry.
constexpr qint64 maxPayload = qint64(16) << 20;
// The largest request (all of its parts together).
constexpr qint64 maxRequest = qint64(1) << 30;

enum class FrameKind : quint8 {
  hello = 1,
  requestPart = 2,
  requestEnd = 3,
  status = 4,
  entries = 5,
  data = 6,
  done = 7,
  error = 8,
  // Unpacking: a worker (numbered from 0) begins the file of an entry path.
  writing = 9,
};

enum class Operation : quint8 {
  list = 1,
  extract = 2,
  readEntry = 3,
  test = 4,
  create = 5,
  edit = 6,
  // The listing and the unpacking of everything in one read
  // (LibArchiveInProcess::listAndExtract); done answers whether everything
  // was unpacked.
  listAndExtract = 7,
  // The test and the listing in one read (LibArchiveInProcess::testAndList).
  testAndList = 8,
};

// One piece of work for the helper: the operation and what the Engine
// operation of that name is given.
struct Request {
  Operation operation = Operation::list;
  ArchiveRef ref;                                    // every operation but create
  std::optional<std::vector<ArchiveEntry>> entries;  // extract
  ArchiveEntry entry;                                // readEntry
  QString destination;                               // extract, listAndExtract
  std::optional<qint64> spaceBudget;                 // listAndExtract
  QString target;                                    // create
  ArchiveFormat format = ArchiveFormat::zip;         // create
  QStringList inputs;                                // create
  CreateOptions options;                             // create, edit
  std::vector<EditOp> operations;                    // edit
  QString output;                                    // edit
  // The listing limits of the asking process, kept by the helper too.
  ListingLimits limits;
  // The decompressors the helper may read compressed archives through
  // (list, extract, listAndExtract, test, edit).
  DecompressorTools decompressors;
  // What the helper may compress compressed TARs and single compressed
  // files through (create, edit).
  CompressorTools compressors;
};

// The damaged-stream failure, with what was wrong.
[[noreturn]] void damaged(const QString& what);

// Appends one frame.
void appendFrame(QByteArray& stream, FrameKind kind, QByteArrayView payload);
// The hello frame's payload; checkHello throws the failure for any other.
QByteArray helloPayload();
void checkHello(QByteArrayView payload);

// The whole stream the engine writes: hello, the request's parts, requestEnd.
QByteArray requestStream(const Request& request);
// The request from its parts' payloads, joined.
Request decodeRequest(QByteArrayView bytes);

// An entries payload: the count, then each entry.
QByteArray entriesPayload(const ArchiveEntry* first, qsizetype count);
// The number of entries an entries payload says it holds.
qint64 entriesCount(QByteArrayView payload);
// Puts the entriesCount(payload) entries of a payload into `places`, in
// order, refusing a name longer than the listing limits allow.
void decodeEntries(QByteArrayView payload, ArchiveEntry* places, const ListingLimits& limits);
// Appends them to `into`, refusing as well a listing that grows past the
// limits' count.
void decodeEntries(QByteArrayView payload, std::vector<ArchiveEntry>& into, const ListingLimits& limits);

// A text payload (status) and its reading.
QByteArray textPayload(const QString& text);
QString decodeText(QByteArrayView payload);

// A writing payload: the worker and the entry path.
QByteArray writingPayload(quint32 worker, const QString& path);
std::pair<quint32, QString> decodeWriting(QByteArrayView payload);

// A done payload: edit's and listAndExtract's answer (true for every other
// operation).
QByteArray donePayload(bool answer);
bool decodeDone(QByteArrayView payload);

// An error payload, and the error thrown again from it.
QByteArray errorPayload(const ArchiveError& error);
QByteArray errorPayload(const FileSystemError& error);
[[noreturn]] void throwError(QByteArrayView payload);

// Collects a byte stream and hands out its frames as they become whole.
class FrameReader {
public:
  struct Frame {
    FrameKind kind;
    // Valid until the next feed().
    QByteArrayView payload;
  };

  void feed(const char* data, qsizetype size);
  // The next whole frame; none while it has not all arrived. Throws the
  // failure for a frame longer than maxPayload or of an unknown kind.
  std::optional<Frame> next();
  // Nothing is left over: no frame has been cut off.
  bool atBoundary() const { return start_ == buffer_.size(); }

private:
  QByteArray buffer_;
  qsizetype start_ = 0;
};

}  // namespace LibArchiveWire
}  // namespace tarnwell
