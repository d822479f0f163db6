#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

#include "model/ArchiveFormat.h"

namespace tarnwell {

// What 7-Zip takes in memory to make an archive, fitted to the writing
// ceiling. 7zz starts one thread per core (two per LZMA2 encoder), and at
// the higher levels on a machine of many cores that needs more than any
// ceiling allows; told the memory it may use (-mmemuse), it runs as many
// threads as fit. One thread needs about ten times the LZMA2 dictionary,
// which grows with the level (to 256 MiB at levels 8 and 9 since 7-Zip
// 24.09) and shrinks to the size of a smaller input: an archive that cannot
// be made even by one thread is refused before any work starts. Plain and
// thread-safe.
namespace SevenZipMemory {

// 7-Zip's version as major * 100 + minor (2602 for 26.02), read from the
// first lines of "7zz i"; none when they do not say.
std::optional<int> version(const QByteArray& probeOutput);

// The LZMA2 dictionary 7-Zip `version` (none: the latest known) uses at
// `level` (0 to 9) for `inputBytes` of input (none: any amount).
qint64 dictionary(int level, std::optional<qint64> inputBytes, std::optional<int> version);

// The most memory, as the data ceiling counts it, one thread of 7zz needs
// to pack `format` at `level` (tar has no level and needs next to nothing).
qint64 oneThread(ArchiveFormat format, int level, std::optional<qint64> inputBytes,
                 std::optional<int> version);

// The switch that holds 7zz within `ceiling` bytes (RLIMIT_DATA of the run;
// 0 is none): "-mmemuse=" and what 7-Zip may count, a quarter below the
// ceiling, since the kernel counts more than 7-Zip does (its threads'
// stacks and heaps). None without a ceiling.
QStringList switches(qint64 ceiling);

// Why 7-Zip cannot make `format` at `level` within `ceiling`: the text the
// user hears before any work starts; none when one thread fits (or there is
// no ceiling).
std::optional<QString> refusal(ArchiveFormat format, int level, std::optional<qint64> inputBytes,
                               std::optional<int> version, qint64 ceiling);

}  // namespace SevenZipMemory
}  // namespace tarnwell
