#pragma once

#include <QString>

namespace tarnwell {

// The kinds of cpio told apart by their headers' magic: the portable one
// ("odc", 070707), the new-style SVR4 one ("newc", 070701) and the same with
// a checksum for every file ("crc", 070702). Anything else (the old binary
// one, a file that cannot be read) is `other`.
enum class CpioDialect { odc, newc, crc, other };

// The dialect of the cpio at `path`, by its first header's magic.
CpioDialect cpioDialectOf(const QString& path);

}  // namespace tarnwell
