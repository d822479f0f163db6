#pragma once

#include <QString>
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
// otherwise failed ("<tool> stopped (code N[: meaning]).\n<last lines>"), the
// meaning only for rar and unrar. The last lines are the last four non-blank
// lines of standard error and output, trimmed; the password never appears in
// them. Never throws: the caller throws what it returns.
ArchiveError toolError(const QString& tool, const Run::Output& output,
                       const std::optional<QString>& password);

// needsPassword (no password was handed to the tool) or wrongPassword (one
// was) when `text` speaks of a password problem, in any mix of capital and
// small letters; none otherwise.
std::optional<ArchiveError> passwordFailure(const QString& text, const std::optional<QString>& password);

// What an exit status of RARLAB's rar and unrar means; none for a status
// without a meaning.
std::optional<QString> rarExitMeaning(int status);

}  // namespace tarnwell
