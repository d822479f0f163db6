#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"
#include "model/ArchiveError.h"

namespace tarnwell {

// What the readers that failed in one call of the reader fallback said, and
// what the call tells once none succeeded:
// - the first damage a decompressor proved by reading the archive's whole
//   compressed stream: every entry came through that stream, so a reader
//   that names the entry it was in when its own decompression failed tells
//   the same damage in narrower words (and the files before it are no more
//   known to be whole), whichever reader went first and wherever in the
//   stream the damage lies;
// - else the first failure that names the entry that could not be read,
//   rather than a later reader's less precise words on the same damage;
// - else the first failure that found the archive damaged, rather than a
//   last reader that says nothing of use (nothing at all, "(null)", a bare
//   exit code, a feature it lacks): the tools' own lines stay in its
//   details;
// - else the last failure.
// A reader that succeeds after another one found damage in the archive's
// data (a check that failed, an entry whose data runs past its size or has
// a compression method there is none of, a stream that is not valid) did not
// see the damage; its result does not count, unless the call only lists. A
// reader that merely cannot read the archive (a format or method it lacks, a
// tool that is missing) finds nothing.
//
// A reader's refusal of a password that some reader proved right (it read
// encrypted names with it, or an encrypted entry whole) is damage too, never
// a question for the user: refusalAsDamage tells it.
//
// Plain values; one call, one thread.
class ReaderFailures {
public:
  // A reader (named `reader` in what is told) failed with `failure`, an
  // error that moves the call on to the next reader. `ownVerdict`: the
  // failure is what the reader itself said, not damage the session made of
  // its refusal of a password.
  // `unprovenPassword`: the reader was given a password no reader has
  // proven right yet.
  void add(const ArchiveError& failure, const QString& reader = {}, bool ownVerdict = true,
           bool unprovenPassword = false);
  // The password the failures so far were met with was refused and another
  // one is tried: what was found with the old one while it was not proven
  // says nothing of the archive (a wrong ZipCrypto password passes the
  // entry's check byte once in 256 and decrypts data that fails its CRC).
  void passwordReplaced();
  bool empty() const { return !last_; }
  // A reader proved the archive damaged; a later success is not believed.
  const std::optional<ArchiveError>& proven() const { return proven_; }
  // The first damage a reader itself found in the data of the archive's
  // entries; a later success is not believed.
  const std::optional<ArchiveError>& foundInData() const { return foundInData_; }
  // `reader` read the archive without an error after foundInData(): what is
  // told is that damage, saying that this pass does not make it whole.
  void passedRegardless(const QString& reader);
  // What the call tells when no reader succeeded, or when one passed
  // regardless. Only when not empty().
  const ArchiveError& told() const;

  // A reader's refusal (needsPassword, wrongPassword) of a password that was
  // proven right: the damage it met, in the tool's own words where it gave
  // them (its details), else in ours.
  static ArchiveError refusalAsDamage(const ArchiveError& refusal, const QString& reader);

  // A refusal of the password by a reader that tested every entry of the
  // `listed` ones and named each one it failed on (7-Zip's "ERROR: Wrong
  // password : a.txt", "ERROR: Data Error in encrypted file. Wrong
  // password? : a.txt") that spared an encrypted file: the password read
  // that file whole, so it is right. Never when the reader speaks of damage
  // to the archive's structure (it may have stopped before the rest).
  static bool refusalSparesAny(const ArchiveError& refusal, const std::vector<ArchiveEntry>& listed);

private:
  struct Added {
    ArchiveError failure;
    QString reader;
    bool ownVerdict;
    bool unprovenPassword;
  };
  void take(const Added& added);
  std::vector<Added> added_;
  std::optional<ArchiveError> last_;
  std::optional<ArchiveError> named_;
  std::optional<ArchiveError> damaged_;
  std::optional<ArchiveError> proven_;
  std::optional<ArchiveError> foundInData_;
  QString foundBy_;
  std::optional<ArchiveError> regardless_;
};

}  // namespace tarnwell
