#include "model/NativeNames.h"

#include <QByteArrayView>

namespace tarnwell::NativeNames {

namespace {

constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

bool isEscape(char16_t c) {
  return c >= firstEscape && c <= lastEscape;
}

bool isContinuation(uchar c) {
  return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
qsizetype sequenceLength(const uchar* p, qsizetype left) {
  const uchar c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) return 0;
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

}  // namespace tarnwell::NativeNames
