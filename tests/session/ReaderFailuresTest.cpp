// What the reader fallback tells when no reader succeeded, and how a
// refusal of a password that was proven right is told.
#include <gtest/gtest.h>

#include <algorithm>

#include "model/ArchiveError.h"
#include "session/ReaderFailures.h"

namespace tarnwell {
namespace {

using D = ArchiveError::Damage;

// Hands hand-built ArchiveErrors to ReaderFailures, so no reader runs and no archive is opened.
// The first two tests add failures in the order readers would have met them, then look at what
// told(), proven() and foundInData() make of the whole list. The other two call refusalAsDamage()
// and refusalSparesAny() without an instance; both work from the details text that a password
// refusal carries, in the wording 7-Zip prints.
TEST(ReaderFailures, TellsTheMostPreciseDamageBeforeALastReaderThatSaysNothing) {
  const ArchiveError nothing = ArchiveError::failed("bsdtar stopped (code 1).\nbsdtar: (null)");
  const ArchiveError unsupported = ArchiveError::unsupported("bsdtar: Encryption is not supported");
  const ArchiveError endsEarly = ArchiveError::damaged(D::structure, "7-Zip: it ends early");
  const ArchiveError named = ArchiveError::damaged(D::data, "unrar: a.txt is damaged", QStringLiteral("a.txt"));
  // Proven but naming no entry, so the rows below can show that proof outranks a named entry.
  const ArchiveError proven = ArchiveError::damaged(D::data, "its compressed data is damaged").asProven();
  struct Case {
    const char* what;
    std::vector<ArchiveError> failures;
    QString told;
  } cases[] = {
      {"no reader found damage: the last one", {unsupported, nothing}, nothing.description()},
      {"damage before a reader that says nothing", {endsEarly, nothing}, endsEarly.description()},
      {"damage before a feature a reader lacks", {endsEarly, unsupported}, endsEarly.description()},
      {"the first damage that names an entry", {endsEarly, named, nothing}, named.description()},
      // Every entry came through the stream the decompressor proved damaged:
      // the entry a reader stopped in is that damage in narrower words.
      {"proven damage before a reader that names an entry", {endsEarly, proven, named, nothing},
       proven.description()},
      {"proven damage after a reader that names an entry", {named, endsEarly, proven, nothing},
       proven.description()},
      {"proven damage before a guess", {endsEarly, proven, nothing}, proven.description()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh collector for each row, because failures pile up in it and told() weighs all of
    // them.
    ReaderFailures failures;
    EXPECT_TRUE(failures.empty());
    for (const ArchiveError& e : c.failures) failures.add(e);
    EXPECT_FALSE(failures.empty());
    // Rank decides before order does. In {named, endsEarly, proven, nothing} the third failure is
    // told although one naming a.txt came first; without a proven one, in {endsEarly, named,
    // nothing}, the second is told. Only when no damage was added does the last failure win.
    EXPECT_EQ(failures.told().description(), c.told);
    // Only the last three rows hold a proven error, so proven() has to stay empty for the first
    // four.
    EXPECT_EQ(failures.proven().has_value(), std::any_of(c.failures.begin(), c.failures.end(),
                                                         [](const ArchiveError& e) { return e.isProven(); }));
  }
}

TEST(ReaderFailures, WhatAPasswordFoundBeforeItWasProvenIsForgottenWhenItIsReplaced) {
  // libarchive decrypted with a wrong ZipCrypto password whose check byte
  // happened to match, and its CRC failed; the next reader refused it.
  const ArchiveError crc = ArchiveError::damaged(D::data, "libarchive: ZIP bad CRC", QStringLiteral("file.txt"));
  const struct {
    const char* name;
    bool unproven;
    bool forgotten;
  } cases[] = {{"with a password not proven", true, true}, {"with the proven password", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderFailures failed;
    // The last argument says whether the password in use was still unproven when the reader
    // failed. Both failures of a row share it, so passwordReplaced() either drops the CRC damage
    // or leaves it.
    failed.add(crc, "libarchive (API)", true, c.unproven);
    failed.add(ArchiveError::wrongPassword(), "7-Zip 7zz (command line)", true, c.unproven);
    failed.passwordReplaced();
    // Damage met with an unproven password may come from wrong decryption alone, so it must not
    // outlive that password. Met with the proven one, it speaks about the archive and stays.
    EXPECT_EQ(failed.foundInData().has_value(), !c.forgotten);
    failed.passedRegardless("7-Zip 7zz (command line)");
    // With the CRC damage kept, it is told ahead of the later wrongPassword; once forgotten, no
    // damage is left to tell.
    EXPECT_EQ(failed.told().isDamage(), !c.forgotten) << failed.told().description().toStdString();
  }
}

TEST(ReaderFailures, ARefusalOfAProvenPasswordIsTheDamageTheToolMet) {
  // The path after the last colon of the error line is what refusalAsDamage() has to pick out as
  // the damaged entry; the summary line after it must not be taken for one.
  const ArchiveError guess = ArchiveError::wrongPassword().withDetails(
      "ERROR: Data Error in encrypted file. Wrong password? : docs/file2.txt\n\nSub items Errors: 1");
  const ArchiveError told = ReaderFailures::refusalAsDamage(guess, "7-Zip");
  EXPECT_FALSE(told.isPasswordError());
  EXPECT_EQ(told.damage(), D::data);
  EXPECT_EQ(told.damagedEntries(), QStringList{"docs/file2.txt"});
  EXPECT_TRUE(told.description().startsWith("The archive is damaged: “docs/file2.txt” could not be read.\n7-Zip "))
      << told.description().toStdString();
  EXPECT_FALSE(told.description().contains("not right"));
  // The tool's own words are carried over unchanged, so the user can still read them under the new
  // description.
  EXPECT_EQ(told.details(), guess.details());

  // Without the tool's words: damage all the same.
  const ArchiveError bare = ReaderFailures::refusalAsDamage(ArchiveError::needsPassword(), "libarchive");
  EXPECT_EQ(bare.damage(), D::data);
  EXPECT_TRUE(bare.damagedEntries().isEmpty());
  EXPECT_TRUE(bare.description().startsWith("The archive is damaged: some of its data could not be read."));
}

TEST(ReaderFailures, ARefusalThatSparesAnEncryptedFileProvesThePassword) {
  const auto file = [](const char* path, bool encrypted) {
    ArchiveEntry e{QString::fromLatin1(path)};
    e.size = 10;
    e.encrypted = encrypted;
    return e;
  };
  const std::vector<ArchiveEntry> three = {file("a.txt", true), file("b.txt", true), file("c.txt", true)};
  // Only b.txt is encrypted here, so when it fails no encrypted file remains that could have been
  // unlocked.
  const std::vector<ArchiveEntry> oneLocked = {file("a.txt", false), file("b.txt", true)};
  // Names b.txt alone. Against the list of three, a.txt and c.txt are encrypted and not complained
  // of, which proves the password; against oneLocked the same text proves nothing.
  const char* dataError = "ERROR: Data Error in encrypted file. Wrong password? : b.txt\n\nSub items Errors: 1\n";
  const char* allWrong =
      "ERROR: Wrong password : a.txt\nERROR: Wrong password : b.txt\nERROR: Wrong password : c.txt\n";
  const struct {
    const char* what;
    ArchiveError refusal;
    // A reference, so the vectors above have to be declared before this table and outlive it.
    const std::vector<ArchiveEntry>& listed;
    bool spares;
  } cases[] = {
      {"one of three failed", ArchiveError::wrongPassword().withDetails(dataError), three, true},
      {"every one refused", ArchiveError::wrongPassword().withDetails(allWrong), three, false},
      {"the only encrypted one failed", ArchiveError::wrongPassword().withDetails(dataError), oneLocked, false},
      {"the archive ends early",
       ArchiveError::wrongPassword().withDetails(QString("ERRORS:\nUnexpected end of archive\n\n") + dataError), three,
       false},
      {"no entry named", ArchiveError::wrongPassword().withDetails("Wrong password"), three, false},
      {"no words at all", ArchiveError::wrongPassword(), three, false},
      {"not a refusal", ArchiveError::damaged(D::data, "x").withDetails(dataError), three, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Silence about an entry counts only if the tool got through the archive and named what
    // failed. An early end, a refusal naming no entry or an error of another kind therefore gives
    // false.
    EXPECT_EQ(ReaderFailures::refusalSparesAny(c.refusal, c.listed), c.spares);
  }
}

}  // namespace
}  // namespace tarnwell
