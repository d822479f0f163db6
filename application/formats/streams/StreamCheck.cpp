/*
 * Drains the stream through a decompressor and judges it by the fault left at the end, going on to
 * the inline one only when the first did not start or blamed something other than the data.
 */
#include "formats/streams/StreamCheck.h"

#include <memory>

namespace tarnwell {

std::optional<ArchiveError> StreamCheck::dataDamage(const QString& path, const DecompressorTools& tools,
                                                    Job& job) {
  for (int way = 0; way < 2; ++way) {
    std::unique_ptr<Decompressor> decompressor =
        way == 0 ? Decompressor::start(path, tools) : Decompressor::startInline(path);
    if (!decompressor) continue;
    qint64 since = 0;
    for (;;) {
      const char* piece = nullptr;
      const qsizetype n = decompressor->next(&piece);
      if (n <= 0) break;
      since += n;
      if (since > (qint64(64) << 20)) {
        job.checkCancelled();
        since = 0;
      }
    }
    // A stream of 64 MiB or less never reaches the check in the loop.
    job.checkCancelled();
    switch (decompressor->fault()) {
      case Decompressor::Fault::none:
      case Decompressor::Fault::endsEarly:
        return std::nullopt;
      case Decompressor::Fault::damaged:
        return decompressor->damage();
      case Decompressor::Fault::notAboutTheData:
        break;  // the next way
    }
  }
  // Neither way gave a verdict, so no damage is proven.
  return std::nullopt;
}

}  // namespace tarnwell
