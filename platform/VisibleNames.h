#pragma once

#include <QString>

namespace tarnwell {

// Names as they are shown to the user. A name may hold characters that change
// how the text around them is drawn: bidirectional overrides, embeddings,
// isolates and marks (an entry "rtl<U+202E>txt.exe" would show as
// "rtlexe.txt") and control characters (line breaks, escapes). Wherever a
// name is shown (the list, the title, the path bar, alerts and questions, the
// file manager's menu) they are written out visibly, as "\u202E"; the name
// itself, as stored and as written to disk, never changes. So is each byte of
// a name that is no UTF-8 (kept as a lone surrogate, NativeNames): the byte
// 0x84 shows as "\x84", so that two names of different bytes never look
// the same.
//
// Stateless; any thread.

// `name` with every such character written as "\uXXXX" (four upper-case
// hexadecimal digits), and every byte that is no UTF-8 as "\xXX".
QString visibleName(const QString& name);

// The same for a whole text that holds names as well as line breaks of its
// own (an alert's text): its line breaks and tabs stay as they are.
QString visibleText(const QString& text);

// Whether `c` is one of the characters visibleName writes out.
bool isHiddenControl(QChar c);

}  // namespace tarnwell
