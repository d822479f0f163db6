#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwell {

// File names as the system stores them (bytes) and as text, without loss.
// Linux allows any bytes but "/" and NUL in a name; an archive made
// elsewhere holds names in Latin-1 or another code page. Bytes that are
// valid UTF-8 read as their characters; each byte of a sequence that is not
// stands for itself as one of the 128 lone low surrogates U+DC80 … U+DCFF,
// which no valid UTF-8 text contains, so the bytes come back exactly. Code
// that hands a path to the system goes through encode(), code that reads a
// name from it through decode().
//
// Stateless; any thread.
namespace NativeNames {

// The bytes of `text`: UTF-8, with every lone U+DC80 … U+DCFF written as
// the byte it stands for.
QByteArray encode(const QString& text);

// The text of `bytes`: UTF-8 where they are valid, every other byte as the
// surrogate that stands for it.
QString decode(const char* bytes, qsizetype length);
QString decode(const QByteArray& bytes);

// True when `text` holds a byte that is not UTF-8 (a lone U+DC80 … U+DCFF).
bool hasForeignBytes(const QString& text);

// `text` with every byte that is not UTF-8 shown as U+FFFD, for messages.
QString shown(const QString& text);

// A name whose bytes are in the DOS code page 437 (a ZIP name without the
// UTF-8 flag), as text: when `text` holds a byte that is not UTF-8, every
// byte of it from 0x80 up is read as its code page 437 character; otherwise
// (the bytes were valid UTF-8) `text` itself.
QString asCodePage437(const QString& text);

}  // namespace NativeNames

}  // namespace tarnwell
