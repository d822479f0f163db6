#include "platform/VisibleNames.h"

namespace tarnwell {

namespace {

QString escaped(const QString& text, bool keepLineBreaks) {
  qsizetype first = 0;
  for (; first < text.size(); ++first) {
    const QChar c = text.at(first);
    if (isHiddenControl(c) && !(keepLineBreaks && (c == '\n' || c == '\t'))) break;
  }
  if (first == text.size()) return text;
  QString out = text.left(first);
  for (qsizetype i = first; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (isHiddenControl(c) && !(keepLineBreaks && (c == '\n' || c == '\t')))
      out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, '0');
    else
      out += c;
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
