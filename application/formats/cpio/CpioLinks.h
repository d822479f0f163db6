#pragma once

#include <archive.h>

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

#include "model/ArchiveRef.h"
#include "model/Job.h"

namespace tarnwell {

// New-style cpio ("newc", SVR4) carries the content that hard links share
// with the last of them only; the links before it are written empty and
// joined to it by their device and inode. When a change leaves that last
// link out while others stay, the content moves to the last link that
// stays, so that every remaining name still unpacks with it.
//
// The headers are counted from 0 in the order the reader gives them
// (reading::nextHeader). Plain values; one change, one thread.
class CpioLinks {
public:
  // The entry path a header's entry gets in the changed archive; none when
  // the change leaves it out.
  using Fate = std::function<std::optional<QString>(const QString& path)>;

  // Walks the headers of the new-style cpio at `ref` once, its data skipped,
  // and finds the links that are to take the content of one that goes.
  static CpioLinks plan(const ArchiveRef& ref, const Fate& fate, Job& job);

  // The header whose content the header `index` takes, and the content's
  // size; none for a header that keeps its own.
  struct Source {
    qint64 index = 0;
    qint64 size = 0;
  };
  std::optional<Source> sourceOf(qint64 index) const;

  // Writes the content of the header `source` of the archive, read afresh,
  // as the data of the writer's current entry.
  static void copyContent(const ArchiveRef& ref, qint64 source, archive* writer, Job& job);

private:
  QHash<qint64, Source> moves_;
};

}  // namespace tarnwell
