#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/ArchiveError.h"
#include "model/Run.h"

namespace tarnwell {

// Turns the output of a tool that ended with a status its caller refuses into
// the one error the user sees, so that the same tool messages lead to the same
// error whatever ran the tool.
//
// A tool that says the disk is full (or unzip's status 50) gives
// ArchiveError::diskFull, which no other engine is tried after.
//
// `tool` is the name shown in messages ("bsdtar", "zip", "unzip", "ditto",
// "7-Zip", "unar", "lsar", "rar", "unrar"); `password` the one handed to the
// tool, if any (an empty text counts as one). Gives needsPassword or
// wrongPassword when the output speaks of a missing or refused password;
// unsupported ("<tool>: <last lines>") when the tool cannot handle the input;
// otherwise failed ("<tool> stopped (code N[: meaning]).\n<error lines>"),
// the meaning only for rar and unrar. A damaged archive is a failed too, with
// its damage and the first entry the tool could not read, and the sentence
// that says so after the first line. The error lines are the lines that told
// the damage or the refusal, else the last lines of standard error (of
// standard output when standard error is empty), never a line that lists an
// entry, and whole sentences only; the password never appears in them. The
// error's details (a password error's too) hold everything the tool printed.
// Never throws: the caller throws what it returns.
ArchiveError toolError(const QString& tool, const Run::Output& output,
                       const std::optional<QString>& password);

// needsPassword (no password was handed to the tool) or wrongPassword (one
// was) when a line of `text` speaks of a password problem, in any mix of
// capital and small letters; none otherwise. Lines that list an entry (a
// name the tool read, unpacked or tested well) are not looked at: a file
// named "password.txt" says nothing about the archive.
std::optional<ArchiveError> passwordFailure(const QString& text, const std::optional<QString>& password);

// The text without unzip's "(may instead be incorrect password)", which it
// adds to a bad CRC of an encrypted entry whose password check passed: a
// guess about damaged data, not a refusal of the password.
QString withoutPasswordGuesses(const QString& text);

// What a tool's (or libarchive's) text says of a damaged archive: the kind of
// damage, the first entry it could not read (empty when it names none) and
// the lines that told it. None when it speaks of no damage.
struct DamageReport {
  ArchiveError::Damage damage = ArchiveError::Damage::none;
  QString entry;
  // Every entry it names, the first first.
  QStringList entries;
  QStringList lines;
};
std::optional<DamageReport> findDamage(const QString& text);

// The lines of `text` worth showing: sentences that run over several lines
// are joined, listing lines left out; the last `count` of them.
QStringList messageLines(const QString& text, int count = 4);

// A line that lists an entry rather than telling an error ("x.txt... OK.",
// "-rw-r--r-- 0 0 0 12 Jan 1 00:00 x.txt", "  inflating: x.txt").
bool isListingLine(const QString& trimmedLine);

// What an exit status of RARLAB's rar and unrar means; none for a status
// without a meaning.
std::optional<QString> rarExitMeaning(int status);

}  // namespace tarnwell
