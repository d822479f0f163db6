/*
 * Splits the old path at its last slash, trims the typed name and tests it in a fixed order:
 * unchanged, badly formed, taken; only a name that passes all three yields a new path.
 */
#include "window/RenameCheck.h"

#include "window/CommandTexts.h"

namespace tarnwell {

namespace {

// A tab is a control character, not a space separator, so it needs its own test; line feeds fail
// both.
bool isHorizontalSpace(QChar c) {
  return c == '\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

QString RenameCheck::trimmedName(const QString& typed) {
  qsizetype begin = 0;
  qsizetype end = typed.size();
  while (begin < end && isHorizontalSpace(typed[begin])) ++begin;
  while (end > begin && isHorizontalSpace(typed[end - 1])) --end;
  return typed.mid(begin, end - begin);
}

RenameCheck RenameCheck::of(const QString& oldPath, const QString& typed,
                            const std::function<bool(const QString&)>& taken) {
  RenameCheck check;
  const qsizetype slash = oldPath.lastIndexOf('/');
  const QString folder = slash < 0 ? QString() : oldPath.left(slash);
  const QString oldName = oldPath.mid(slash + 1);
  const QString name = trimmedName(typed);
  // Comes before the taken test, which could otherwise find the entry's own path and refuse an
  // unchanged name.
  if (name.isEmpty() || name == oldName) return check;
  if (std::optional<AlertSpec> bad = commandText::badName(name)) {
    check.outcome = Outcome::refused;
    check.alert = std::move(bad);
    return check;
  }
  const QString newPath = folder.isEmpty() ? name : folder + '/' + name;
  if (taken(newPath)) {
    check.outcome = Outcome::refused;
    check.alert = commandText::nameTaken(name);
    return check;
  }
  check.outcome = Outcome::rename;
  check.newPath = newPath;
  return check;
}

}  // namespace tarnwell
