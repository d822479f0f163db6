/*
 * Converts names between bytes and QString so that bytes outside valid UTF-8 survive the round
 * trip. decode() turns each such byte into a lone low surrogate and encode() turns it back;
 * hasForeignBytes() lets names without such bytes take the short path. The display and code page
 * 437 conversions build on the same marks.
 */
#include "model/NativeNames.h"

#include <QByteArrayView>

namespace tarnwell::NativeNames {

namespace {

// An escape is 0xDC00 plus the byte. Bytes below 0x80 are valid UTF-8 by themselves, so the range
// starts at 0xDC80.
constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

bool isEscape(char16_t c) {
  return c >= firstEscape && c <= lastEscape;
}

// Code page 437, bytes 0x80 to 0xFF.
const char16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool isContinuation(uchar c) {
  return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
qsizetype sequenceLength(const uchar* p, qsizetype left) {
  // Reads p[0] unchecked, so `left` must be at least 1. Lead bytes 0xC0 and 0xC1 could only start
  // overlong forms, and those from 0xF5 up lie beyond U+10FFFF; they fall through to 0.
  const uchar c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return 0;
    // After 0xE0 a second byte below 0xA0 would encode something under U+0800, an overlong form;
    // after 0xED one above 0x9F would encode a surrogate.
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) return 0;
    // The same for four bytes: F0 80 to F0 8F would be under U+10000, F4 90 and up above U+10FFFF.
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

bool hasForeignBytes(const QString& text) {
  const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (!isEscape(p[i])) continue;
    // The low half of a surrogate pair is a character, not a byte.
    if (i > 0 && QChar::isHighSurrogate(p[i - 1])) continue;
    return true;
  }
  return false;
}

QByteArray encode(const QString& text) {
  if (!hasForeignBytes(text)) return text.toUtf8();
  QByteArray bytes;
  bytes.reserve(text.size() * 3);
  const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  qsizetype run = 0;  // start of the text not written yet
  for (qsizetype i = 0; i < n; ++i) {
    if (!isEscape(p[i]) || (i > 0 && QChar::isHighSurrogate(p[i - 1]))) continue;
    // Writes the ordinary text before the escape, then the raw byte. For "a", U+DCE9, "b" the loop
    // writes 61 and E9, and the last run after the loop adds 62.
    bytes += QStringView(text).mid(run, i - run).toUtf8();
    bytes += char(p[i] - 0xDC00);
    run = i + 1;
  }
  bytes += QStringView(text).mid(run).toUtf8();
  return bytes;
}

QString decode(const char* bytes, qsizetype length) {
  if (length <= 0) return {};
  const QByteArrayView view(bytes, length);
  if (view.isValidUtf8()) {
    QString text = QString::fromUtf8(view);
    // Valid UTF-8 never holds a surrogate; a reader that let one through
    // must not make two names one.
    if (!hasForeignBytes(text)) return text;
  }
  QString text;
  text.reserve(length);
  const uchar* p = reinterpret_cast<const uchar*>(bytes);
  qsizetype i = 0;
  while (i < length) {
    // For the bytes 61 E9 62, 61 is valid; E9 needs two continuation bytes, finds none and becomes
    // U+DCE9; 62 is then read afresh. A failed sequence costs one byte only, so valid text after
    // it is still recognized.
    const qsizetype n = sequenceLength(p + i, length - i);
    if (n == 0) {
      text += QChar(char16_t(0xDC00 + p[i]));
      ++i;
      continue;
    }
    qsizetype end = i + n;
    // The whole valid stretch at once.
    while (end < length) {
      const qsizetype m = sequenceLength(p + end, length - end);
      if (m == 0) break;
      end += m;
    }
    text += QString::fromUtf8(bytes + i, end - i);
    i = end;
  }
  return text;
}

QString decode(const QByteArray& bytes) {
  return decode(bytes.constData(), bytes.size());
}

QString shown(const QString& text) {
  if (!hasForeignBytes(text)) return text;
  QString result = text;
  for (qsizetype i = 0; i < result.size(); ++i)
    if (isEscape(result[i].unicode()) && !(i > 0 && result[i - 1].isHighSurrogate()))
      result[i] = QChar(QChar::ReplacementCharacter);
  return result;
}

QString asCodePage437(const QString& text) {
  if (!hasForeignBytes(text)) return text;
  // Goes back to the bytes first, because one foreign byte makes the whole name code page 437:
  // sequences that happened to be valid UTF-8 are then read byte by byte too.
  const QByteArray bytes = encode(text);
  QString result;
  result.reserve(bytes.size());
  for (const char b : bytes) {
    const uchar c = uchar(b);
    // The table starts at byte 0x80, so 0x82 takes entry 2, U+00E9.
    result.append(c < 0x80 ? QChar(c) : QChar(cp437High[c - 0x80]));
  }
  return result;
}

}  // namespace tarnwell::NativeNames
