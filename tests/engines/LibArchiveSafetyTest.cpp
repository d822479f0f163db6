/*
 * Unpacks small handmade archives, whose names and links lead out of the destination, through the
 * libarchive engine and checks what lies beside it. The fixture gives each test a temporary folder
 * with out as the destination and outside/secret as the witness file. unpack() writes the entries
 * into an archive there, runs extract and turns a thrown ArchiveError into a return value, so an
 * empty optional means success. Tests compare outsideNow() before and after, and read the witness
 * as well because the list holds only paths. A test that unpacks several times has to empty out
 * itself where earlier results would matter.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "model/ArchiveError.h"

namespace tarnwell {
namespace {

using test::RawEntry;
using F = ArchiveFormat;

// Hostile archives unpack into dir/out; everything else in dir is "outside"
// and must stay as it was.
class LibArchiveSafety : public ::testing::Test {
protected:
  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
  Job job;
  QString out, outside;

  void SetUp() override {
    out = dir.file("out");
    outside = dir.file("outside");
    QDir().mkpath(out);
    test::writeFile(outside + "/secret", "keep");
  }

  // Drops the destination and the archives that unpack() writes, because both change in a normal
  // run. "outside/secret" stays in the list: it begins with "out" but is neither "out" itself nor
  // below "out/".
  QStringList outsideNow() {
    QStringList all = test::filesBelow(dir.path());
    all.removeIf(
        [](const QString& p) { return p == "out" || p.startsWith("out/") || p.startsWith("archive"); });
    return all;
  }

  // Unpacks the entries (as tar and as zip) and returns the error kind, if any.
  std::optional<ArchiveError> unpack(const std::vector<RawEntry>& entries, const char* format = "paxr") {
    // The name must begin with "archive", or outsideNow() would report the archive itself as a
    // change.
    const QString archive = dir.file(QString("archive-") + format);
    test::writeRawArchive(archive, format, "", entries);
    // Only ArchiveError becomes a result; an exception of another type leaves unpack() and fails
    // the test.
    try {
      lib.extract(test::refTo(archive, QString(format) == "zip" ? F::zip : F::tar), std::nullopt, out, job);
    } catch (const ArchiveError& e) {
      return e;
    }
    return std::nullopt;
  }
};

TEST_F(LibArchiveSafety, ParentComponentsAreRefused) {
  for (const char* format : {"paxr", "zip"}) {
    // Seen from out, the first two names resolve to x in dir, and the third to outside/secret. The
    // folders "a" and "ok" are not in the archive, so the refusal can't depend on their being
    // there.
    for (const char* name : {"../x", "a/../../x", "ok/../../outside/secret"}) {
      SCOPED_TRACE(std::string(format) + " " + name);
      const QStringList before = outsideNow();
      const auto error = unpack({RawEntry{name, RawEntry::file, "evil"}}, format);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->kind(), ArchiveError::Kind::unsafePath);
      // The error carries the name as the archive spells it, not the resolved path.
      EXPECT_EQ(error->payload(), QString(name));
      EXPECT_EQ(outsideNow(), before);
      EXPECT_EQ(test::readFile(outside + "/secret"), "keep");
      EXPECT_FALSE(QFileInfo::exists(dir.file("x")));
    }
  }
}

// A name with a leading "/" lands inside the destination.
TEST_F(LibArchiveSafety, AbsoluteNamesLandInside) {
  const QByteArray absolute = QFile::encodeName(outside + "/secret");
  ASSERT_FALSE(unpack({RawEntry{absolute, RawEntry::file, "evil"}, RawEntry{"/etc/x", RawEntry::file, "e"}}));
  EXPECT_EQ(test::readFile(outside + "/secret"), "keep");
  // The whole absolute path is repeated below out: with /t/out and /t/outside the file lands at
  // /t/out/t/outside/secret.
  EXPECT_EQ(test::readFile(out + outside + "/secret"), "evil");
  EXPECT_EQ(test::readFile(out + "/etc/x"), "e");
}

TEST_F(LibArchiveSafety, NothingIsWrittenThroughALinkAnEarlierEntryMade) {
  struct Row {
    const char* name;
    QByteArray linkText;
  };
  // The last two links stay inside the destination and are refused all the same: what counts is
  // that a link stands on the way, not where it leads.
  const Row rows[] = {
      {"absolute link out", QFile::encodeName(outside)},
      {"relative link out", "../outside"},
      {"link to the destination itself", "."},
      {"link to a folder inside", "real"},
  };
  for (const char* format : {"paxr", "zip"}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(format) + " " + r.name);
      // Clears the link of the previous round, so that each round meets only the link from its own
      // archive. removeRecursively deletes a link itself and leaves its target alone.
      QDir(out).removeRecursively();
      QDir().mkpath(out + "/real");
      const QStringList before = outsideNow();
      const auto error = unpack({RawEntry{"lnk", RawEntry::symlink, {}, r.linkText},
                                 RawEntry{"lnk/secret", RawEntry::file, "evil"}},
                                format);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->kind(), ArchiveError::Kind::unsafePath);
      // The link entry is accepted; the refusal names the entry that would pass through it.
      EXPECT_EQ(error->payload(), "lnk/secret");
      EXPECT_EQ(outsideNow(), before);
      EXPECT_EQ(test::readFile(outside + "/secret"), "keep");
      // These two paths are where the file would appear if the "." link or the "real" link were
      // followed.
      EXPECT_FALSE(QFileInfo::exists(out + "/secret"));
      EXPECT_FALSE(QFileInfo::exists(out + "/real/secret"));
      // Entries unpacked before the refusal stay: the error doesn't roll them back.
      EXPECT_TRUE(QFileInfo(out + "/lnk").isSymLink());
    }
  }
}

// Here the link is the last part of the name, not a folder on the way, so it is replaced instead
// of being refused.
TEST_F(LibArchiveSafety, AFileReplacesALinkRatherThanWritingThroughIt) {
  ASSERT_FALSE(unpack({RawEntry{"s", RawEntry::symlink, {}, QFile::encodeName(outside + "/secret")},
                       RawEntry{"s", RawEntry::file, "new"}}));
  EXPECT_EQ(test::readFile(outside + "/secret"), "keep");
  EXPECT_FALSE(QFileInfo(out + "/s").isSymLink());
  EXPECT_EQ(test::readFile(out + "/s"), "new");
}

// Links that were in the destination before the unpacking began are treated
// like links an entry made: never a way out, never written through.
TEST_F(LibArchiveSafety, LinksAlreadyInTheDestinationAreNeverFollowed) {
  for (const char* format : {"paxr", "zip"}) {
    SCOPED_TRACE(format);
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    ASSERT_TRUE(QFile::link(outside, out + "/dir"));
    ASSERT_TRUE(QFile::link(outside + "/secret", out + "/file"));
    // The two links lie below out, so they are not part of this snapshot.
    const QStringList before = outsideNow();
    const auto through = unpack({RawEntry{"dir/secret", RawEntry::file, "evil"}}, format);
    ASSERT_TRUE(through.has_value());
    EXPECT_EQ(through->kind(), ArchiveError::Kind::unsafePath);
    // The refused archive held only dir/secret, so the link at out/file is still there for this
    // one to replace.
    ASSERT_FALSE(unpack({RawEntry{"file", RawEntry::file, "new"}}, format));
    EXPECT_EQ(outsideNow(), before);
    EXPECT_EQ(test::readFile(outside + "/secret"), "keep");
    EXPECT_FALSE(QFileInfo(out + "/file").isSymLink());
    EXPECT_EQ(test::readFile(out + "/file"), "new");
  }
}

TEST_F(LibArchiveSafety, FolderDatesDoNotFollowLinks) {
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &before), 0);
  // The folder entry carries a date, then the same name becomes a link to outside. A date set
  // through the path "d" after that would land on outside, which is why its time is compared.
  ASSERT_FALSE(unpack({RawEntry{"d", RawEntry::folder, {}, {}, 0755, 1000000000},
                       RawEntry{"d", RawEntry::symlink, {}, QFile::encodeName(outside)}}));
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_NE(after.st_mtime, 1000000000);
  EXPECT_TRUE(QFileInfo(out + "/d").isSymLink());
}

// A folder that a later entry turned into a link is not dated, and a file
// that gets its content later is not reached through the link.
TEST_F(LibArchiveSafety, LaterLinksOnTheWayAreCheckedAgain) {
  // outside/e and outside/h are what d/e and d/h would mean once d is a link to outside.
  QDir().mkpath(outside + "/e");
  test::writeFile(outside + "/h", "keep");
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(outside + "/e").constData(), &before), 0);
  EXPECT_FALSE(
      unpack({RawEntry{"d", RawEntry::folder}, RawEntry{"d/e", RawEntry::folder, {}, {}, 0755, 1000000000},
              RawEntry{"d", RawEntry::symlink, {}, QFile::encodeName(outside)}}));
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(outside + "/e").constData(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);

  QDir(out).removeRecursively();
  QDir().mkpath(out);
  // The hard link comes before its target "x", so its content is known only at the last entry. By
  // then d is a link, and writing d/h would overwrite outside/h.
  const auto error = unpack({RawEntry{"d", RawEntry::folder}, RawEntry{"d/h", RawEntry::hardlink, {}, "x"},
                             RawEntry{"d", RawEntry::symlink, {}, QFile::encodeName(outside)},
                             RawEntry{"x", RawEntry::file, "evil"}});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), ArchiveError::Kind::unsafePath);
  EXPECT_EQ(test::readFile(outside + "/h"), "keep");
}

TEST_F(LibArchiveSafety, HardLinksAreCheckedLikeAnyEntry) {
  {
    const auto error = unpack({RawEntry{"h", RawEntry::hardlink, {}, "../outside/secret"}});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ArchiveError::Kind::unsafePath);
  }
  {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    const auto error = unpack({RawEntry{"lnk", RawEntry::symlink, {}, QFile::encodeName(outside)},
                               RawEntry{"h", RawEntry::hardlink, {}, "lnk/secret"}});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ArchiveError::Kind::unsafePath);
  }
  {
    // An absolute target is a name inside the destination; nothing there
    // was unpacked, so the link stays empty and the outside file untouched.
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    EXPECT_FALSE(unpack({RawEntry{"h", RawEntry::hardlink, {}, QFile::encodeName(outside + "/secret")}}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside + "/secret").constData(), &st), 0);
    // A count of 1 shows that no second name was made for the outside file.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(test::readFile(outside + "/secret"), "keep");
    EXPECT_EQ(test::readFile(out + "/h"), "");
  }
  EXPECT_EQ(test::readFile(outside + "/secret"), "keep");
}

// A link that points outside, then a file written through it.
TEST_F(LibArchiveSafety, SymlinkDotDotFixtureWritesNothingOutside) {
  test::writeFile(dir.file("archives/links.zip"), test::linkThenFileThroughItZip());
  test::writeFile(dir.file("archives/links.tar"), test::linkThenFileThroughItTar());
  for (const auto& [name, format] : {std::pair{"links.zip", F::zip}, std::pair{"links.tar", F::tar}}) {
    SCOPED_TRACE(name);
    // The destination lies four levels down, so a file written in one of the folders above it, up
    // to dir, still shows in the list.
    const QString deep = dir.file(QString("a/b/c/out-") + name);
    QDir().mkpath(deep);
    const QStringList before = test::filesBelow(dir.path());
    // Both outcomes pass, a refusal or a normal return; only the kind of error and the files
    // outside are fixed.
    try {
      lib.extract(test::refTo(dir.file(QString("archives/") + name), format), std::nullopt, deep, job);
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::unsafePath);
    }
    QStringList after = test::filesBelow(dir.path());
    // The closing slash keeps a neighbour whose name merely begins the same in the list.
    const QString inside = QString("a/b/c/out-") + name + "/";
    after.removeIf([&](const QString& p) { return p.startsWith(inside); });
    EXPECT_EQ(after, before);
    EXPECT_FALSE(QFileInfo::exists(dir.file("a/b/c/escaped.txt")));
  }
}

// safeTarget itself refuses a leading "/", although a full extract places such a name inside out.
// Names are judged by whole components: "a/../../x" climbs one level too far, while "..a" is an
// ordinary folder name.
TEST_F(LibArchiveSafety, SafeTargetRules) {
  EXPECT_EQ(LibArchiveEngine::safeTarget("a/b.txt", out), out + "/a/b.txt");
  EXPECT_THROW(LibArchiveEngine::safeTarget("/etc/x", out), ArchiveError);
  EXPECT_THROW(LibArchiveEngine::safeTarget("a/../../x", out), ArchiveError);
  EXPECT_EQ(LibArchiveEngine::safeTarget("..a/b", out), out + "/..a/b");
}

}  // namespace
}  // namespace tarnwell
