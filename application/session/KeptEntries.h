#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"
#include "model/EditOp.h"

namespace tarnwell {

// What a changed archive must hold, worked out from the listing it was
// changed from and the changes made to it, and the check of the changed
// archive's listing against it before that archive may take the old one's
// place:
// - every entry the changes did not remove is there, under the name the
//   renames gave it: a file with the same size and CRC-32 (where both
//   listings give one; a hard link shows the size of its content), a link
//   as a link or file, a folder as an entry or implied by one below it;
// - what was added is there at its place (with what the added folder
//   holds, by the writer's listing of it), and each new folder.
// Entries the old listing only implied are not required: they go with the
// last entry below them. What the new archive holds beyond that is not
// judged here.
//
// Plain and stateless after construction; any thread.
class KeptEntries {
public:
  // `before`: the listing the change was worked out from; `changes`: the
  // changes as the writer got them (deletes with every path below them,
  // and the delete of what an add replaces, ahead of it). An add's target
  // is its item's own name inside its folder.
  KeptEntries(const std::vector<ArchiveEntry>& before, const std::vector<EditOp>& changes);

  // The first thing `after` lacks, said for the user (which entry is
  // missing or not as it was); none when it holds everything.
  std::optional<QString> missingFrom(const std::vector<ArchiveEntry>& after) const;

  // The refusal's text with that finding.
  static QString refusal(const QString& finding);

  enum class Kind { file, link, folder, anything };
  struct Expected {
    QString path;
    Kind kind = Kind::anything;
    std::optional<qint64> size;
    std::optional<quint32> crc;
  };
  const std::vector<Expected>& expected() const { return expected_; }

private:
  std::vector<Expected> expected_;
};

}  // namespace tarnwell
