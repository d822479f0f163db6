// The credits, About and help texts, their windows and the licence texts.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "platform/PlatformText.h"
#include "shell/AppInfo.h"
#include "shell/Credits.h"
#include "shell/CreditsWindows.h"
#include "shell/HelpMenus.h"
#include "shell/LicenseTexts.h"

namespace tarnwell::test {
namespace {

Credits::Inputs inputs(const QString& copyright = {}) {
  return {QStringLiteral("1.0"), QStringLiteral("7"), QUrl(QStringLiteral("https://tarnwell.example")),
          copyright, QApplication::font()};
}

struct Link {
  QString text;
  QString href;
};

// Walks the blocks and, inside them, the fragments, which are runs of text in one format. A link
// in a single format therefore gives one entry, while a change of format inside it would split it
// in two.
QList<Link> linksOf(const QTextDocument& document) {
  QList<Link> links;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().isAnchor())
        links << Link{fragment.text(), fragment.charFormat().anchorHref()};
    }
  return links;
}

// A text that ends with a line break gives an empty last entry.
QStringList linesOf(const QTextDocument& document) {
  return document.toPlainText().split('\n');
}

// A reader must see where a link leads, so the visible text has to be the address itself.
TEST(CreditsTexts, EveryLinkShowsItsOwnHttpsAddress) {
  const auto window = Credits::creditsText(false, inputs());
  const auto about = Credits::creditsText(true, inputs());
  // The documents are owned by the two variables above; the list merely borrows them for the loop.
  for (const QTextDocument* document : {window.get(), about.get()}) {
    const QList<Link> links = linksOf(*document);
    ASSERT_FALSE(links.isEmpty());
    for (const Link& link : links) {
      SCOPED_TRACE(link.text.toStdString());
      EXPECT_EQ(link.text, link.href);
      EXPECT_TRUE(link.href.startsWith(QLatin1String("https://")));
    }
  }
  // Every address of the lists is a link, none left as plain text.
  EXPECT_GE(linksOf(*window).size(), 26);
}

TEST(CreditsTexts, TheAboutFormHoldsTaglineWebsiteAndBetaNoteOnlyCentred) {
  const auto about = Credits::creditsText(true, inputs());
  // Compares the complete text, so an extra line or a missing empty one fails as well.
  EXPECT_EQ(
      about->toPlainText(),
      Credits::tagline() +
          QStringLiteral("\nWebsite: https://tarnwell.example\n\nBeta: provided as is, without warranty. "
                         "Help ▸ Credits, Licenses & Disclaimer has the details, the licenses and the "
                         "links.\n"));
  for (QTextBlock block = about->begin(); block.isValid(); block = block.next())
    EXPECT_EQ(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  const QList<Link> links = linksOf(*about);
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links.front().href, QStringLiteral("https://tarnwell.example"));
}

TEST(CreditsTexts, TheWindowFormStartsWithTheVersionAndEndsWithOtherNamesOrTheCopyright) {
  const auto plain = Credits::creditsText(false, inputs());
  const QStringList lines = linesOf(*plain);
  // value() gives an empty string for a line that is not there, so a short text fails the check
  // instead of stopping the program.
  EXPECT_EQ(lines.value(0), QStringLiteral("1.0 (build 7)"));
  EXPECT_EQ(lines.value(1), Credits::tagline());
  const QString otherNames = platformText::creditsOtherNames().body;
  EXPECT_TRUE(plain->toPlainText().endsWith(otherNames + '\n'));
  const auto signed_ = Credits::creditsText(false, inputs(QStringLiteral("© 2025 Orbelin Works")));
  EXPECT_TRUE(signed_->toPlainText().endsWith(otherNames + QStringLiteral("\n\n© 2025 Orbelin Works\n")));
  // The headings, in order, each on a line of its own after an empty line.
  QStringList headings;
  for (const QString& heading :
       {QStringLiteral("Beta"), platformText::creditsAffiliation().heading,
        platformText::creditsFrameworks().heading, QStringLiteral("Open source"),
        platformText::creditsSevenZip().heading, platformText::creditsOptionalTools().heading,
        platformText::creditsOtherNames().heading}) {
    // Matches a whole line, so a sentence that begins with "Beta" is not mistaken for the heading.
    const qsizetype at = lines.indexOf(heading);
    // Rules out both -1, not found, and 0, as the next check reads the line before.
    ASSERT_GT(at, 0) << heading.toStdString();
    EXPECT_EQ(lines.at(at - 1), QString());
    headings << heading;
  }
  // Compares neighbours in the expected order, which is enough to prove the order of the whole
  // list.
  for (qsizetype i = 1; i < headings.size(); ++i)
    EXPECT_LT(lines.indexOf(headings[i - 1]), lines.indexOf(headings[i]));
}

// Goes through the credits, the About text and the help line by line, so that a failure shows the
// offending line.
TEST(CreditsTexts, NoWordsOfAnotherPlatformOutsideTheLinesThatNameIt) {
  const auto credits = Credits::creditsText(false, inputs());
  const auto about = Credits::creditsText(true, inputs());
  const auto help = Credits::helpText(HelpMenus::standard(QStringLiteral("Tarnwell")), inputs());
  // Lines that must name macOS to say what is not here.
  const QStringList allowed = {platformText::creditsAffiliation().body};
  for (const QTextDocument* document : {credits.get(), about.get(), help.get()}) {
    // The allowed text is compared with a complete line, so a forbidden word is accepted there and
    // nowhere else.
    for (const QString& line : linesOf(*document)) {
      if (allowed.contains(line)) continue;
      SCOPED_TRACE(line.toStdString());
      for (const char* word : {"⌘", "⇧", "⌥", "⌫", "this Mac", "Homebrew", "brew install", "included",
                               "System Settings", "Quick Actions", "drag it to the Trash", "Apple silicon"})
        EXPECT_FALSE(line.contains(QString::fromUtf8(word))) << word;
      // TarnwellFinder is our own program's name.
      EXPECT_FALSE(QString(line).remove(QStringLiteral("TarnwellFinder")).contains(QStringLiteral("Finder")));
    }
  }
}

// The credits name versions as fixed text, while the packages change with the system. This test
// fails when the two drift apart.
TEST(CreditsTexts, TheCreditedVersionsAreThoseOfTheSystemsPackages) {
  if (!QFile::exists(QStringLiteral("/usr/bin/dpkg-query"))) GTEST_SKIP() << "no dpkg-query on this system";
  const QString text = Credits::creditsText(false, inputs())->toPlainText();
  for (const auto& [package, version] : platformText::creditedPackageVersions()) {
    SCOPED_TRACE(package.toStdString());
    QProcess dpkg;
    // The format prints the bare version, with no package name to cut off.
    dpkg.start(QStringLiteral("/usr/bin/dpkg-query"), {"-W", "-f=${Version}", package});
    ASSERT_TRUE(dpkg.waitForFinished(30000));
    if (dpkg.exitCode() != 0) {
      // Records the failure and goes on, so that one run names each missing package.
      ADD_FAILURE() << "not installed: scripts/install-deps installs it";
      continue;
    }
    // The upstream version: after an epoch, or after Debian's "really".
    QString upstream = QString::fromUtf8(dpkg.readAllStandardOutput());
    // "1:2.3-1" becomes "2.3-1", and "5.0+really4.8-1" becomes "4.8-1". The six skipped characters
    // are the word "really". It is looked for first, since cutting after it drops an epoch in
    // front as well.
    if (const qsizetype really = upstream.lastIndexOf(QLatin1String("really")); really >= 0)
      upstream = upstream.mid(really + 6);
    else if (const qsizetype colon = upstream.indexOf(':'); colon >= 0)
      upstream = upstream.mid(colon + 1);
    // The digit check keeps a credited 2.1 from matching 2.10, while 2.1-3 and 2.1.4 still fit.
    EXPECT_TRUE(upstream.startsWith(version) && !upstream.mid(version.size(), 1).front().isDigit())
        << upstream.toStdString() << " is not " << version.toStdString();
    EXPECT_TRUE(text.contains(version));
  }
}

// What Help says about dragging out and the file-manager menu is what this build does, in the
// words Settings uses.
TEST(HelpTexts, DraggingOutAndTheFileManagerMenuAreAsThisBuildHasThem) {
  const auto help = Credits::helpText(HelpMenus::standard(QStringLiteral("Tarnwell")), inputs());
  // Runs of spaces and line breaks become single spaces, so a phrase is found even where the help
  // text breaks the line. The menu text is treated the same way before it is searched for.
  const QString text = help->toPlainText().simplified();
  EXPECT_TRUE(text.contains(platformText::fileManagerMenuItems().simplified()));
  // Dragging out goes through copies in the work folder, so the help must not promise a direct
  // drop.
  EXPECT_FALSE(text.contains(QStringLiteral("straight to where you drop")));
  EXPECT_TRUE(text.contains(QStringLiteral("gets copies, which Tarnwell unpacks into its work folder")));
}

TEST(HelpTexts, TheSectionsAndTheKeysComeFromTheMenus) {
  const auto help = Credits::helpText(HelpMenus::standard(QStringLiteral("Tarnwell")), inputs());
  const QStringList lines = linesOf(*help);
  EXPECT_EQ(lines.value(0), QStringLiteral("1.0 (build 7)"));
  EXPECT_EQ(lines.value(1), Credits::tagline());
  const QStringList headings = {"The window",
                                "Dragging out",
                                "Dragging in",
                                "Opening files",
                                "Do archives have to be unpacked to see inside?",
                                "Making archives",
                                "Save As / Recompress",
                                "Passwords",
                                "Split archives",
                                "RAR (rar and unrar)",
                                "Tools",
                                "Hidden files",
                                "File manager right-click menu",
                                "File manager",
                                "Keyboard",
                                "Updates",
                                "Removing Tarnwell"};
  qsizetype last = 0;
  for (const QString& heading : headings) {
    const qsizetype at = lines.indexOf(heading, last);
    ASSERT_GT(at, last) << heading.toStdString();
    EXPECT_EQ(lines.at(at - 1), QString());
    last = at;
  }
  // The shortcuts stand in one line directly below the heading, in a fixed order.
  const qsizetype keyboard = lines.indexOf(QStringLiteral("Keyboard"));
  EXPECT_EQ(
      lines.value(keyboard + 1),
      QStringLiteral("Return or Ctrl+Down open · Ctrl+Up up · Ctrl+[ back · Delete delete from archive · F2 "
                     "rename · Ctrl+E extract selected · Ctrl+Shift+E extract all · Ctrl+T test · "
                     "Ctrl+Shift+S save as / recompress · Ctrl+Shift+J join split parts · Ctrl+Shift+. show "
                     "hidden files · Ctrl+Shift+A add files · Ctrl+Shift+N new folder · Ctrl+N new archive "
                     "· Ctrl+K compress files · Ctrl+O open · Ctrl+R reload"));
  const QString text = help->toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("File ▸ New Archive… (Ctrl+N) makes an empty archive window")));
  EXPECT_TRUE(text.contains(QStringLiteral("Tarnwell ▸ Uninstall Tarnwell… removes")));
  EXPECT_TRUE(text.contains(QStringLiteral("Linux has no Services menu")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("from using it.\n")));

  // What the shell's menus say wins: other keys, another name, a command
  // without keys left out of the Keyboard line.
  HelpMenus menus = HelpMenus::standard(QStringLiteral("Archives"));
  // Both the section about the window and the Keyboard line must take up the new keys, which shows
  // that neither has them written in.
  menus.set(QStringLiteral("goBack"), QStringLiteral("Go ▸ Back"), QStringLiteral("Alt+Left"));
  // An empty key text means that the command has no shortcut, and it then drops out of the
  // Keyboard line.
  menus.set(QStringLiteral("reload"), QStringLiteral("View ▸ Reload"), QString());
  const QString other = Credits::helpText(menus, inputs())->toPlainText();
  EXPECT_TRUE(other.contains(QStringLiteral("Back (Alt+Left), Up (Ctrl+Up) and the path bar")));
  EXPECT_TRUE(other.contains(QStringLiteral("Alt+Left back · ")));
  // The search tells cases apart, so the menu title "Reload" with a capital would not be found by
  // it.
  EXPECT_FALSE(other.contains(QStringLiteral("reload")));
  EXPECT_TRUE(other.contains(QStringLiteral("Archives ▸ Check for Updates…")));
}

// Replaces the ways out of the windows with recorders: a clicked link lands in a list instead of a
// browser, and each request for a menu bar is noted with its window.
class CreditsWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    CreditsWindows::Hooks hooks;
    hooks.openLink = [this](const QUrl& url) { opened << url; };
    hooks.installMenuBar = [this](QMainWindow* window) { menuBars << window; };
    hooks.inputs = [] { return inputs(); };
    windows.setHooks(hooks);
  }
  // Runs before the members are destroyed. The lists that the hooks write to are declared after
  // the windows and so are destroyed before them.
  void TearDown() override { windows.reset(); }

  CreditsWindows windows;
  QList<QUrl> opened;
  QList<QMainWindow*> menuBars;
};

TEST_F(CreditsWindowsTest, ShowingTwiceBringsTheSameWindowWithTheSameText) {
  TextWindow* first = windows.showCreditsWindow();
  ASSERT_TRUE(first);
  QTextDocument* text = first->text();
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Tarnwell 1.0 (build 7) — Credits, Licenses & Disclaimer"));
  EXPECT_EQ(first->size(), QSize(660, 680));
  // Needs a text at least 200 pixels longer than the view, or the scroll bar would stop at a lower
  // value.
  first->browser()->verticalScrollBar()->setValue(200);
  // Closing must only hide the window, since the pointer is used again below.
  first->close();
  EXPECT_FALSE(first->isVisible());
  TextWindow* second = windows.showCreditsWindow();
  EXPECT_EQ(second, first);
  // The same document, not an equal one: showing again does not build the text anew, which is also
  // why the scroll position can survive.
  EXPECT_EQ(second->text(), text);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(second->browser()->verticalScrollBar()->value(), 200);
  // One entry after two showings, as the menu bar is installed when the window is made.
  EXPECT_EQ(menuBars, QList<QMainWindow*>{first});

  // Escape closes it.
  second->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(second, 30000));
  // Sent to the text view, which holds the focus in normal use, so the key has to work from inside
  // it.
  QTest::keyClick(second->browser(), Qt::Key_Escape);
  EXPECT_FALSE(second->isVisible());

  TextWindow* help = windows.showHelpWindow();
  EXPECT_NE(help, first);
  EXPECT_EQ(help->windowTitle(), QStringLiteral("Tarnwell 1.0 (build 7) — Help"));
  EXPECT_EQ(help->size(), QSize(640, 680));
  EXPECT_EQ(windows.showHelpWindow(), help);
  // Credits and help are separate windows with a menu bar each, and showing help twice adds no
  // third.
  EXPECT_EQ(menuBars.size(), 2);
}

TEST_F(CreditsWindowsTest, ALinkClickedOpensThroughTheHookAndTheTextStaysUnchanged) {
  TextWindow* window = windows.showCreditsWindow();
  // The click below depends on the laid-out text, so the window must be on the screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
  QTextBrowser* browser = window->browser();
  // The web-site link of the third line.
  QTextCursor cursor = browser->document()->find(QStringLiteral("https://tarnwell.example"));
  ASSERT_FALSE(cursor.isNull());
  // Three characters into the address, so that the point lies inside the link and not on its edge.
  cursor.setPosition(cursor.selectionStart() + 3);
  // cursorRect() gives coordinates of the viewport, which is why the click goes there and not to
  // the browser widget.
  const QPoint at = browser->cursorRect(cursor).center();
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://tarnwell.example"))});

  const QString before = browser->toPlainText();
  browser->setFocus();
  // The view is read-only: neither letters nor Backspace may change the text, but selecting and
  // copying it must still work.
  QTest::keyClicks(browser, QStringLiteral("typed"));
  QTest::keyClick(browser, Qt::Key_Backspace);
  EXPECT_EQ(browser->toPlainText(), before);
  QTest::keyClick(browser, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(browser, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), before);
}

// Compares the texts handed out with those of the installed packages byte by byte, so they can be
// neither shortened nor out of date.
TEST(LicenseTextFiles, EachIsTheSystemsOwnText) {
  struct Case {
    QString title;
    QString source;
    bool gzipped;
  };
  const QList<Case> cases = {{"7-Zip License", "/usr/share/doc/7zip/copyright", false},
                             {"7-Zip readme", "/usr/share/doc/7zip/readme.txt.gz", true},
                             {"GNU LGPL 2.1", "/usr/share/common-licenses/LGPL-2.1", false},
                             {"GNU LGPL 3", "/usr/share/common-licenses/LGPL-3", false}};
  // The program as it lies in the build folder. The texts are then expected in the build's licence
  // folder, and not beside an installed program.
  const QString program = QStringLiteral(TARNWELL_BINARY_DIR "/application/shell/tarnwell");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    if (!QFile::exists(c.source)) {
      // A failure and not a skip, since a missing source would leave the comparison undone without
      // notice.
      ADD_FAILURE() << c.source.toStdString() << " is missing; scripts/install-deps installs it";
      continue;
    }
    const std::optional<QString> file = LicenseTexts::file(c.title, program);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, QStringLiteral(TARNWELL_LICENSE_FOLDER "/") + c.title + QStringLiteral(".txt"));
    QByteArray expected;
    if (c.gzipped) {
      QProcess gzip;
      // The package holds this text compressed, while the file handed out is plain, so it is
      // unpacked before the comparison.
      gzip.start(QStringLiteral("gzip"), {"-dc", c.source});
      ASSERT_TRUE(gzip.waitForFinished(30000));
      expected = gzip.readAllStandardOutput();
    } else {
      expected = readFile(c.source);
    }
    // Two empty texts would be equal, so an unreadable source could otherwise pass.
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(readFile(*file), expected);
  }
  // What the credits say of 7-Zip's licences is what Debian's file says.
  const QByteArray copyright = readFile(QStringLiteral("/usr/share/doc/7zip/copyright"));
  EXPECT_TRUE(copyright.contains("License: LGPL-2.1+"));
  EXPECT_TRUE(
      copyright.contains("LzfseDecoder.cpp\nCopyright: 2015-2017, Apple Inc.\n           2018 Igor "
                         "Pavlov\nLicense: BSD-3-clause"));
  EXPECT_TRUE(copyright.contains("Files-Excluded: CPP/7zip/Compress/Rar*"));
  // For the other packages a short quote is enough to notice that the stated licence has changed.
  EXPECT_TRUE(readFile("/usr/share/doc/unar/copyright").contains("License: LGPL-2.1+"));
  EXPECT_TRUE(readFile("/usr/share/doc/libarchive13/copyright").contains("License: BSD-2-clause"));
  EXPECT_TRUE(readFile("/usr/share/doc/rar/copyright").contains("License: RAR-EULA"));
  EXPECT_TRUE(readFile("/usr/share/doc/unrar/copyright").contains("License: freeware"));
  EXPECT_TRUE(readFile("/usr/share/doc/libqt6core6/copyright").contains("LGPL-3"));
}

// Builds an installed layout, with the program in bin and the texts in share/tarnwell/licenses
// under the same prefix.
TEST(LicenseTextFiles, FoundBesideAnInstalledProgramAndOnlyByTitle) {
  TempDir prefix;
  writeFile(prefix.file("bin/tarnwell"), "#!/bin/sh\n");
  writeFile(prefix.file("share/tarnwell/licenses/GNU LGPL 3.txt"), "text\n");
  writeFile(prefix.file("share/tarnwell/licenses/other.txt"), "text\n");
  EXPECT_EQ(LicenseTexts::file("GNU LGPL 3", prefix.file("bin/tarnwell")),
            prefix.file("share/tarnwell/licenses/GNU LGPL 3.txt"));
  // A known title whose file is not there gives no result.
  EXPECT_FALSE(LicenseTexts::file("7-Zip readme", prefix.file("bin/tarnwell")));
  // The file exists but its title is not one of the known ones, so being in the folder is not
  // enough.
  EXPECT_FALSE(LicenseTexts::file("other", prefix.file("bin/tarnwell")));
  // With ".txt" added this path would lead to the existing other.txt, so it shows that a title is
  // not simply joined to the folder.
  EXPECT_FALSE(LicenseTexts::file("../licenses/other", prefix.file("bin/tarnwell")));
  QList<QUrl> opened;
  // An unknown title is reported by the result, and the function for opening is not called at all.
  EXPECT_FALSE(LicenseTexts::open("no such text", [&](const QUrl& url) { opened << url; }));
  EXPECT_TRUE(opened.isEmpty());
}

}  // namespace
}  // namespace tarnwell::test
