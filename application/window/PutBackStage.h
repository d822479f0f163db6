#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "window/ChangeWatcher.h"

namespace tarnwell {

// The copies a put-back adds, each under the name its entry has now. A
// copy keeps the name its entry had when it was opened; an entry renamed
// since (or moved into another folder with another name) gets it back
// under the new name, from a link to the copy made in a stage folder of its
// own. Main thread; the files are links (a copy where the file system
// refuses one), made at once.
class PutBackStage final {
public:
  // `items` as they are to be added: an item whose copy's name is not its
  // entry's name points at a stand-in of that name. Throws the file
  // system's error when a stand-in cannot be made (nothing is then left).
  explicit PutBackStage(std::vector<ChangedItem> items);

  const std::vector<ChangedItem>& items() const { return items_; }
  // The folder of the stand-ins, for the job to remove when it ends; none
  // when every copy bears its entry's name.
  const std::optional<QString>& folder() const { return folder_; }

private:
  std::vector<ChangedItem> items_;
  std::optional<QString> folder_;
};

}  // namespace tarnwell
