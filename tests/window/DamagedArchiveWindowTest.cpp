// A damaged archive in the window: a listing that may be incomplete opens
// locked with its banner, and the question about keeping what could be read.
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QtEndian>

#include "FixtureMakers.h"
#include "WindowTestSupport.h"
#include "session/ArchiveSession.h"
#include "window/ArchiveWindowController.h"
#include "window/KeepReadable.h"

namespace tarnwell::test {
namespace {

// Two damaged archives, a .tgz cut short and a zip whose central directory is zeroed, are opened
// in a real window, and the question about keeping readable files is checked as plain text. In the
// window tests the damage is first done to bytes on disk, then openAndWait gives the controller.
// Its session must report an incomplete listing, while the rows, banner and commands show the
// result: adding is off, testing stays on, and no alert appears. The last test needs no window,
// since it calls keepReadableAlert directly.
class DamagedArchiveWindow : public WindowTest {};

TEST_F(DamagedArchiveWindow, ACutTgzOpensWithWhatWasListedLockedAndSaysSo) {
  QDir().mkpath(dir.file("src"));
  QStringList names;
  for (int i = 0; i < 4; ++i) {
    QByteArray data;
    // The pieces run "0 ", "7919 ", "15838 " and so on; at n = 13 the product 102947 passes 100003
    // and leaves 2944. The varying digits keep the text from shrinking to almost nothing under
    // gzip, so that the cut archive still has real data in it.
    for (int n = 0; data.size() < 100000; ++n) data += QByteArray::number(n * 7919 % 100003) + ' ';
    names << QStringLiteral("part%1.txt").arg(i);
    writeFile(dir.file("src/" + names.last()), data);
  }
  runTool("/usr/bin/bsdtar", QStringList{"-czf", dir.file("good.tgz")} << names, dir.file("src"));
  writeFile(dir.file("trunc.tgz"), cutShort(readFile(dir.file("good.tgz"))));

  ArchiveWindowController* c = openAndWait(dir.file("trunc.tgz"));
  ASSERT_NE(c, nullptr);
  // The session's flag is checked apart from the banner, so a failure shows whether the state or
  // its display is wrong.
  EXPECT_TRUE(c->levels()[0].session->listingIncomplete());
  // Only some rows are required, because how many names come before the cut depends on the
  // compressed stream.
  EXPECT_FALSE(rowNames(c).isEmpty());
  EXPECT_EQ(c->banner()->text(), QStringLiteral("Read only — ") + ArchiveSession::incompleteReason());
  EXPECT_TRUE(c->banner()->isVisibleTo(c->window()));
  EXPECT_FALSE(c->statusLabel()->text().contains("changes with") ||
               c->statusLabel()->text().contains("changed with"))
      << c->statusLabel()->text().toStdString();
  EXPECT_FALSE(c->action(WindowCommand::addFiles)->isEnabled());
  EXPECT_TRUE(c->action(WindowCommand::testArchive)->isEnabled());
  EXPECT_TRUE(c->action(WindowCommand::extractAll)->isEnabled());
  EXPECT_EQ(alerts.shown.size(), 0);
  shoot(c->window(), "damaged-tgz");
}

TEST_F(DamagedArchiveWindow, AZipWhoseDirectoryIsGoneOpensWithWhatWasReadLocked) {
  QMap<QString, QByteArray> files;
  for (int i = 0; i < 4; ++i) files.insert(QStringLiteral("part%1.txt").arg(i), numbersText(i, 50000));
  QByteArray zip = readFile(makeZip("good.zip", files));
  // The central directory overwritten by zeros, the end record left whole.
  const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
  // In a zip end record the size of the central directory is a little-endian 32-bit number 12
  // bytes after the signature.
  const qsizetype size = qFromLittleEndian<quint32>(zip.constData() + end + 12);
  // The directory ends where the end record begins, so it starts at end - size. Replacing it with
  // equally many zeros keeps every other offset in the file valid.
  zip.replace(end - size, size, QByteArray(size, '\0'));
  writeFile(dir.file("zeros.zip"), zip);

  ArchiveWindowController* c = openAndWait(dir.file("zeros.zip"));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->levels()[0].session->listingIncomplete());
  // All four names can still be found, because a zip repeats each name in the local header before
  // the file's data, and those bytes are untouched.
  EXPECT_EQ(rowNames(c), (QStringList{"part0.txt", "part1.txt", "part2.txt", "part3.txt"}));
  EXPECT_EQ(c->banner()->text(), QStringLiteral("Read only — ") + ArchiveSession::incompleteReason());
  EXPECT_FALSE(c->action(WindowCommand::addFiles)->isEnabled());
  EXPECT_TRUE(c->action(WindowCommand::testArchive)->isEnabled());
  EXPECT_EQ(alerts.shown.size(), 0);
  shoot(c->window(), "damaged-zip-directory");
}

TEST(KeepReadableQuestion, TextsCountAndNameTheFirst) {
  struct Case {
    int unreadable;
    int whole;
    const char* informative;
    const char* message = "Some files of “x.zip” could not be read.";
  } cases[] = {
      {1, 3,
       "“b.txt” could not be read because the archive is damaged. Keep the 3 files that could be read, "
       "or discard them?"},
      {2, 1,
       "2 files could not be read because the archive is damaged, the first of them “b.txt”. Keep the "
       "file that could be read, or discard it?"},
      // The list of contents itself is damaged: nothing is known to be
      // missing, but something may be.
      {0, 4,
       "The archive is damaged, so its list of contents is not whole: it may hold files that could not be "
       "read. Keep the 4 files that could be read, or discard them?",
       "Some files of “x.zip” may not have been read."},
  };
  // The counts choose the wording: {1, 3} names the one lost file, {2, 1} gives a number and the
  // first name, and {0, 4} names none although "b.txt" is still passed in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.informative);
    const AlertSpec alertSpec = keepReadableAlert("x.zip", c.unreadable, "b.txt", c.whole);
    EXPECT_EQ(alertSpec.message, QString::fromUtf8(c.message));
    EXPECT_EQ(alertSpec.informative, QString::fromUtf8(c.informative));
    EXPECT_EQ(alertSpec.buttons, (QStringList{"Keep", "Discard"}));
    EXPECT_EQ(alertSpec.style, AlertSpec::Style::warning);
  }
}

}  // namespace
}  // namespace tarnwell::test
