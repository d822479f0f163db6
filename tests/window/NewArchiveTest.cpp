// The new-archive question: the model's offers and options, the view's rows,
// the checks before the dialog closes (passwords, a tool, the final name,
// places that cannot be used, replacing a file) and what it remembers.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "WindowTestSupport.h"
#include "engines/Engine.h"
#include "model/Prefs.h"
#include "window/NewArchiveDialog.h"
#include "window/NewArchiveModel.h"
#include "window/NewArchiveView.h"

namespace tarnwell::test {
namespace {

using F = ArchiveFormat;

// The answerer plays the user: it gets each dialog, changes the choices and answers true to
// confirm or false to cancel. It is set on the class and not on one dialog, so TearDown clears it;
// otherwise it would outlive the local variables it refers to and answer for the next test.
class NewArchive : public WindowTest {
protected:
  void TearDown() override {
    NewArchiveDialog::setAnswerer({});
    WindowTest::TearDown();
  }
};

QStringList ids(const std::vector<ArchiveFormat>& formats) {
  QStringList list;
  for (ArchiveFormat f : formats) list << f.rawValue();
  return list;
}

// The registry without the engines that make `format`.
Engines::EngineList withoutWritersOf(ArchiveFormat format) {
  Engines::EngineList list;
  // An engine that makes the format is left out whole, so other formats it makes lose that writer
  // too.
  for (Engine* e : Engines::all())
    if (!e->canWrite(format)) list.push_back(e);
  return list;
}

TEST_F(NewArchive, OneFileFormatsAreOfferedOnlyForOneFile) {
  // The stored default is a one-file format, so the two models show both outcomes: it is passed
  // over for several sources and used for a single one.
  Prefs::shared().setDefaultFormat(F::xz);
  NewArchiveModel several(false);
  EXPECT_EQ(ids(several.offeredFormats()),
            (QStringList{"zip", "7z", "rar", "tar", "tgz", "tbz2", "txz", "cpio"}));
  EXPECT_EQ(several.format(), F::zip);  // a stored one-file default opens as ZIP
  NewArchiveModel one(true);
  EXPECT_EQ(ids(one.offeredFormats()),
            (QStringList{"zip", "7z", "rar", "tar", "tgz", "tbz2", "txz", "gz", "bz2", "xz", "cpio"}));
  EXPECT_EQ(one.format(), F::xz);

  struct Case {
    QStringList sources;
    std::optional<bool> singleFile;
    bool offered;
  };
  writeFile(dir.file("report.pdf"), "%PDF");
  writeFile(dir.file("b.txt"), "b");
  QDir().mkpath(dir.file("folder"));
  // A missing path still counts as one file, since it is no folder, while an empty list does not.
  // A value given for singleFile overrides what the sources say, as the last row shows with a
  // folder.
  const QList<Case> cases = {
      {{dir.file("report.pdf")}, std::nullopt, true},
      {{dir.file("missing.txt")}, std::nullopt, true},
      {{dir.file("folder")}, std::nullopt, false},
      {{dir.file("report.pdf"), dir.file("b.txt")}, std::nullopt, false},
      {{}, std::nullopt, false},
      {{dir.file("folder")}, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sources.join(", ").toStdString());
    bool offered = false;
    // Answering false cancels, so askNewArchive returns nothing and the model has to be read while
    // the answerer runs.
    NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
      offered = d.model().singleFileOK();
      return false;
    });
    EXPECT_FALSE(askNewArchive(k.sources, "Compress", "Compress", std::nullopt, std::nullopt, k.singleFile));
    EXPECT_EQ(offered, k.offered);
  }
}

TEST_F(NewArchive, TheNameFollowsTheFormat) {
  struct Case {
    QString name;
    ArchiveFormat format;
    QString result;
  };
  // The old extension is replaced, not added to, and .tar.gz counts as one: Photos.tar.gz becomes
  // Photos.zip. Only the last extension goes, so report.pdf.zip keeps .pdf. A leading dot is part
  // of the name, as in .env.zip, unless nothing but an archive extension is left; then the name is
  // Archive.
  const QList<Case> cases = {
      {"Photos.zip", F::sevenZip, "Photos.7z"},
      {"Photos.7z", F::tgz, "Photos.tar.gz"},
      {"Photos.tar.gz", F::zip, "Photos.zip"},
      {"Photos", F::zip, "Photos.zip"},
      {"", F::zip, "Archive.zip"},
      {".zip", F::tar, "Archive.tar"},
      {"report.pdf.zip", F::sevenZip, "report.pdf.7z"},
      {"notes.txt", F::zip, "notes.zip"},
      {".env", F::zip, ".env.zip"},
      {"Big.TAR.BZ2", F::txz, "Big.tar.xz"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name.toStdString());
    EXPECT_EQ(NewArchiveModel::nameForFormat(k.name, k.format), k.result);
  }

  // In the dialog: picking a format rewrites the name.
  NewArchiveModel model(false);
  NewArchiveDialog dialog(model, "New Archive", "Create");
  dialog.setFileName("Photos.zip");
  QComboBox* box = dialog.view()->formatBox();
  box->setCurrentIndex(box->findData(int(F::sevenZip)));
  // QComboBox sends activated only for a choice made by the user and not from setCurrentIndex, so
  // the test sends it itself.
  emit box->activated(box->currentIndex());
  EXPECT_EQ(model.format(), F::sevenZip);
  EXPECT_EQ(dialog.fileName(), "Photos.7z");
  // A change made in the model, without the box, must rewrite the name too.
  model.setFormat(F::tgz);
  EXPECT_EQ(dialog.fileName(), "Photos.tar.gz");
  // Chosen with the keys, by typing its first letter too.
  dialog.setFileName("x.zip");
  model.setFormat(F::zip);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_R);
  EXPECT_EQ(model.format(), F::rar);
  EXPECT_EQ(dialog.fileName(), "x.rar");
  // Up goes to the entry before RAR in the list, which is 7z.
  QTest::keyClick(box, Qt::Key_Up);
  EXPECT_EQ(model.format(), F::sevenZip);
  EXPECT_EQ(dialog.fileName(), "x.7z");
}

TEST_F(NewArchive, TheOptionsCarryWhatAppliesToTheFormat) {
  struct Case {
    const char* name;
    ArchiveFormat format;
    bool usePassword;
    QString password;
    bool split;
    int splitMB;
    std::optional<QString> expectPassword;
    int expectSplit;
  };
  // In the options a splitMB of 0 means no splitting, so a split that is switched on with 0 is
  // raised to 1. The TAR row sets a password that the format cannot use, and it must not reach the
  // options.
  const Case cases[] = {
      {"a ZIP password", F::zip, true, "secret", false, 50, QString("secret"), 0},
      {"TAR takes none", F::tar, true, "secret", false, 50, std::nullopt, 0},
      {"password off", F::sevenZip, false, "secret", false, 50, std::nullopt, 0},
      {"split of 0 MB is 1 MB", F::zip, false, "", true, 0, std::nullopt, 1},
      {"split off", F::zip, false, "", false, 700, std::nullopt, 0},
      {"split of 250 MB", F::sevenZip, false, "", true, 250, std::nullopt, 250},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NewArchiveModel m(false);
    m.setFormat(k.format);
    m.setUsePassword(k.usePassword);
    m.setPassword(k.password);
    m.setConfirm(k.password);
    m.setSplit(k.split);
    m.setSplitMB(k.splitMB);
    // The model takes a fractional level; 3.4 comes out as the whole level 3.
    m.setLevel(3.4);
    m.setZipEncryption(Prefs::ZipEncryption::zipCrypto);
    m.setLeaveOutJunk(false);
    const CreateOptions o = m.toOptions();
    EXPECT_EQ(o.password, k.expectPassword);
    EXPECT_EQ(o.splitMB, k.expectSplit);
    EXPECT_EQ(o.level, 3);
    EXPECT_EQ(o.zipEncryption, Prefs::ZipEncryption::zipCrypto);
    EXPECT_FALSE(o.leaveOutJunk);
    EXPECT_FALSE(m.passwordsMismatch());
  }
}

TEST_F(NewArchive, TheViewDisablesWhatDoesNotApply) {
  NewArchiveModel m(true);
  NewArchiveView view(m);
  struct Case {
    ArchiveFormat format;
    bool password;
    bool level;
    QString levelCaption;
    bool zipEncryption;
    bool names;
    bool split;
  };
  m.setLevel(2);
  // Switched on once for all rows, so that whether the password field is enabled depends on the
  // format alone.
  m.setUsePassword(true);
  // The level of 2 is set only once. TAR and CPIO replace its caption, and the "fast" in the gz
  // row after them shows that the level itself was kept.
  const Case cases[] = {
      {F::zip, true, true, "fast", true, false, true},
      {F::sevenZip, true, true, "fast", false, true, true},
      {F::tar, false, false, "(not compressed)", false, false, true},
      {F::cpio, false, false, "(not compressed)", false, false, true},
      {F::gz, false, true, "fast", false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format.rawValue().toStdString());
    m.setFormat(k.format);
    EXPECT_EQ(view.passwordToggle()->isEnabled(), k.password);
    EXPECT_EQ(view.passwordField()->isEnabled(), k.password);
    EXPECT_EQ(view.levelSlider()->isEnabled(), k.level);
    EXPECT_EQ(view.levelCaption()->text(), k.levelCaption);
    EXPECT_EQ(view.zipEncryptionBox()->isEnabled(), k.zipEncryption);
    EXPECT_EQ(view.encryptNamesToggle()->isEnabled(), k.names);
    EXPECT_EQ(view.splitToggle()->isEnabled(), k.split);
  }
  m.setFormat(F::zip);
  // The confirmation is filled in first and the password second, then the confirmation is
  // corrected, so the comparison must run on a change in either field.
  view.confirmField()->setText("ab");
  view.passwordField()->setText("abc");
  EXPECT_EQ(view.mismatchCaption()->text(), "does not match");
  view.confirmField()->setText("abc");
  EXPECT_EQ(view.mismatchCaption()->text(), "");
  EXPECT_FALSE(view.splitSize()->isEnabled());
  view.splitToggle()->setChecked(true);
  EXPECT_TRUE(view.splitSize()->isEnabled());
  EXPECT_TRUE(m.split());
  m.setLevel(0);
  EXPECT_EQ(view.levelCaption()->text(), "none (store)");
  m.setLevel(9);
  EXPECT_EQ(view.levelCaption()->text(), "smallest");
  // Only the first five characters are compared, which leaves the rest of the caption free.
  EXPECT_EQ(view.formatCaption()->text().left(5), "with ");
  shoot(&view, "new-archive-options");
}

TEST_F(NewArchive, AWriterThatCannotEncryptIsWarnedAboutAndAMissingOneRefused) {
  // Picks a writer for 7z that cannot encrypt. The choice alone gives no warning; that comes only
  // when a password is switched on.
  Prefs::shared().setWriters({{"7z", "libarchive"}});
  NewArchiveModel m(false);
  m.setFormat(F::sevenZip);
  EXPECT_FALSE(m.passwordWarning());
  m.setUsePassword(true);
  ASSERT_TRUE(m.passwordWarning());
  EXPECT_EQ(*m.passwordWarning(),
            "libarchive (API) cannot add passwords to 7z. Choose another tool in Settings ▸ Tools.");

  // The model is given its engines here, so the result does not depend on whether this computer
  // has a tool for RAR. The format stays in the list, marked as needing a tool, and can still be
  // chosen.
  NewArchiveModel none(false, withoutWritersOf(F::rar));
  NewArchiveView view(none);
  const int rarRow = view.formatBox()->findData(int(F::rar));
  EXPECT_EQ(view.formatBox()->itemText(rarRow), "RAR — needs a tool");
  none.setFormat(F::rar);
  EXPECT_EQ(view.formatCaption()->text(), "No tool here makes this. See Settings ▸ Tools.");
  NewArchiveDialog dialog(none, "New Archive", "Create");
  dialog.setFolder(dir.path());
  dialog.setFileName("x.rar");
  // A false answer means that the choices did not pass and the dialog has to stay open; the reason
  // is in the alert.
  EXPECT_FALSE(newArchive::confirm(dialog, {}, {}));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "No tool on this computer can make RAR archives.");
  EXPECT_EQ(alerts.shown[0].informative, "Settings ▸ Tools shows where to get one.");
}

TEST_F(NewArchive, TheFinalNameGetsTheFormatsExtension) {
  struct Case {
    QString typed;
    ArchiveFormat format;
    QString result;
  };
  // Unlike nameForFormat, this only adds to what was typed: x.zip as 7z becomes x.zip.7z. Nothing
  // is added when the name already ends in an extension of the format, whatever its case, and .tgz
  // will do for .tar.gz. A .tar alone will not, so x.tar becomes x.tar.tar.gz.
  const QList<Case> cases = {
      {"/d/x", F::zip, "/d/x.zip"},
      {"/d/x.zip", F::zip, "/d/x.zip"},
      {"/d/X.ZIP", F::zip, "/d/X.ZIP"},
      {"/d/x.zip", F::sevenZip, "/d/x.zip.7z"},
      {"/d/x.tgz", F::tgz, "/d/x.tgz"},
      {"/d/x.tar", F::tgz, "/d/x.tar.tar.gz"},
      {"/d/notes.txt", F::gz, "/d/notes.txt.gz"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed.toStdString());
    EXPECT_EQ(newArchive::finalTarget(k.typed, k.format), k.result);
  }
}

TEST_F(NewArchive, PlacesThatCannotHoldTheArchiveAreNamed) {
  writeFile(dir.file("src/a.txt"), "a");
  writeFile(dir.file("one.txt"), "1");
  QDir().mkpath(dir.file("taken.zip"));
  struct Case {
    const char* name;
    QString target;
    QStringList sources;
    QString reason;
  };
  // The folder "deeper" is never made, so the path with ".." has to be resolved by its text before
  // the test for being inside src can work. An empty reason stands for a place that is accepted,
  // such as one beside the sources.
  const QList<Case> cases = {
      {"a folder of that name", dir.file("taken.zip"), {}, "A folder named “taken.zip” is already there."},
      {"a folder that is not there", dir.file("nowhere/x.zip"), {}, "does not exist"},
      {"inside a folder being packed",
       dir.file("src/deeper/../x.zip"),
       {dir.file("src")},
       "“x.zip” would be inside “src”, which is being packed into it."},
      {"one of the items",
       dir.file("one.txt"),
       {dir.file("one.txt")},
       "“one.txt” is one of the items being packed."},
      {"beside the items", dir.file("x.zip"), {dir.file("src"), dir.file("one.txt")}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::optional<QString> problem = newArchive::targetProblem(k.target, k.sources);
    if (k.reason.isEmpty()) {
      EXPECT_FALSE(problem);
    } else {
      ASSERT_TRUE(problem);
      EXPECT_TRUE(problem->contains(k.reason)) << problem->toStdString();
    }
  }
}

TEST_F(NewArchive, TheDialogAsksAboutTheFinalNameAndStaysOpenUntilTheChoicesPass) {
  writeFile(dir.file("src/report.pdf"), "%PDF");
  writeFile(dir.file("src/report.pdf.zip"), "older");
  Prefs::shared().setLevel(6);
  QStringList rounds;
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    NewArchiveModel& m = d.model();
    // Each branch adds one line to rounds before it returns, so the size counts the rounds: a
    // refusal brings the next call to the next case. The answer to the alert is given before
    // returning true, because the checks that raise the alert run after that.
    switch (rounds.size()) {
      case 0:  // as suggested; the file there is not replaced (Cancel)
        // The suggestion is the source's full name plus the format's extension, in the source's
        // own folder, and that file was written above.
        rounds << d.fileName() + " in " + d.folder();
        alerts.answer(1);
        return true;
      case 1:  // passwords that differ
        rounds << "passwords";
        m.setUsePassword(true);
        m.setPassword("one");
        m.setConfirm("two");
        // The name is still that of the existing file, yet the only alert in this round is about
        // the passwords, so they are checked before the question about replacing.
        alerts.answer(0);
        return true;
      default:  // then a TAR at level 2, replacing nothing
        rounds << "tar";
        m.setUsePassword(false);
        m.setFormat(F::tar);
        m.setLevel(2);
        // The name is set after the format, since changing the format rewrites it. It is typed
        // without an extension and comes back as report.tar.
        d.setFileName("report");
        return true;
    }
  });
  const std::optional<NewArchiveChoice> choice =
      askNewArchive({dir.file("src/report.pdf")}, "Compress “report.pdf”", "Compress", std::nullopt,
                    std::nullopt, std::nullopt);
  ASSERT_TRUE(choice);
  EXPECT_EQ(rounds, (QStringList{"report.pdf.zip in " + dir.file("src"), "passwords", "tar"}));
  EXPECT_EQ(alerts.messages(),
            (QStringList{"“report.pdf.zip” already exists. Replace it?", "The two passwords do not match."}));
  EXPECT_EQ(choice->url, dir.file("src/report.tar"));
  EXPECT_EQ(choice->format, F::tar);
  EXPECT_EQ(choice->options.password, std::nullopt);
  EXPECT_EQ(Prefs::shared().defaultFormat(), F::tar);
  EXPECT_EQ(Prefs::shared().level(), 2);  // remembered, though TAR does not compress
  // The refused replacement must leave the older archive as it was.
  EXPECT_EQ(readFile(dir.file("src/report.pdf.zip")), "older");
}

TEST_F(NewArchive, ATargetInsideASourceFolderIsRefusedAndCancelRemembersNothing) {
  writeFile(dir.file("photos/a.jpg"), "a");
  Prefs::shared().setDefaultFormat(F::zip);
  int rounds = 0;
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    // The first round is refused and the dialog asks again; the second is cancelled, which ends
    // the question without a choice.
    if (++rounds > 1) return false;
    d.model().setFormat(F::sevenZip);
    d.setFolder(dir.file("photos"));
    alerts.answer(0);
    return true;
  });
  EXPECT_FALSE(
      askNewArchive({dir.file("photos")}, "Compress", "Compress", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Choose another name or place.");
  EXPECT_EQ(alerts.shown[0].informative,
            "“photos.7z” would be inside “photos”, which is being packed into it.");
  // 7z was picked in the first round, but the default is stored only when the choices pass, so it
  // is still ZIP.
  EXPECT_EQ(Prefs::shared().defaultFormat(), F::zip);
}

TEST_F(NewArchive, TheDialogOnScreen) {
  writeFile(dir.file("Holiday/a.jpg"), "a");
  NewArchiveModel model(false);
  NewArchiveDialog dialog(model, "Compress “Holiday”", "Compress");
  dialog.setFileName("Holiday.zip");
  dialog.setFolder(dir.path());
  model.setUsePassword(true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
  // Only the base name is selected, so typing replaces it and keeps .zip.
  EXPECT_EQ(dialog.nameField()->selectedText(), "Holiday");
  EXPECT_TRUE(dialog.confirmButton()->isDefault());
  dialog.nameField()->clear();
  // An empty name cannot be confirmed, so the button goes off; putting a name back is needed
  // before the checks that follow.
  EXPECT_FALSE(dialog.confirmButton()->isEnabled());
  dialog.nameField()->setText("Holiday.zip");
  // Every field, box and button within reach of Alt and a letter of its own;
  // Alt+N goes to the name.
  const QStringList keys = expectAccessKeysEverywhere(&dialog);
  EXPECT_GE(keys.size(), 11) << keys.join(" | ").toStdString();
  // The answers take their first letters.
  EXPECT_EQ(dialog.confirmButton()->text(), "&Compress");
  dialog.activateWindow();
  // Qt delivers shortcuts only in the active window, so being exposed is not enough for Alt+N.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 30000));
  // The focus is put elsewhere first, so that the check below can pass only if Alt+N moved it.
  dialog.folderField()->setFocus();
  QTest::keyClick(&dialog, Qt::Key_N, Qt::AltModifier);
  EXPECT_TRUE(dialog.nameField()->hasFocus());
  shoot(&dialog, "new-archive-dialog");
  dialog.reject();
}

}  // namespace
}  // namespace tarnwell::test
