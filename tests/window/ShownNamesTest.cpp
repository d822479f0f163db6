// Names as the window shows them: a ZIP's names in code page 437 read as
// such in the list and the path bar (and a row dragged out is written under
// that name), and a name whose bytes are no UTF-8 shows each of them, so
// that two different names never look alike.
#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

#include "FixtureMakers.h"
#include "WindowTestSupport.h"
#include "model/Job.h"
#include "model/NativeNames.h"
#include "window/Alert.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveWindowController.h"
#include "window/PathBar.h"

namespace tarnwell::test {
namespace {

// Asks the model for its display text, the same text the view draws, so the tests see what the
// user sees and not the entry's stored path.
QStringList shownRows(ArchiveWindowController* c) {
  QStringList names;
  ArchiveTableModel* model = c->model();
  for (int row = 0; row < model->rowCount(); ++row)
    names << model->data(model->index(row, ArchiveTableModel::nameColumn), Qt::DisplayRole).toString();
  return names;
}

// Titles run from the archive's own button at 0 down to the folder being shown.
QStringList pathTitles(ArchiveWindowController* c) {
  QStringList titles;
  for (int i = 0; i < c->pathBar()->count(); ++i) titles << c->pathBar()->button(i)->text();
  return titles;
}

// Builds archives whose names are raw bytes, which the usual helper with its QString names could
// not promise to keep.
class ShownNames : public WindowTest {
protected:
  // A ZIP made by zip of files named by `names` (bytes; "x/" a folder).
  QString zipOf(const QString& archive, const QList<QByteArray>& names) {
    // The files are laid out in a folder beside the archive and zip runs inside it, so the entries
    // get names relative to that folder.
    const QString folder = dir.file(archive + ".in");
    QDir().mkpath(folder);
    // A folder has to come before what lies in it, as "\x8e/" before "\x8e/\x81.txt", because
    // mkdir makes a single level.
    for (const QByteArray& name : names) {
      // Joined as bytes: a name that is no valid UTF-8 might not survive the way through a
      // QString.
      const QByteArray path = QFile::encodeName(folder) + '/' + name;
      if (name.endsWith('/'))
        ::mkdir(path.constData(), 0755);
      else
        writeFileAt(path, name);
    }
    runTool("/usr/bin/zip", {"-q", "-r", dir.file(archive), "."}, folder);
    return dir.file(archive);
  }
};

TEST_F(ShownNames, CodePage437NamesReadAsSuchInTheListAndThePathBar) {
  // In code page 437, 84 is ä, 81 is ü, 8e is Ä, 80 is Ç and 82 is é, so "\x84\x81.txt" has to
  // read "äü.txt".
  const QString zip =
      zipOf("dos.zip", {"\x84\x81.txt", "\x80\x81\x82.txt", "\x83\x85\x86.txt", "\x8e/", "\x8e/\x81.txt"});
  ArchiveWindowController* c = openAndWait(zip);
  ASSERT_NE(c, nullptr);
  // The folder leads, and the files follow in the order of their bytes, 80, 83 and 84.
  EXPECT_EQ(shownRows(c), (QStringList{"Ä", "Çüé.txt", "âàå.txt", "äü.txt"}));
  shoot(c->window(), "names-code-page-437");
  // The window is addressed by the entry's native name, decoded from its bytes; the reading in
  // code page 437 is for display.
  c->showFolder(NativeNames::decode(QByteArray("\x8e")), true);
  EXPECT_EQ(shownRows(c), QStringList{"ü.txt"});
  // value(1) gives an empty string when the button is missing, so a short path bar fails the check
  // and does not crash.
  EXPECT_EQ(pathTitles(c).value(1), "Ä");
}

TEST_F(ShownNames, ARowDraggedOutIsWrittenUnderTheNameItShows) {
  const QString zip = zipOf("dragged.zip", {"Caf\x82.txt", "\x8e/", "\x8e/\x81.txt"});
  ArchiveWindowController* c = openAndWait(zip);
  ASSERT_NE(c, nullptr);
  // Takes native entry names and returns the paths of the copies in the same order, so copies[0]
  // is the file and copies[1] the folder.
  const QStringList copies = c->writeDragOut(
      {NativeNames::decode(QByteArray("Caf\x82.txt")), NativeNames::decode(QByteArray("\x8e"))});
  ASSERT_EQ(copies.size(), 2);
  EXPECT_EQ(QFileInfo(copies[0]).fileName(), QString::fromUtf8("Café.txt"));
  // zipOf() writes each file's own name into it as content, so the bytes prove which entry the
  // renamed copy came from.
  EXPECT_EQ(readFile(copies[0]), QByteArray("Caf\x82.txt"));
  EXPECT_EQ(QFileInfo(copies[1]).fileName(), QString::fromUtf8("Ä"));
  // The names inside a dragged folder have to be converted too, not just the name of the folder
  // itself.
  EXPECT_EQ(readFile(copies[1] + QString::fromUtf8("/ü.txt")), QByteArray("\x8e/\x81.txt"));
}

// The watcher's questions about an opened copy name it as the list does.
TEST_F(ShownNames, TheQuestionsAboutAChangedCopyNameItAsTheListShowsIt) {
  const QString zip = zipOf("edited.zip", {"Caf\x82.txt", "\x8e/", "\x8e/\x81.txt"});
  ArchiveWindowController* c = openAndWait(zip);
  ASSERT_NE(c, nullptr);
  // Turned off so that the checks come from the calls below and no tick in between uses up a
  // scripted answer.
  c->setWatching(false);
  c->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(c->window(), 30000));
  ArchiveSession& s = *c->sessions()[0];
  Job job;
  const QString cafe = NativeNames::decode(QByteArray("Caf\x82.txt"));
  const QString inner = NativeNames::decode(QByteArray("\x8e/\x81.txt"));
  for (const QString& path : {cafe, inner}) {
    const QString copy = s.openEntry(*s.index()->entry(path), job);
    writeFile(copy, "edited");
    // Set by hand after the write, so the copy's time does not depend on how soon the edit
    // followed the opening.
    utimbuf stamp{1800000000, 1800000000};
    ::utime(QFile::encodeName(copy).constData(), &stamp);
  }
  alerts.answer(1);  // Not Now
  c->checkForChangedFiles();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, QString::fromUtf8("“Café.txt” was changed."));
  alerts.answer(1);  // Not Now
  // One check asks about one copy. The answer "Not Now" settles the first, so this second check
  // moves on to the file in the folder.
  c->checkForChangedFiles();
  ASSERT_EQ(alerts.shown.size(), 2);
  EXPECT_EQ(alerts.shown[1].message, QString::fromUtf8("“ü.txt” was changed."));
  {
    // A real dialog made from the recorded alert, for the picture. The block ends its life before
    // the window is closed.
    Alert shown(alerts.shown[0], c->window());
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown, 30000));
    shoot(&shown, "names-code-page-437-question");
  }

  // Cancel keeps the window open, which is what lets the test close it a second time with another
  // answer.
  alerts.answer(2);  // Cancel
  c->window()->close();
  ASSERT_EQ(alerts.shown.size(), 3);
  // "Not Now" put off the questions but did not drop the edits, so both copies are counted here.
  EXPECT_EQ(alerts.shown[2].message, "2 opened files were changed but not put back.");
  EXPECT_TRUE(alerts.shown[2].informative.startsWith(QString::fromUtf8("• Café.txt\n• ü.txt\n")))
      << alerts.shown[2].informative.toStdString();
  alerts.answer(1);  // Close Without Updating
  c->window()->close();
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
}

// Deleted since its copy was opened, the entry is offered back under the
// name the list showed.
TEST_F(ShownNames, ADeletedEntrysCopyIsOfferedBackUnderTheNameTheListShowed) {
  const QString zip = zipOf("deleted.zip", {"Caf\x82.txt", "other.txt"});
  ArchiveWindowController* c = openAndWait(zip);
  ASSERT_NE(c, nullptr);
  c->setWatching(false);
  c->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(c->window(), 30000));
  ArchiveSession& s = *c->sessions()[0];
  Job job;
  const QString cafe = NativeNames::decode(QByteArray("Caf\x82.txt"));
  // Opened before the deletion, because afterwards the index has no such entry to open.
  const QString copy = s.openEntry(*s.index()->entry(cafe), job);
  c->runEdit("Deleting", {EditOp::remove({cafe})});
  // The deletion has to be finished before the check, or the copy would still have its entry and
  // the question would be the usual one.
  ASSERT_TRUE(waitIdle(c));
  writeFile(copy, "edited");
  utimbuf stamp{1800000000, 1800000000};
  ::utime(QFile::encodeName(copy).constData(), &stamp);
  alerts.answer(1);  // Not Now
  c->checkForChangedFiles();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, QString::fromUtf8("“Café.txt” was changed."));
  EXPECT_TRUE(alerts.shown[0].informative.endsWith(QString::fromUtf8("Add it back as “Café.txt”?")))
      << alerts.shown[0].informative.toStdString();
  alerts.shown.clear();
  alerts.answer(1);  // Close Without Updating
  c->window()->close();
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
}

TEST_F(ShownNames, BytesThatAreNoUtf8ShowOneByOne) {
  // Flagged as UTF-8, which they are not: nothing reads them as code page
  // 437, and each byte shows.
  QByteArray bytes = readFile(zipOf("flagged.zip", {"\x84\x81.txt", "\x94\x99.txt"}));
  // Walks the central directory records by their signature. Stepping on by 4 passes the signature
  // just found, so the search does not stop at it again.
  for (qsizetype p = 0; (p = bytes.indexOf(QByteArray("PK\x01\x02", 4), p)) >= 0; p += 4) {
    // The flags lie 8 bytes into a central record, and 0x0800 is the bit that declares the name to
    // be UTF-8. The other flags are kept.
    qToLittleEndian<quint16>(qFromLittleEndian<quint16>(bytes.constData() + p + 8) | 0x0800,
                             bytes.data() + p + 8);
    // A central record holds the place of its local header at offset 42. The local flags, 6 bytes
    // into that header, get the same bit so that both agree.
    const qsizetype local = qFromLittleEndian<quint32>(bytes.constData() + p + 42);
    qToLittleEndian<quint16>(qFromLittleEndian<quint16>(bytes.constData() + local + 6) | 0x0800,
                             bytes.data() + local + 6);
  }
  writeFile(dir.file("flagged.zip"), bytes);
  ArchiveWindowController* c = openAndWait(dir.file("flagged.zip"));
  ASSERT_NE(c, nullptr);
  QStringList rows = shownRows(c);
  // Sorted here, because this test is about the texts and not about the order of the rows.
  rows.sort();
  // Each bad byte becomes four visible characters, a backslash, x and two hex digits. With one
  // replacement sign for all of them, these two names would look the same.
  EXPECT_EQ(rows, (QStringList{"\\x84\\x81.txt", "\\x94\\x99.txt"}));
  shoot(c->window(), "names-bytes");
}

}  // namespace
}  // namespace tarnwell::test
