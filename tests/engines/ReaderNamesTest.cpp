// Names as each reader reads them: unar follows "\" as "/" and "..", so its
// engine refuses such names (and names from the root) before unar runs;
// bsdtar prints a link as "name -> target", so a name holding " -> " is
// settled by its plain listing.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/BsdtarEngine.h"
#include "engines/Engines.h"
#include "model/ArchiveError.h"
#include "model/Job.h"

namespace tarnwell::test {
namespace {

bool available(EngineID id) {
  return Engines::engine(id).isAvailable();
}

TEST(UnarNames, NamesLeadingOutAreRefusedBeforeUnarRuns) {
  if (!available(EngineID::unar)) GTEST_SKIP() << "unar is not installed";
  Engine& unar = Engines::engine(EngineID::unar);
  const struct {
    const char* why;
    QByteArray name;
  } cases[] = {
      {"backslashes up", "..\\escaped.txt"},
      {"backslashes up below a folder", "dir\\..\\..\\escaped.txt"},
      {"slashes up", "dir/../../escaped.txt"},
      {"from the root", "/escaped.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    writeRawArchive(dir.file("a.tar"), "paxr", "",
                    {RawEntry("ok.txt", RawEntry::file, "ok"), RawEntry(c.name, RawEntry::file, "out")});
    QDir().mkpath(dir.file("deep/out"));
    Job job;
    const ArchiveRef ref = refTo(dir.file("a.tar"), ArchiveFormat::tar);
    try {
      unar.extract(ref, std::nullopt, dir.file("deep/out"), job);
      ADD_FAILURE() << "unpacked";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::unsafePath) << e.description().toStdString();
    }
    // Nothing at all was unpacked, inside or out.
    EXPECT_EQ(filesBelow(dir.file("deep")), QStringList{"out"});
    EXPECT_FALSE(QFileInfo::exists(dir.file("escaped.txt")));
    // Choosing only the sound entry unpacks just that one.
    std::vector<ArchiveEntry> chosen;
    for (const ArchiveEntry& e : unar.list(ref, job))
      if (e.path == "ok.txt") chosen.push_back(e);
    ASSERT_EQ(chosen.size(), 1u);
    unar.extract(ref, chosen, dir.file("deep/out"), job);
    EXPECT_EQ(filesBelow(dir.file("deep")), (QStringList{"out", "out/ok.txt"}));
  }
}

TEST(BsdtarLinkNames, AMarkInsideANameIsSettledByThePlainListing) {
  if (!QFileInfo::exists("/usr/bin/bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  TempDir dir;
  writeRawArchive(
      dir.file("links.tar"), "paxr", "",
      {RawEntry("x -> y", RawEntry::symlink, {}, "t"), RawEntry("a", RawEntry::symlink, {}, "b -> c"),
       RawEntry("plain", RawEntry::symlink, {}, "target")});
  Job job;
  const std::vector<ArchiveEntry> entries =
      Engines::engine(EngineID::bsdtar).list(refTo(dir.file("links.tar"), ArchiveFormat::tar), job);
  EXPECT_EQ(pathsOf(entries), (QStringList{"x -> y", "a", "plain"}));
  for (const ArchiveEntry& e : entries) EXPECT_TRUE(e.isSymlink) << e.path.toStdString();

  // The long listing alone tells which lines cannot be read for sure.
  std::vector<std::pair<size_t, size_t>> unclear;
  const QByteArray listing =
      "lrwxr-xr-x  0 0 0 0 Nov 14  2023 x -> y -> t\n"
      "-rw-r--r--  0 0 0 5 Nov 14  2023 file.txt\n"
      "lrwxr-xr-x  0 0 0 0 Nov 14  2023 plain -> target\n";
  BsdtarEngine::parseListing(listing, QDateTime::currentDateTime(), &unclear);
  EXPECT_EQ(unclear, (std::vector<std::pair<size_t, size_t>>{{0, 0}}));
}

}  // namespace
}  // namespace tarnwell::test
