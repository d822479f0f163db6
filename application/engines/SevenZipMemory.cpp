#include "engines/SevenZipMemory.h"

#include <QRegularExpression>
#include <algorithm>

#include "model/Formatters.h"

namespace tarnwell::SevenZipMemory {

namespace {

using F = ArchiveFormat;
constexpr qint64 kKiB = qint64(1) << 10;
constexpr qint64 kMiB = qint64(1) << 20;

// The share of the ceiling 7-Zip is told it may use, and that one thread
// must fit in.
qint64 usable(qint64 ceiling) {
  return ceiling - ceiling / 4;
}

}  // namespace

std::optional<int> version(const QByteArray& probeOutput) {
  // "7-Zip (z) 26.02 (x64) : Copyright …", "7-Zip 22.01 (x64) …",
  // "p7zip Version 16.02 …".
  static const QRegularExpression banner(
      QStringLiteral("(?:7-Zip(?: \\([a-z]\\))?|p7zip Version) (\\d+)\\.(\\d+)"));
  const QRegularExpressionMatch m = banner.match(QString::fromUtf8(probeOutput.left(4096)));
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toInt() * 100 + m.captured(2).toInt();
}

qint64 dictionary(int level, std::optional<qint64> inputBytes, std::optional<int> version) {
  level = std::clamp(level, 0, 9);
  if (level == 0) return 0;
  // Levels 1 to 9; 7-Zip 24.09 doubled the dictionaries from level 4 up,
  // and raised levels 7 to 9 further on 64-bit machines.
  static constexpr qint64 before2409[10] = {0,         256 * kKiB, 1 * kMiB,  4 * kMiB,  8 * kMiB,
                                            16 * kMiB, 32 * kMiB,  32 * kMiB, 64 * kMiB, 64 * kMiB};
  static constexpr qint64 since2409[10] = {0,         256 * kKiB, 1 * kMiB,   4 * kMiB,   16 * kMiB,
                                           32 * kMiB, 64 * kMiB,  128 * kMiB, 256 * kMiB, 256 * kMiB};
  qint64 size = version && *version < 2409 ? before2409[level] : since2409[level];
  // A smaller input gets the smallest dictionary of 2^n or 3 * 2^(n-1)
  // bytes (4 KiB at least) that holds it.
  if (inputBytes && *inputBytes < size) {
    for (int i = 11; i <= 30; ++i) {
      if (*inputBytes <= (qint64(2) << i)) {
        size = std::min(size, qint64(2) << i);
        break;
      }
      if (*inputBytes <= (qint64(3) << i)) {
        size = std::min(size, qint64(3) << i);
        break;
      }
    }
  }
  return size;
}

qint64 oneThread(ArchiveFormat format, int level, std::optional<qint64> inputBytes,
                 std::optional<int> version) {
  // The program, its libraries and its reading and writing buffers.
  constexpr qint64 base = 48 * kMiB;
  switch (format) {
    case F::sevenZip:
    case F::xz: {
      // The match finder: a binary tree from level 5 up, a hash chain
      // below (measured with 7-Zip 26.02: 2,698 MiB at level 9, 686 MiB at
      // level 6, 127 MiB at level 4).
      const qint64 dict = dictionary(level, inputBytes, version);
      return base + (std::clamp(level, 0, 9) >= 5 ? dict * 11 : dict * 8);
    }
    case F::bz2:
      return base + 32 * kMiB;
    default:
      return base;
  }
}

QStringList switches(qint64 ceiling) {
  if (ceiling <= 0) return {};
  return {QStringLiteral("-mmemuse=%1m").arg(std::max<qint64>(1, usable(ceiling) / kMiB))};
}

std::optional<QString> refusal(ArchiveFormat format, int level, std::optional<qint64> inputBytes,
                               std::optional<int> version, qint64 ceiling) {
  if (ceiling <= 0) return std::nullopt;
  level = std::clamp(level, 0, 9);
  const qint64 needed = oneThread(format, level, inputBytes, version);
  if (needed <= usable(ceiling)) return std::nullopt;
  int fits = level;
  while (fits > 0 && oneThread(format, fits, inputBytes, version) > usable(ceiling)) --fits;
  return QStringLiteral(
             "7-Zip needs about %1 of memory to pack this at level %2, more than Tarnwell allows (%3). "
             "Choose level %4 or lower.")
      .arg(byteFormatter().string(needed), QString::number(level), byteFormatter().string(ceiling),
           QString::number(fits));
}

}  // namespace tarnwell::SevenZipMemory
