// The conversation between the libarchive engine and its helper: every value
// comes through unchanged, and every damaged or oversized message is refused
// with ArchiveError::failed, never a crash.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <cerrno>

#include "EngineTestSupport.h"
#include "engines/libarchive/LibArchiveWire.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"

namespace tarnwell {
namespace {

namespace W = LibArchiveWire;
using Kind = ArchiveError::Kind;

// A name no Latin-1 text could hold: a lone surrogate, an emoji, CJK.
const QString oddName = QStringLiteral("dir/") + QChar(0xD800) + QString::fromUtf8("😀/日本語.txt");

// Other tests rely on the order and the count: sampleRequest() takes the second entry, and several
// calls pass 4 as the length. Between them the entries cover an unset date and dates in three
// kinds of time.
std::vector<ArchiveEntry> sampleEntries() {
  std::vector<ArchiveEntry> entries;
  ArchiveEntry plain(QStringLiteral("a.txt"));
  plain.raw = QStringLiteral("a.txt");
  entries.push_back(plain);
  ArchiveEntry full(oddName);
  full.raw = QStringLiteral("./") + oddName;
  // Too large for 32 bits, so a narrowed size would show.
  full.size = 1LL << 60;
  full.packed = 0;
  // The last 123 milliseconds would be lost if dates travelled as whole seconds.
  full.modified = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
  full.encrypted = true;
  // A negative index shows whether the sign survives.
  full.index = -7;
  entries.push_back(full);
  ArchiveEntry folder(QStringLiteral("folder"));
  folder.isDirectory = true;
  folder.synthesized = true;
  // One day before the epoch, at an offset of one hour: both a negative moment and an offset have
  // to survive.
  folder.modified = QDateTime::fromMSecsSinceEpoch(-86400000, Qt::OffsetFromUTC, 3600);
  entries.push_back(folder);
  ArchiveEntry link(QStringLiteral("link"));
  link.isSymlink = true;
  link.modified = QDateTime::fromMSecsSinceEpoch(1000, Qt::LocalTime);
  entries.push_back(link);
  return entries;
}

// Fills fields whether or not an edit would use them, since the aim is to see each one come back.
// A new field of the request needs a value here and a comparison in ARequestComesThroughUnchanged,
// or its loss goes unnoticed.
W::Request sampleRequest() {
  W::Request q;
  q.operation = W::Operation::edit;
  q.ref.url = QStringLiteral("/tmp/") + oddName;
  q.ref.format = ArchiveFormat::cpio;
  q.ref.volumes = {QStringLiteral("/v/a.001"), QStringLiteral("/v/a.002")};
  // Mixes a letter beyond ASCII, quotes and a line break, so that escaping or trimming would show.
  q.ref.password = QStringLiteral("pä$$ \"word\"\n");
  q.entries = sampleEntries();
  q.entry = sampleEntries()[1];
  q.destination = QStringLiteral("/dest");
  q.target = QStringLiteral("/target.7z");
  q.format = ArchiveFormat::txz;
  q.inputs = {QStringLiteral("/in/a"), oddName};
  q.options.level = 9;
  q.options.password = QString();
  q.options.zipEncryption = Prefs::ZipEncryption::zipCrypto;
  q.options.encryptNames = false;
  q.options.leaveOutJunk = false;
  q.options.leaveOutHidden = true;
  q.options.splitMB = 5;
  // One operation of each of four kinds, since each carries different data.
  q.operations = {EditOp::add({QStringLiteral("/x"), QStringLiteral("/y")}, QStringLiteral("into")),
                  EditOp::remove({QStringLiteral("gone")}), EditOp::rename(QStringLiteral("a"), oddName),
                  EditOp::newFolder(QStringLiteral("new"))};
  q.output = QStringLiteral("/out.cpio");
  // Three different numbers, so that limits swapped on the way would be noticed.
  q.limits.maxEntries = 12;
  q.limits.maxNameBytes = 34;
  q.limits.maxTextBytes = 56;
  q.decompressors.gzip = QStringLiteral("/usr/bin/igzip");
  q.decompressors.zstd = oddName;
  q.decompressors.inflate = true;
  q.decompressors.direct = true;
  return q;
}

// The frames of a stream, checked to be whole.
std::vector<std::pair<W::FrameKind, QByteArray>> framesOf(const QByteArray& stream, qsizetype piece = 1) {
  // By default the stream arrives one byte at a time, so each frame is split at every possible
  // place, its header included. Payloads are copied into byte arrays because the result outlives
  // the reader.
  W::FrameReader reader;
  std::vector<std::pair<W::FrameKind, QByteArray>> frames;
  // Fed in small pieces: frames may arrive cut anywhere.
  for (qsizetype i = 0; i < stream.size(); i += piece) {
    // The last piece may be shorter: 10 bytes in pieces of 4 arrive as 4, 4 and 2.
    reader.feed(stream.constData() + i, std::min(piece, stream.size() - i));
    while (const auto frame = reader.next()) frames.emplace_back(frame->kind, frame->payload.toByteArray());
  }
  // Fails when bytes of an unfinished frame are left over.
  EXPECT_TRUE(reader.atBoundary());
  return frames;
}

// Joins the request parts in order and passes over the other frames. decodeRequest() wants the
// whole message, and a large one comes in several parts.
QByteArray requestBytes(const std::vector<std::pair<W::FrameKind, QByteArray>>& frames) {
  QByteArray joined;
  for (const auto& [kind, payload] : frames)
    if (kind == W::FrameKind::requestPart) joined += payload;
  return joined;
}

// What a damaged input makes the decoder say; nothing when it was taken.
template <typename Work>
std::optional<QString> refusal(Work work) {
  // An ArchiveError must be of kind failed; its text goes back to the caller. An exception of
  // another type passes through and fails the test.
  try {
    work();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), Kind::failed) << e.description().toStdString();
    return e.description();
  }
  return std::nullopt;
}

TEST(LibArchiveWire, ARequestComesThroughUnchanged) {
  const W::Request q = sampleRequest();
  const auto frames = framesOf(W::requestStream(q));
  // At least a greeting, one part and the end mark.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front().first, W::FrameKind::hello);
  // checkHello() reports a mismatch by throwing, so no refusal means the greeting was accepted.
  EXPECT_EQ(refusal([&] { W::checkHello(frames.front().second); }), std::nullopt);
  EXPECT_EQ(frames.back().first, W::FrameKind::requestEnd);
  const W::Request back = W::decodeRequest(requestBytes(frames));
  EXPECT_EQ(back.operation, q.operation);
  EXPECT_EQ(back.ref, q.ref);
  EXPECT_EQ(back.entries, q.entries);
  EXPECT_EQ(back.entry, q.entry);
  EXPECT_EQ(back.destination, q.destination);
  EXPECT_EQ(back.target, q.target);
  EXPECT_EQ(back.format, q.format);
  EXPECT_EQ(back.inputs, q.inputs);
  EXPECT_EQ(back.options, q.options);
  EXPECT_EQ(back.operations, q.operations);
  EXPECT_EQ(back.output, q.output);
  EXPECT_EQ(back.limits.maxEntries, 12);
  EXPECT_EQ(back.limits.maxNameBytes, 34);
  EXPECT_EQ(back.limits.maxTextBytes, 56);
  EXPECT_EQ(back.decompressors, q.decompressors);
  // Dates keep their kind of time, not only the moment.
  for (size_t i = 0; i < q.entries->size(); ++i) {
    // QDateTime compares equal when the moments are equal: 12:00 UTC equals 13:00 at an offset of
    // 3600 seconds. A lost offset therefore needs its own check. The first sample entry has no
    // date, hence the test of a.
    const auto& a = (*q.entries)[i].modified;
    const auto& b = (*back.entries)[i].modified;
    if (a) EXPECT_EQ(a->timeSpec(), b->timeSpec());
    if (a) EXPECT_EQ(a->offsetFromUtc(), b->offsetFromUtc());
  }
}

TEST(LibArchiveWire, ALargeRequestIsCutIntoParts) {
  W::Request q;
  q.operation = W::Operation::extract;
  // The list of entries is optional, so it has to be created before it can be filled.
  q.entries.emplace();
  // Each name has at least 24 UTF-16 units, 9 from "folder 0/" and 15 from oddName, which makes
  // 7.2 million units in all, meant to exceed one frame.
  for (int i = 0; i < 300000; ++i) q.entries->emplace_back(QStringLiteral("folder %1/").arg(i) + oddName);
  // An odd piece size lets the cuts fall at shifting places instead of lining up with powers of
  // two, and spares feeding a stream this long byte by byte.
  const auto frames = framesOf(W::requestStream(q), 4093);
  int parts = 0;
  for (const auto& [kind, payload] : frames) {
    if (kind != W::FrameKind::requestPart) continue;
    ++parts;
    EXPECT_LE(payload.size(), W::maxPayload);
  }
  // With a single part the test would pass without ever joining anything.
  EXPECT_GE(parts, 2);
  EXPECT_EQ(W::decodeRequest(requestBytes(frames)).entries, q.entries);
}

TEST(LibArchiveWire, EntriesStatusDoneAndErrorsComeBackAsSent) {
  const std::vector<ArchiveEntry> entries = sampleEntries();
  std::vector<ArchiveEntry> back;
  W::decodeEntries(W::entriesPayload(entries.data(), qsizetype(entries.size())), back, ListingLimits{});
  EXPECT_EQ(back, entries);
  // Only three of the four entries are handed over, so the count must come from the payload.
  EXPECT_EQ(W::entriesCount(W::entriesPayload(entries.data(), 3)), 3);
  EXPECT_EQ(W::decodeText(W::textPayload(oddName)), oddName);
  EXPECT_TRUE(W::decodeDone(W::donePayload(true)));
  EXPECT_FALSE(W::decodeDone(W::donePayload(false)));

  // Covers bare kinds as well as errors with damage, damaged entries, details and the two marks.
  // The failed error that mentions a bad CRC checks that the receiver doesn't judge the text anew:
  // kind and damage must stay as sent.
  const ArchiveError errors[] = {ArchiveError::unsupported(QStringLiteral("no")),
                                 ArchiveError::toolMissing(QStringLiteral("gone")),
                                 ArchiveError::failed(oddName),
                                 ArchiveError::unsafePath(QStringLiteral("../x")),
                                 ArchiveError::notFound(oddName),
                                 ArchiveError::diskSpace(QStringLiteral("full")),
                                 ArchiveError::needsPassword(),
                                 ArchiveError::wrongPassword(),
                                 ArchiveError::cancelled(),
                                 // The damage comes back as the helper judged it, whatever its text.
                                 ArchiveError::damaged(ArchiveError::Damage::structure, QStringLiteral("cut"),
                                                       QStringList{oddName, QStringLiteral("b.txt")})
                                     .withDetails(QStringLiteral("what the reader said")),
                                 ArchiveError::damaged(ArchiveError::Damage::data, QStringLiteral("no words"))
                                     .asProven()
                                     .withPasswordOpened(),
                                 ArchiveError::failed(QStringLiteral("a bad CRC, as text only")),
                                 ArchiveError::wrongPassword().withPasswordOpened()};
  for (const ArchiveError& error : errors) {
    SCOPED_TRACE(error.description().toStdString());
    try {
      // throwError() rebuilds the error and throws it, so the comparisons sit in the handler.
      W::throwError(W::errorPayload(error));
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), error.kind());
      EXPECT_EQ(e.description(), error.description());
      EXPECT_EQ(e.damage(), error.damage());
      EXPECT_EQ(e.damagedEntries(), error.damagedEntries());
      EXPECT_EQ(e.isProven(), error.isProven());
      EXPECT_EQ(e.passwordOpened(), error.passwordOpened());
      EXPECT_EQ(e.details(), error.details());
    }
  }
  // A file system error has its own type and must come back as that type; an ArchiveError here
  // would escape the handler and fail the test.
  const FileSystemError fs(oddName, EACCES, QStringLiteral("create the file"));
  try {
    W::throwError(W::errorPayload(fs));
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.path(), oddName);
    EXPECT_EQ(e.errorNumber(), EACCES);
    EXPECT_EQ(e.description(), fs.description());
  }
}

TEST(LibArchiveWire, DamagedMessagesAreRefused) {
  const QByteArray request = requestBytes(framesOf(W::requestStream(sampleRequest())));
  // The temporary vector lives until the end of this statement, long enough for the payload to be
  // built from its pointer. The 4 must match the number of sample entries.
  const QByteArray entries = W::entriesPayload(sampleEntries().data(), 4);
  // Takes the bytes by value, so the intact message stays usable for the next case.
  auto withByte = [](QByteArray bytes, qsizetype at, char value) {
    bytes[at] = value;
    return bytes;
  };
  // Lowest byte first, as the messages have it: 1000 is 0x3E8 and becomes E8 03 00 00. Put before
  // "ab", it announces a length of 1000 with only two bytes behind it.
  auto le32 = [](quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
  };
  // Each case starts from a valid message or a small handmade one and spoils one thing, so that
  // the refusal can be traced to it. The lambdas hold references to the locals above and run
  // within this function.
  const struct {
    const char* what;
    std::function<void()> decode;
  } cases[] = {
      {"a request cut short", [&] { W::decodeRequest(request.left(request.size() - 1)); }},
      {"a request with bytes after its end", [&] { W::decodeRequest(request + "x"); }},
      {"an unknown operation", [&] { W::decodeRequest(withByte(request, 0, char(42))); }},
      {"an empty request", [&] { W::decodeRequest({}); }},
      {"a text longer than its message", [&] { W::decodeText(le32(1000) + "ab"); }},
      {"a Latin-1 text longer than its message", [&] { W::decodeText(le32(0x80000010u) + "ab"); }},
      {"entries cut short",
       [&] {
         std::vector<ArchiveEntry> into;
         W::decodeEntries(entries.left(entries.size() - 3), into, ListingLimits{});
       }},
      {"a count of entries the message cannot hold",
       [&] {
         std::vector<ArchiveEntry> into;
         // Replaces the four bytes of the count and keeps the rest: over four billion entries are
         // announced where four follow.
         W::decodeEntries(le32(0xFFFFFFFFu) + entries.mid(4), into, ListingLimits{});
       }},
      {"an entry marked oddly",
       [&] {
         std::vector<ArchiveEntry> into;
         // The count fills bytes 0 to 3, so offset 5 is the second byte of the first entry.
         W::decodeEntries(withByte(entries, 5, char(0x7C)), into, ListingLimits{});
       }},
      {"a yes-or-no of 2", [&] { W::decodeDone(QByteArray(1, char(2))); }},
      {"an error of an unknown type", [&] { W::throwError(QByteArray(1, char(9))); }},
      {"an error of an unknown kind",
       [&] { W::throwError(QByteArray::fromHex("0063") + le32(0) + QByteArray(3, '\0') + le32(0) + le32(0)); }},
      {"an error of an unknown damage",
       [&] { W::throwError(QByteArray::fromHex("0002") + le32(0) + QByteArray::fromHex("090000") + le32(0) + le32(0)); }},
      {"a greeting of another program", [&] { W::checkHello(le32(0x12345678) + le32(W::version)); }},
      {"a greeting of the wrong size", [&] { W::checkHello(W::helloPayload() + "x"); }},
      {"a frame larger than allowed",
       [&] {
         W::FrameReader reader;
         // A frame begins with four bytes of length and one of kind. No payload is fed, so the
         // header alone must be enough for the refusal.
         const QByteArray head = le32(quint32(W::maxPayload + 1)) + QByteArray(1, char(W::FrameKind::data));
         reader.feed(head.constData(), head.size());
         reader.next();
       }},
      {"a frame of an unknown kind",
       [&] {
         W::FrameReader reader;
         // The length of zero is allowed, which leaves the kind as the only reason to refuse.
         const QByteArray head = le32(0) + QByteArray(1, char(99));
         reader.feed(head.constData(), head.size());
         reader.next();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = refusal(c.decode);
    ASSERT_TRUE(text.has_value());
    // The fixed opening shows that the message decoder itself refused, not some other source of a
    // failed error.
    EXPECT_TRUE(text->startsWith(QStringLiteral("The libarchive helper's messages were damaged: ")))
        << text->toStdString();
  }
  // Another version of the protocol says so.
  const auto text = refusal([&] { W::checkHello(le32(W::magic) + le32(W::version + 1)); });
  ASSERT_TRUE(text.has_value());
  // The magic number is right and only the version differs, so the text has to name that cause.
  EXPECT_TRUE(text->contains(QStringLiteral("another build of Tarnwell")));
}

TEST(LibArchiveWire, ListingsPastTheLimitsAreRefused) {
  ListingLimits limits;
  limits.maxEntries = 3;
  limits.maxNameBytes = 10;
  const std::vector<ArchiveEntry> four = sampleEntries();
  std::vector<ArchiveEntry> into;
  // The second entry's name is also longer than 10 bytes, yet the message must speak of items: the
  // count is judged before the names.
  EXPECT_TRUE(refusal([&] {
                W::decodeEntries(W::entriesPayload(four.data(), 4), into, limits);
              })->contains(QStringLiteral("more than 3 items")));
  // A refused count must not leave part of the listing behind.
  EXPECT_TRUE(into.empty());
  // Eleven ASCII letters, one past the limit of 10. A single entry stays within maxEntries, so the
  // name is what gets refused.
  ArchiveEntry longName(QString(11, QLatin1Char('n')));
  EXPECT_TRUE(refusal([&] {
                W::decodeEntries(W::entriesPayload(&longName, 1), into, limits);
              })->contains(QStringLiteral("longer than 10 bytes")));
}

TEST(LibArchiveWire, RandomDamageIsRefusedOrTaken) {
  // Whatever the bytes, decoding ends with a value or with the failure.
  const QByteArray request = requestBytes(framesOf(W::requestStream(sampleRequest())));
  const QByteArray entries = W::entriesPayload(sampleEntries().data(), 4);
  // The fixed seed repeats the same damage in every run, so a failing round can be reproduced.
  QRandomGenerator random(20240611);
  for (int round = 0; round < 3000; ++round) {
    QByteArray r = request;
    QByteArray e = entries;
    // bounded(4) gives 0 to 3, hence one to four changed bytes. A new value may equal the old one
    // or still make sense, so a round may also decode without an error.
    for (int flips = 1 + random.bounded(4); flips > 0; --flips) {
      r[random.bounded(int(r.size()))] = char(random.bounded(256));
      e[random.bounded(int(e.size()))] = char(random.bounded(256));
    }
    // Every third round, 1000 of the 3000, also cuts the request to between 0 and size - 1 bytes.
    if (round % 3 == 0) r.truncate(random.bounded(int(r.size())));
    // Another exception, such as a failed allocation after a spoiled length, is not caught here
    // and fails the test.
    try {
      W::decodeRequest(r);
    } catch (const ArchiveError& x) {
      ASSERT_EQ(x.kind(), Kind::failed);
    }
    // Has its own try block, so that the entries are decoded even when the request of this round
    // was refused.
    try {
      std::vector<ArchiveEntry> into;
      W::decodeEntries(e, into, ListingLimits{});
    } catch (const ArchiveError& x) {
      ASSERT_EQ(x.kind(), Kind::failed);
    }
  }
}

}  // namespace
}  // namespace tarnwell
