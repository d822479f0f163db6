#pragma once

#include <QString>

namespace tarnwell {

// Text for a label that wraps at word boundaries: every run of more than
// `longest` characters without a space or line break gets a zero-width
// space after each of its characters, so that a long name without spaces
// (an archive entry's, a file's) wraps wherever the line ends instead of
// running past the label's edge. The text reads and copies as before
// (zero-width spaces show nothing).
QString breakableText(const QString& text, int longest = 24);

// The text without the zero-width spaces breakableText put in.
QString withoutBreaks(QString text);

}  // namespace tarnwell
