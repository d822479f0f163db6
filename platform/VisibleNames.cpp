#include "platform/VisibleNames.h"

namespace tarnwell {

namespace {

// A surrogate without its partner: no character, but (from a name that is
// no UTF-8) one byte of the name as it is stored.
bool isLoneSurrogate(const QString& text, qsizetype i) {
  const QChar c = text.at(i);
  if (c.isHighSurrogate()) return i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate();
  if (c.isLowSurrogate()) return i == 0 || !text.at(i - 1).isHighSurrogate();
  return false;
}

bool writtenOut(const QString& text, qsizetype i, bool keepLineBreaks) {
  const QChar c = text.at(i);
  if (keepLineBreaks && (c == '\n' || c == '\t')) return false;
  return isHiddenControl(c) || (c.isSurrogate() && isLoneSurrogate(text, i));
}

QString hex(uint value, int digits) {
  return QString::number(value, 16).toUpper().rightJustified(digits, '0');
}

QString escaped(const QString& text, bool keepLineBreaks) {
  qsizetype first = 0;
  while (first < text.size() && !writtenOut(text, first, keepLineBreaks)) ++first;
  if (first == text.size()) return text;
  QString out = text.left(first);
  for (qsizetype i = first; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (!writtenOut(text, i, keepLineBreaks))
      out += c;
    else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
      out += QStringLiteral("\\x") + hex(c.unicode() - 0xDC00, 2);
    else
      out += QStringLiteral("\\u") + hex(c.unicode(), 4);
  }
  return out;
}

}  // namespace

bool isHiddenControl(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return true;  // C0, DEL and C1 controls
  switch (u) {
    case 0x061C:  // arabic letter mark
    case 0x200E:  // left-to-right mark
    case 0x200F:  // right-to-left mark
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
      return true;
    default:
      break;
  }
  return (u >= 0x202A && u <= 0x202E)      // embeddings and overrides
         || (u >= 0x2066 && u <= 0x2069);  // isolates
}

QString visibleName(const QString& name) {
  return escaped(name, false);
}

QString visibleText(const QString& text) {
  return escaped(text, true);
}

}  // namespace tarnwell
