#pragma once

#include <QString>
#include <vector>

#include "model/EditOp.h"

namespace tarnwell::openedRecords {

// Where an entry at `path` is once `ops` have been applied in order: a
// rename of the entry, or of a folder it is in, moves it along (moving rows
// into a folder is a rename too); anything else leaves the path as it is.
// Plain: what an opened copy's record follows.
QString followed(const QString& path, const std::vector<EditOp>& ops);

}  // namespace tarnwell::openedRecords
