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
// - what was added is there at its place: a file with the size it has on
//   disk and, where the changed listing gives one, its CRC-32 (a file with
//   other names is judged by being there: a writer may store it as a link),
//   a folder as a folder, and each new folder;
// - the change itself happened: what was deleted, and what was renamed
//   under its old name, is no longer there (unless the change put something
//   else at that name);
// - no entry that holds data gained or lost encryption (protectionChanged):
//   what was kept is as protected as it was, what was added is protected
//   exactly when the archive is.
// Entries the old listing only implied are not required: they go with the
// last entry below them. What the new archive holds beyond that is not
// judged here.
//
// Plain and stateless after construction (which looks at the added files
// on disk; their CRC-32 is read when a listing gives one to compare); any
// thread.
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
  // What of the change `after` does not show, as the whole refusal: an
  // entry deleted, or renamed, that is still there under the name it had;
  // none when the change happened.
  std::optional<QString> notDoneIn(const std::vector<ArchiveEntry>& after) const;
  // The refusal of `after`: what of the change it does not show, else what
  // it lacks (in refusal()); none when it may take the old one's place.
  std::optional<QString> refusalOf(const std::vector<ArchiveEntry>& after) const;

  // The refusal's text with a finding of missingFrom.
  static QString refusal(const QString& finding);

  // The refusal when an entry of `after` that holds data is protected
  // otherwise than it should be: one kept from `before` as it was there, one
  // added (or not known from `before`) protected exactly when
  // `protectedArchive`. Both listings must come from the same reader, as
  // not every reader tells encrypted entries. None when every entry is as
  // protected as it should be.
  static std::optional<QString> protectionChanged(const std::vector<ArchiveEntry>& before,
                                                  const std::vector<ArchiveEntry>& after,
                                                  const std::vector<EditOp>& changes, bool protectedArchive);

  enum class Kind { file, link, folder, anything };
  struct Expected {
    QString path;
    Kind kind = Kind::anything;
    std::optional<qint64> size;
    std::optional<quint32> crc;
    // An added file: where its data is on disk, for its CRC-32.
    QString source;
    bool added = false;
  };
  const std::vector<Expected>& expected() const { return expected_; }

private:
  class Listed;
  std::optional<QString> missingFrom(const Listed& after) const;
  std::optional<QString> notDoneIn(const Listed& after) const;
  // `path` is where the changes put something: an expected entry, a folder
  // above one, or what is below an added item.
  bool wanted(const QString& path) const;

  // A path of the old listing that the changes took away: deleted, or
  // renamed to `renamedTo`.
  struct Gone {
    QString path;
    std::optional<QString> renamedTo;
  };

  std::vector<Expected> expected_;
  std::vector<Gone> gone_;
  // Where added items went (after the renames that follow them).
  std::vector<QString> addedAt_;
};

}  // namespace tarnwell
