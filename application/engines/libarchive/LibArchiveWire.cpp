/*
 * Turns requests, listings, texts and errors into bytes and back, and packs such bytes into
 * frames. A payload is written and read by a pair of functions that go through its fields in the
 * same order; nothing in the bytes names a field, so a change to one of the pair must be matched
 * in the other. Writer appends to a byte array its caller owns, while Reader walks a view and
 * throws through damaged() at the first value that breaks a rule. requestStream cuts an encoded
 * request into frames, and FrameReader finds frames in arriving bytes, ready for the decoders.
 */
#include "engines/libarchive/LibArchiveWire.h"

#include <cstring>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"

namespace tarnwell::LibArchiveWire {

namespace {

// Taking the top bit of a text's count leaves 31 bits for the length itself, which Reader::text()
// gets back by masking.
constexpr quint32 latin1Mark = 0x80000000u;

// Appends values to a payload.
class Writer {
public:
  // Holds a reference, so the array must outlive the Writer; what the array already contains stays
  // in front of the new values.
  explicit Writer(QByteArray& out) : out_(out) {}

  void u8(quint8 v) { out_.append(char(v)); }
  void u32(quint32 v) {
    char bytes[4];
    // Shifting, rather than copying memory, fixes the byte order whatever the machine: 0x414C5754
    // goes out as 54 57 4C 41.
    for (int i = 0; i < 4; ++i) bytes[i] = char((v >> (8 * i)) & 0xFF);
    out_.append(bytes, 4);
  }
  void i32(qint32 v) { u32(quint32(v)); }
  void i64(qint64 v) {
    char bytes[8];
    const quint64 u = quint64(v);
    for (int i = 0; i < 8; ++i) bytes[i] = char((u >> (8 * i)) & 0xFF);
    out_.append(bytes, 8);
  }
  void flag(bool v) { u8(v ? 1 : 0); }
  // A text of Latin-1 characters only (most names) goes one byte a
  // character, marked by the top bit of its count; any other as UTF-16.
  void text(const QString& s) {
    if (QtPrivate::isLatin1(QStringView(s))) {
      // "abc" gets the count 0x80000003 and three bytes, 7 bytes in all instead of the 10 it would
      // take as UTF-16.
      u32(quint32(s.size()) | latin1Mark);
      const qsizetype at = out_.size();
      // Growing the array once and filling it in place avoids an append per character. The
      // narrowing to char loses nothing, since the check above found no unit over 0xFF.
      out_.resize(at + s.size());
      char* to = out_.data() + at;
      const char16_t* from = reinterpret_cast<const char16_t*>(s.constData());
      for (qsizetype i = 0; i < s.size(); ++i) to[i] = char(from[i]);
      return;
    }
    u32(quint32(s.size()));
    out_.append(reinterpret_cast<const char*>(s.constData()), s.size() * 2);
  }
  // The leading flag keeps a missing text apart from an empty one, for example no password from an
  // empty password.
  void optionalText(const std::optional<QString>& s) {
    flag(s.has_value());
    if (s) text(*s);
  }
  void texts(const QStringList& list) {
    u32(quint32(list.size()));
    for (const QString& s : list) text(s);
  }

private:
  QByteArray& out_;
};

// Reads values from a payload; every read is checked against what is left.
class Reader {
public:
  explicit Reader(QByteArrayView in) : in_(in) {}

  quint8 u8() { return quint8(*take(1)); }
  quint32 u32() {
    const char* p = take(4);
    quint32 v = 0;
    // The cast to quint8 comes before the widening because char may be signed: a byte 0x80 would
    // otherwise spread ones over the higher bytes of the result.
    for (int i = 0; i < 4; ++i) v |= quint32(quint8(p[i])) << (8 * i);
    return v;
  }
  qint32 i32() { return qint32(u32()); }
  qint64 i64() {
    const char* p = take(8);
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) v |= quint64(quint8(p[i])) << (8 * i);
    return qint64(v);
  }
  bool flag() {
    const quint8 v = u8();
    // Only 0 and 1 are accepted, so a reader that has slipped out of step with the writer is
    // likely to be noticed here.
    if (v > 1) damaged(QStringLiteral("a yes-or-no value of %1").arg(v));
    return v == 1;
  }
  QString text() {
    const quint32 head = u32();
    const quint32 units = head & ~latin1Mark;
    if (head & latin1Mark) {
      if (qint64(units) > left()) damaged(QStringLiteral("a text longer than its message"));
      return QString::fromLatin1(take(qsizetype(units)), qsizetype(units));
    }
    // The length is compared with the bytes left before the string is allocated, so a made-up
    // count cannot claim memory that the payload does not back.
    if (qint64(units) * 2 > left()) damaged(QStringLiteral("a text longer than its message"));
    const char* p = take(qsizetype(units) * 2);
    QString s(qsizetype(units), Qt::Uninitialized);
    // Copied bytewise because the units may start at an odd address, following one-byte fields as
    // they do.
    std::memcpy(s.data(), p, size_t(units) * 2);
    return s;
  }
  std::optional<QString> optionalText() {
    if (!flag()) return std::nullopt;
    return text();
  }
  // A count of items that take at least `least` bytes each.
  quint32 count(qsizetype least) {
    // Bounds a count before its caller reserves room for it. With 20 bytes left and items of at
    // least 6 bytes, 3 is accepted and 4 is refused, as 24 is more than 20. The product is taken
    // in 64 bits so that a large count cannot wrap round to a small one.
    const quint32 n = u32();
    if (qint64(n) * least > left()) damaged(QStringLiteral("a count larger than its message holds"));
    return n;
  }
  QStringList texts() {
    // Even an empty text takes the 4 bytes of its count.
    const quint32 n = count(4);
    QStringList list;
    list.reserve(qsizetype(n));
    for (quint32 i = 0; i < n; ++i) list << text();
    return list;
  }
  qsizetype left() const { return in_.size() - pos_; }
  // Called after the last field: leftover bytes mean that the two sides disagree about the layout,
  // even if every value read so far looked right.
  void end() const {
    if (left() != 0) damaged(QStringLiteral("%1 bytes after the end of a message").arg(left()));
  }

private:
  const char* take(qsizetype n) {
    // The check precedes any move of the position, so the pointer returned has n readable bytes
    // behind it. It points into the payload itself and lives no longer than that.
    if (n > left()) damaged(QStringLiteral("a message cut short"));
    const char* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }
  QByteArrayView in_;
  qsizetype pos_ = 0;
};

// ---- Entries ----------------------------------------------------------------

enum : quint8 {
  // These fill the whole first byte of an entry, so readEntry has no unknown bit to refuse there.
  // A further flag has to go into the second byte.
  isDirectoryBit = 1,
  isSymlinkBit = 2,
  encryptedBit = 4,
  synthesizedBit = 8,
  sizeBit = 16,
  packedBit = 32,
  modifiedBit = 64,
  indexBit = 128,
};
enum : quint8 { rawBit = 1, rawIsPathBit = 2 };
enum : quint8 { utcSpec = 0, localSpec = 1, offsetSpec = 2, invalidDate = 3 };

void writeDate(Writer& w, const QDateTime& date) {
  // An invalid date is its kind byte alone, without a time. An entry whose date is set but invalid
  // thus stays distinct from one with no date, which has modifiedBit clear.
  if (!date.isValid()) {
    w.u8(invalidDate);
    return;
  }
  switch (date.timeSpec()) {
    case Qt::UTC:
      w.u8(utcSpec);
      break;
    case Qt::LocalTime:
      w.u8(localSpec);
      break;
    default:
      // A zone travels as its offset at that moment: the same instant.
      w.u8(offsetSpec);
      w.i32(date.offsetFromUtc());
      break;
  }
  // The time comes last, after the offset if there is one. A date two hours ahead of UTC is the
  // kind 2, the offset 7200 and the milliseconds since the epoch.
  w.i64(date.toMSecsSinceEpoch());
}

QDateTime readDate(Reader& r) {
  const quint8 kind = r.u8();
  switch (kind) {
    case invalidDate:
      return QDateTime();
    case utcSpec:
      return QDateTime::fromMSecsSinceEpoch(r.i64(), Qt::UTC);
    case localSpec:
      return QDateTime::fromMSecsSinceEpoch(r.i64(), Qt::LocalTime);
    case offsetSpec: {
      const qint32 offset = r.i32();
      // One day either way is the widest offset let through to QDateTime.
      if (offset < -86400 || offset > 86400)
        damaged(QStringLiteral("a time-zone offset of %1 s").arg(offset));
      return QDateTime::fromMSecsSinceEpoch(r.i64(), Qt::OffsetFromUTC, offset);
    }
    default:
      damaged(QStringLiteral("a date of kind %1").arg(kind));
  }
}

// Two flag bytes go first and tell the reader which optional fields follow. An entry with just a
// size and an index has the flags 16 + 128 = 144, then its path, 8 bytes of size and 4 of index.
// The shortest entry is 6 bytes, the flags and the count of an empty path, which is the minimum
// the entry counts are checked against.
void writeEntry(Writer& w, const ArchiveEntry& e) {
  quint8 flags = 0;
  if (e.isDirectory) flags |= isDirectoryBit;
  if (e.isSymlink) flags |= isSymlinkBit;
  if (e.encrypted) flags |= encryptedBit;
  if (e.synthesized) flags |= synthesizedBit;
  if (e.size) flags |= sizeBit;
  if (e.packed) flags |= packedBit;
  if (e.modified) flags |= modifiedBit;
  if (e.index) flags |= indexBit;
  quint8 more = 0;
  if (e.raw) more |= rawBit;
  // A raw name equal to the path is marked instead of being sent twice; readEntry copies it from
  // the path.
  if (e.raw && *e.raw == e.path) more |= rawIsPathBit;
  w.u8(flags);
  w.u8(more);
  w.text(e.path);
  if (e.raw && !(more & rawIsPathBit)) w.text(*e.raw);
  if (e.size) w.i64(*e.size);
  if (e.packed) w.i64(*e.packed);
  if (e.modified) writeDate(w, *e.modified);
  if (e.index) w.i32(*e.index);
}

ArchiveEntry readEntry(Reader& r) {
  const quint8 flags = r.u8();
  const quint8 more = r.u8();
  // Refuses unknown bits, such as 4, and the contradictory 2, which says that the raw name is the
  // path but not that there is a raw name.
  if (more & ~(rawBit | rawIsPathBit) || ((more & rawIsPathBit) && !(more & rawBit)))
    damaged(QStringLiteral("an entry marked %1").arg(more));
  ArchiveEntry e(r.text());
  e.isDirectory = flags & isDirectoryBit;
  e.isSymlink = flags & isSymlinkBit;
  e.encrypted = flags & encryptedBit;
  e.synthesized = flags & synthesizedBit;
  if (more & rawIsPathBit)
    e.raw = e.path;
  else if (more & rawBit)
    e.raw = r.text();
  if (flags & sizeBit) e.size = r.i64();
  if (flags & packedBit) e.packed = r.i64();
  if (flags & modifiedBit) e.modified = readDate(r);
  if (flags & indexBit) e.index = r.i32();
  return e;
}

// ---- Requests ---------------------------------------------------------------

void writeFormat(Writer& w, ArchiveFormat f) {
  w.u8(quint8(int(f)));
}
ArchiveFormat readFormat(Reader& r) {
  const quint8 v = r.u8();
  // The range is checked before the cast, so no number outside the enumeration becomes a format.
  if (v >= ArchiveFormat::count) damaged(QStringLiteral("an archive format numbered %1").arg(v));
  return ArchiveFormat(ArchiveFormat::Value(v));
}

void writeOptions(Writer& w, const CreateOptions& o) {
  w.i32(o.level);
  w.optionalText(o.password);
  // Written as a number but read with flag(), so it has to stay 0 or 1. A third encryption method
  // would need another encoding on both sides.
  w.u8(o.zipEncryption == Prefs::ZipEncryption::zipCrypto ? 1 : 0);
  w.flag(o.encryptNames);
  w.flag(o.leaveOutJunk);
  w.flag(o.leaveOutHidden);
  w.i32(o.splitMB);
}
CreateOptions readOptions(Reader& r) {
  CreateOptions o;
  o.level = r.i32();
  o.password = r.optionalText();
  o.zipEncryption = r.flag() ? Prefs::ZipEncryption::zipCrypto : Prefs::ZipEncryption::aes256;
  o.encryptNames = r.flag();
  o.leaveOutJunk = r.flag();
  o.leaveOutHidden = r.flag();
  o.splitMB = r.i32();
  return o;
}

// Paths go out for every kind of change, empty where unused. The least size is therefore 1 byte of
// kind and three counts of 4 bytes, the 13 that decodeRequest passes to count().
void writeEditOp(Writer& w, const EditOp& op) {
  w.u8(quint8(op.kind));
  w.texts(op.items);
  w.text(op.path);
  w.text(op.to);
}
EditOp readEditOp(Reader& r) {
  const quint8 kind = r.u8();
  // Relies on newFolder being the last kind; one added after it would be refused until this bound
  // moves.
  if (kind > quint8(EditOp::Kind::newFolder)) damaged(QStringLiteral("a change of kind %1").arg(kind));
  EditOp op{EditOp::Kind(kind), {}, {}, {}};
  op.items = r.texts();
  op.path = r.text();
  op.to = r.text();
  return op;
}

// Writes the fields whatever the operation is, so decodeRequest can read them without conditions
// on it. A field added here must be read at the same place there, and a new protocol version lets
// checkHello turn away a helper with the old layout.
QByteArray requestPayload(const Request& q) {
  QByteArray out;
  Writer w(out);
  w.u8(quint8(q.operation));
  w.text(q.ref.url);
  writeFormat(w, q.ref.format);
  w.texts(q.ref.volumes);
  w.optionalText(q.ref.password);
  // No selection and an empty selection are different requests, so the flag is sent apart from the
  // count.
  w.flag(q.entries.has_value());
  if (q.entries) {
    w.u32(quint32(q.entries->size()));
    for (const ArchiveEntry& e : *q.entries) writeEntry(w, e);
  }
  writeEntry(w, q.entry);
  w.text(q.destination);
  w.text(q.target);
  writeFormat(w, q.format);
  w.texts(q.inputs);
  writeOptions(w, q.options);
  w.u32(quint32(q.operations.size()));
  for (const EditOp& op : q.operations) writeEditOp(w, op);
  w.text(q.output);
  w.flag(q.spaceBudget.has_value());
  // A missing budget still sends 8 bytes of zero. The decoder reads them in either case and keeps
  // them only if the flag was set.
  w.i64(q.spaceBudget.value_or(0));
  w.i64(q.limits.maxEntries);
  w.i64(q.limits.maxNameBytes);
  w.i64(q.limits.maxTextBytes);
  for (const std::optional<QString>* tool :
       {&q.decompressors.gzip, &q.decompressors.bzip2, &q.decompressors.xz, &q.decompressors.zstd})
    w.optionalText(*tool);
  w.flag(q.decompressors.inflate);
  w.flag(q.decompressors.direct);
  w.optionalText(q.compressors.bzip2);
  w.flag(q.compressors.here);
  return out;
}

}  // namespace

// Adds the full stop itself, so callers pass a fragment without one. As it does not return, the
// readers can go on after a check as if the value were good.
void damaged(const QString& what) {
  throw ArchiveError::failed(QStringLiteral("The libarchive helper's messages were damaged: ") + what +
                             QLatin1Char('.'));
}

// The payload must fit in maxPayload, or FrameReader::next() refuses the frame. It must not be a
// view into the stream itself either, as writing the header may move the stream's memory.
void appendFrame(QByteArray& stream, FrameKind kind, QByteArrayView payload) {
  Writer w(stream);
  w.u32(quint32(payload.size()));
  w.u8(quint8(kind));
  stream.append(payload.data(), payload.size());
}

QByteArray helloPayload() {
  QByteArray out;
  Writer w(out);
  w.u32(magic);
  w.u32(version);
  return out;
}

void checkHello(QByteArrayView payload) {
  Reader r(payload);
  // The exact length is settled first, so the two reads below cannot run short and nothing can
  // follow them.
  if (r.left() != 8) damaged(QStringLiteral("a greeting of %1 bytes").arg(r.left()));
  if (r.u32() != magic) damaged(QStringLiteral("a greeting from some other program"));
  const quint32 theirs = r.u32();
  // The version is judged after the magic number, so the advice about another build is given only
  // to something that greets like the helper.
  if (theirs != version)
    throw ArchiveError::failed(
        QStringLiteral("The libarchive helper speaks version %1 of its protocol, not %2: "
                       "it belongs to another build of Tarnwell.")
            .arg(theirs)
            .arg(version));
}

QByteArray requestStream(const Request& request) {
  const QByteArray payload = requestPayload(request);
  QByteArray stream;
  // Allows 5 header bytes for each full part, and 64 more for the last part's header, the 13-byte
  // hello frame and the 5-byte end frame.
  stream.reserve(payload.size() + payload.size() / maxPayload * 5 + 64);
  appendFrame(stream, FrameKind::hello, helloPayload());
  // Cuts fall wherever the size limit does, even inside a text, so the parts have to be joined
  // before decoding. With a limit of 16 MiB, 40 MiB goes out as parts of 16, 16 and 8.
  for (qsizetype at = 0; at < payload.size(); at += maxPayload)
    appendFrame(stream, FrameKind::requestPart,
                QByteArrayView(payload).sliced(at, std::min<qsizetype>(maxPayload, payload.size() - at)));
  appendFrame(stream, FrameKind::requestEnd, {});
  return stream;
}

// Mirrors requestPayload field by field. Any failed check throws, so a caller gets a complete
// request or none.
Request decodeRequest(QByteArrayView bytes) {
  Reader r(bytes);
  Request q;
  const quint8 op = r.u8();
  if (op < quint8(Operation::list) || op > quint8(Operation::testAndList))
    damaged(QStringLiteral("an operation numbered %1").arg(op));
  q.operation = Operation(op);
  q.ref.url = r.text();
  q.ref.format = readFormat(r);
  q.ref.volumes = r.texts();
  q.ref.password = r.optionalText();
  if (r.flag()) {
    const quint32 n = r.count(6);
    // Creates the list even when the count is 0, which keeps an empty selection from turning into
    // no selection.
    q.entries.emplace();
    q.entries->reserve(n);
    for (quint32 i = 0; i < n; ++i) q.entries->push_back(readEntry(r));
  }
  q.entry = readEntry(r);
  q.destination = r.text();
  q.target = r.text();
  q.format = readFormat(r);
  q.inputs = r.texts();
  q.options = readOptions(r);
  const quint32 ops = r.count(13);
  q.operations.reserve(ops);
  for (quint32 i = 0; i < ops; ++i) q.operations.push_back(readEditOp(r));
  q.output = r.text();
  const bool budgeted = r.flag();
  const qint64 budget = r.i64();
  if (budgeted) q.spaceBudget = budget;
  q.limits.maxEntries = r.i64();
  q.limits.maxNameBytes = r.i64();
  q.limits.maxTextBytes = r.i64();
  for (std::optional<QString>* tool :
       {&q.decompressors.gzip, &q.decompressors.bzip2, &q.decompressors.xz, &q.decompressors.zstd})
    *tool = r.optionalText();
  q.decompressors.inflate = r.flag();
  q.decompressors.direct = r.flag();
  q.compressors.bzip2 = r.optionalText();
  q.compressors.here = r.flag();
  r.end();
  return q;
}

// Puts everything into one payload without cutting it, so the caller has to choose a count whose
// entries fit in a frame.
QByteArray entriesPayload(const ArchiveEntry* first, qsizetype count) {
  QByteArray out;
  qsizetype bytes = 4;
  // This is an estimate that spares reallocations, with names reckoned at two bytes a unit; the
  // array still grows if it falls short.
  for (qsizetype i = 0; i < count; ++i)
    bytes += 40 + 2 * (first[i].path.size() + first[i].raw.value_or(QString()).size());
  out.reserve(bytes);
  Writer w(out);
  w.u32(quint32(count));
  for (qsizetype i = 0; i < count; ++i) writeEntry(w, first[i]);
  return out;
}

// Returns the number as claimed, not yet compared with the payload's size. Check it before
// allocating by it, as the vector overload of decodeEntries does.
qint64 entriesCount(QByteArrayView payload) {
  Reader r(payload);
  return qint64(r.u32());
}

// The places must already be constructed entries, as they are assigned to. If a later entry is
// refused, the earlier places have been overwritten; the vector overload undoes this for its
// callers.
void decodeEntries(QByteArrayView payload, ArchiveEntry* places, const ListingLimits& limits) {
  Reader r(payload);
  const quint32 n = r.count(6);
  for (quint32 i = 0; i < n; ++i) {
    ArchiveEntry e = readEntry(r);
    // The raw name is measured where there is one, otherwise the path, and before the entry is
    // stored.
    limits.checkEntry(0, e.raw ? QStringView(*e.raw) : QStringView(e.path), QStringLiteral("libarchive"));
    places[i] = std::move(e);
  }
  r.end();
}

void decodeEntries(QByteArrayView payload, std::vector<ArchiveEntry>& into, const ListingLimits& limits) {
  const qint64 n = entriesCount(payload);
  // Both checks come before the resize, which would otherwise act on a bare claim: a 4-byte
  // payload that announces 1000 entries is stopped here, as 6000 is more than 4.
  if (n * 6 > payload.size()) damaged(QStringLiteral("a count larger than its message holds"));
  if (qint64(into.size()) + n > limits.maxEntries) limits.tooManyEntries(QStringLiteral("libarchive"));
  const size_t at = into.size();
  into.resize(at + size_t(n));
  try {
    decodeEntries(payload, into.data() + at, limits);
  } catch (...) {
    // Drops the new places, filled or not, so that after a failure the list holds just the entries
    // it had before.
    into.resize(at);
    throw;
  }
}

QByteArray textPayload(const QString& text) {
  QByteArray out;
  Writer w(out);
  w.text(text);
  return out;
}

QString decodeText(QByteArrayView payload) {
  Reader r(payload);
  QString s = r.text();
  r.end();
  return s;
}

QByteArray writingPayload(quint32 worker, const QString& path) {
  QByteArray out;
  Writer w(out);
  w.u32(worker);
  w.text(path);
  return out;
}

std::pair<quint32, QString> decodeWriting(QByteArrayView payload) {
  Reader r(payload);
  const quint32 worker = r.u32();
  QString path = r.text();
  r.end();
  return {worker, std::move(path)};
}

QByteArray donePayload(bool answer) {
  QByteArray out;
  Writer w(out);
  w.flag(answer);
  return out;
}

bool decodeDone(QByteArrayView payload) {
  Reader r(payload);
  const bool answer = r.flag();
  r.end();
  return answer;
}

namespace {
// The first byte of an error payload, which decides the layout of the rest.
enum : quint8 { archiveErrorKind = 0, fileSystemErrorKind = 1 };
}

// The layout is the same for every kind of ArchiveError, including those that have no use for the
// damage fields; throwError reads them all and uses what suits the kind.
QByteArray errorPayload(const ArchiveError& error) {
  QByteArray out;
  Writer w(out);
  w.u8(archiveErrorKind);
  w.u8(quint8(error.kind()));
  w.text(error.payload());
  // The damage as the helper judged it: its kind, whether it is proven,
  // whether the password had opened an entry, the entries it could not
  // read, what the reader said.
  w.u8(quint8(error.damage()));
  w.flag(error.isProven());
  w.flag(error.passwordOpened());
  w.texts(error.damagedEntries());
  w.text(error.details());
  return out;
}

QByteArray errorPayload(const FileSystemError& error) {
  QByteArray out;
  Writer w(out);
  w.u8(fileSystemErrorKind);
  w.text(error.path());
  w.i32(error.errorNumber());
  w.text(error.action());
  return out;
}

// Reads a payload to its end before throwing the error in it, so a malformed one is reported as
// damaged rather than as a half-read error.
void throwError(QByteArrayView payload) {
  using K = ArchiveError::Kind;
  Reader r(payload);
  const quint8 type = r.u8();
  if (type == fileSystemErrorKind) {
    const QString path = r.text();
    const qint32 number = r.i32();
    const QString action = r.text();
    r.end();
    throw FileSystemError(path, number, action);
  }
  if (type != archiveErrorKind) damaged(QStringLiteral("an error of type %1").arg(type));
  const quint8 kind = r.u8();
  const QString text = r.text();
  const quint8 damage = r.u8();
  const bool proven = r.flag();
  const bool opened = r.flag();
  const QStringList entries = r.texts();
  const QString details = r.text();
  r.end();
  using D = ArchiveError::Damage;
  // Takes structure as the last kind of damage, so a kind added after it needs this bound moved.
  if (damage > quint8(D::structure)) damaged(QStringLiteral("a damage of kind %1").arg(damage));
  switch (K(kind)) {
    case K::unsupported:
      throw ArchiveError::unsupported(text);
    case K::toolMissing:
      throw ArchiveError::toolMissing(text);
    case K::failed: {
      ArchiveError error = D(damage) == D::none ? ArchiveError::failed(text)
                                                : ArchiveError::damaged(D(damage), text, entries);
      // The with- and as- calls return a changed error instead of altering the one they are called
      // on, hence the assignments.
      if (!details.isEmpty()) error = error.withDetails(details);
      if (proven) error = error.asProven();
      throw opened ? error.withPasswordOpened() : error;
    }
    case K::unsafePath:
      throw ArchiveError::unsafePath(text);
    case K::notFound:
      throw ArchiveError::notFound(text);
    case K::diskSpace:
      throw ArchiveError::diskSpace(text);
    case K::needsPassword:
    // The message is not passed on for these two kinds; what has to survive is whether the
    // password had opened an entry.
    case K::wrongPassword: {
      const ArchiveError error =
          K(kind) == K::needsPassword ? ArchiveError::needsPassword() : ArchiveError::wrongPassword();
      throw opened ? error.withPasswordOpened() : error;
    }
    case K::cancelled:
      throw ArchiveError::cancelled();
  }
  // Reached by a kind number that matches no case, since each case above throws. This keeps the
  // promise not to return.
  damaged(QStringLiteral("an error of kind %1").arg(kind));
}

// ---- Frames -------------------------------------------------------------------

void FrameReader::feed(const char* data, qsizetype size) {
  // What earlier frames used goes first, once it is the larger part.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Waiting until the used part is at least half means that no more bytes are moved than are
    // freed: with 60 of 100 used, 40 move; with 30 used, nothing does. The move is one reason why
    // a Frame's payload ends with the next feed().
    buffer_.remove(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

std::optional<FrameReader::Frame> FrameReader::next() {
  const qsizetype have = buffer_.size() - start_;
  // A header is 5 bytes, the length and the kind; nothing can be judged before it is whole.
  if (have < 5) return std::nullopt;
  Reader head(QByteArrayView(buffer_).sliced(start_, 5));
  const quint32 length = head.u32();
  const quint8 kind = head.u8();
  // Length and kind are checked as soon as the header is there, so an oversized frame is refused
  // without waiting for its payload to pile up.
  if (qint64(length) > maxPayload) damaged(QStringLiteral("a message of %1 bytes").arg(length));
  if (kind < quint8(FrameKind::hello) || kind > quint8(FrameKind::writing))
    damaged(QStringLiteral("a message of kind %1").arg(kind));
  // The position has not moved yet, so the next call reads the same header again with more bytes
  // behind it.
  if (have < 5 + qsizetype(length)) return std::nullopt;
  Frame frame{FrameKind(kind), QByteArrayView(buffer_).sliced(start_ + 5, length)};
  // One feed() may complete several frames, so callers repeat next() until it returns none. A
  // payload of 8 bytes moves the position by 13.
  start_ += 5 + qsizetype(length);
  return frame;
}

}  // namespace tarnwell::LibArchiveWire
