/*
 * Boils the failures of several readers down to the one error to tell. Each failure is kept in
 * full and also folded into slots, the first of each sort and the latest overall, so that a
 * replaced password can drop some failures and refill the slots from the rest. told() picks among
 * the slots; two static helpers weigh a password refusal by the tool's own text.
 */
#include "session/ReaderFailures.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "model/ToolFailure.h"

namespace tarnwell {

void ReaderFailures::add(const ArchiveError& failure, const QString& reader, bool ownVerdict,
                         bool unprovenPassword) {
  added_.push_back(Added{failure, reader, ownVerdict, unprovenPassword});
  take(added_.back());
}

void ReaderFailures::passwordReplaced() {
  // Once a reader has passed regardless, what is told is settled and nothing is dropped.
  if (regardless_) return;
  std::vector<Added> kept;
  for (const Added& a : added_)
    if (!a.unprovenPassword || !a.failure.isDamage()) kept.push_back(a);
  if (kept.size() == added_.size()) return;
  // A dropped failure may hold a slot that a kept one must now take, so all are refilled in the
  // old order. With none kept, empty() is true again and told() must not be called.
  added_.clear();
  last_.reset();
  named_.reset();
  damaged_.reset();
  proven_.reset();
  foundInData_.reset();
  foundBy_.clear();
  for (Added& a : kept) {
    added_.push_back(std::move(a));
    take(added_.back());
  }
}

void ReaderFailures::take(const Added& added) {
  const ArchiveError& failure = added.failure;
  const QString& reader = added.reader;
  const bool ownVerdict = added.ownVerdict;
  last_ = failure;
  if (!failure.isDamage()) return;
  if (!named_ && !failure.damagedEntry().isEmpty()) named_ = failure;
  if (!proven_ && failure.isProven()) proven_ = failure;
  if (!damaged_) damaged_ = failure;
  // Damage made from a password refusal may fill the slots above but never this one, which
  // passedRegardless builds on.
  if (!foundInData_ && ownVerdict && failure.damage() == ArchiveError::Damage::data) {
    foundInData_ = failure;
    foundBy_ = reader;
  }
}

void ReaderFailures::passedRegardless(const QString& reader) {
  if (!foundInData_ || regardless_) return;
  const QString finder = foundBy_.isEmpty() ? QStringLiteral("Another reader") : foundBy_;
  regardless_ = foundInData_->withMoreText(finder + QStringLiteral(" found this damage; ") + reader +
                                           QStringLiteral(" read the archive without an error, but that "
                                                          "does not make it whole."));
}

const ArchiveError& ReaderFailures::told() const {
  // Comes first, or the slots below would hide the sentence passedRegardless added.
  if (regardless_) return *regardless_;
  if (proven_) return *proven_;
  if (named_) return *named_;
  if (damaged_) return *damaged_;
  return *last_;
}

bool ReaderFailures::refusalSparesAny(const ArchiveError& refusal, const std::vector<ArchiveEntry>& listed) {
  const QString& said = refusal.details();
  if (!refusal.isPasswordError() || said.isEmpty()) return false;
  const std::optional<DamageReport> damage = findDamage(said);
  if (damage && damage->damage == ArchiveError::Damage::structure) return false;
  static const QRegularExpression failedEntry(QStringLiteral("^ERROR: .* : (.+)$"),
                                              QRegularExpression::MultilineOption);
  QSet<QString> named;
  for (auto it = failedEntry.globalMatch(said); it.hasNext();) named.insert(it.next().captured(1).trimmed());
  // With no entry named, there is no telling which were spared.
  if (named.isEmpty()) return false;
  return std::any_of(listed.begin(), listed.end(), [&](const ArchiveEntry& e) {
    // An empty file proves nothing about a password. With encrypted a.txt and b.txt of 5 bytes
    // each and only a.txt named, b.txt makes this true.
    return e.encrypted && !e.isDirectory && !e.synthesized && e.size.value_or(0) > 0 && !named.contains(e.path) &&
           !(e.raw && named.contains(*e.raw));
  });
}

ArchiveError ReaderFailures::refusalAsDamage(const ArchiveError& refusal, const QString& reader) {
  using D = ArchiveError::Damage;
  const QString said = reader + QStringLiteral(
                                    " took the password for a wrong one, but the same password opened the "
                                    "archive's other entries.");
  const std::optional<DamageReport> report = findDamage(refusal.details());
  // Details in which no damage is found count as damaged data, with no entry named.
  const D kind = report ? report->damage : D::data;
  const QString entry = report ? report->entry : QString();
  ArchiveError damage = ArchiveError::damaged(
      kind, ArchiveError::damageSentence(kind, entry) + QLatin1Char('\n') + said,
      report ? report->entries : QStringList());
  return refusal.details().isEmpty() ? damage : damage.withDetails(refusal.details());
}

}  // namespace tarnwell
