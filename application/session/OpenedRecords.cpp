/*
 * Replays renames in order on one path, matching each against the result so far.
 */
#include "session/OpenedRecords.h"

namespace tarnwell::openedRecords {

QString followed(const QString& path, const std::vector<EditOp>& ops) {
  QString now = path;
  for (const EditOp& op : ops) {
    if (op.kind != EditOp::Kind::rename || op.path.isEmpty()) continue;
    // The added slash keeps a rename of "a" from moving "ab/c".
    if (now == op.path)
      now = op.to;
    else if (now.startsWith(op.path + QLatin1Char('/')))
      now = op.to + now.mid(op.path.size());
  }
  return now;
}

}  // namespace tarnwell::openedRecords
