// The real alert and password prompt, answered with keys as a user would:
// buttons in their order with the first as default (Cancel in a destructive
// question), Escape as none, Return
// on an empty field as an empty password; and the password question asked
// from a job's thread.
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include "WindowTestSupport.h"
#include "model/ArchiveError.h"
#include "window/AccessKeys.h"
#include "window/Alert.h"
#include "window/ArchiveWindowController.h"
#include "window/BreakableText.h"
#include "window/CommandTexts.h"
#include "window/ErrorAlert.h"
#include "window/PasswordPrompt.h"

namespace tarnwell::test {
namespace {

// Runs `act` on the modal dialog once it is up.
void whenModal(std::function<void(QWidget*)> act) {
  // Deadline and step are shared, since the timer needs them after whenModal has returned. Call it
  // before the dialog is run: run blocks the test until there is an answer, and the dialog's own
  // event loop then fires the timer.
  auto deadline = std::make_shared<QDeadlineTimer>(30000);
  auto step = std::make_shared<std::function<void()>>();
  *step = [act, deadline, step] {
    QWidget* modal = QApplication::activeModalWidget();
    // No dialog yet: looks again in 10 ms, for up to 30 seconds, after which act is dropped
    // without being run.
    if (!modal && !deadline->hasExpired()) {
      QTimer::singleShot(10, *step);
      return;
    }
    if (modal) act(modal);
  };
  QTimer::singleShot(10, *step);
}

// Clears both answerers after the base's set-up, so that Alert::run and PasswordPrompt::run put up
// real dialogs, which whenModal can find and answer with keys.
class RealAlerts : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    Alert::setAnswerer({});
    PasswordPrompt::setAnswerer({});
  }
};

// Alert::run returns the index of the button that answered, or -1 for Escape. The same alert is
// run four times, each with its own whenModal set up in advance, as one call answers one dialog
// only.
TEST_F(RealAlerts, ButtonsKeepTheirOrderReturnPicksTheFirstEscapeNone) {
  AlertSpec alertSpec;
  alertSpec.message = "“a.txt” was changed.";
  alertSpec.buttons = {"Update Archive", "Not Now", "Don’t Ask for This File"};
  QStringList shownButtons;
  whenModal([&](QWidget* w) {
    auto* alert = qobject_cast<Alert*>(w);
    ASSERT_NE(alert, nullptr);
    for (int i = 0; i < 3; ++i) shownButtons << alert->button(i)->text();
    // Left to right in the given order.
    EXPECT_LT(alert->button(0)->x(), alert->button(1)->x());
    EXPECT_LT(alert->button(1)->x(), alert->button(2)->x());
    EXPECT_TRUE(alert->button(0)->isDefault());
    shoot(alert, "alert");
    QTest::keyClick(alert, Qt::Key_Return);
  });
  EXPECT_EQ(Alert::run(alertSpec), 0);
  // Each reached with Alt and a letter of its own.
  EXPECT_EQ(shownButtons, QStringList({"&Update Archive", "&Not Now", "&Don’t Ask for This File"}));
  whenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_N, Qt::AltModifier); });
  EXPECT_EQ(Alert::run(alertSpec), 1);

  whenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(Alert::run(alertSpec), -1);

  whenModal([](QWidget* w) { qobject_cast<Alert*>(w)->button(2)->click(); });
  EXPECT_EQ(Alert::run(alertSpec), 2);
}

// Here Cancel is the default although it stands second, so Return gives 1 and not 0. The questions
// come from commandText, and their wording is checked along with the default button.
TEST_F(RealAlerts, ReturnInAQuestionThatCannotBeUndoneAnswersCancel) {
  struct Case {
    const char* name;
    AlertSpec question;
    const char* message;
    const char* informative;
  };
  const Case cases[] = {
      {"deleting one item", commandText::deleteQuestion({"NOTICE.txt"}),
       "Delete “NOTICE.txt” from the archive?",
       "It is removed from the archive file itself. This cannot be undone."},
      {"deleting several items", commandText::deleteQuestion({"a.txt", "b.txt", "c"}),
       "Delete 3 items from the archive?",
       "They are removed from the archive file itself. This cannot be undone."},
      {"replacing items in the archive", commandText::replaceItems({"a.txt"}),
       "Replace 1 item in the archive?", "These are already there and will be replaced:\n• a.txt"},
      {"replacing a file", commandText::replaceFile("tree.zip"), "“tree.zip” already exists. Replace it?",
       "The file there is replaced once the new archive is made and checked."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const AlertSpec& question = k.question;
    EXPECT_EQ(question.message, k.message);
    EXPECT_EQ(question.informative, k.informative);
    // Both flags begin with the failing value, so the checks after the run fail if the lambda
    // never got to read the buttons.
    bool cancelIsDefault = false;
    bool deleteIsDefault = true;
    whenModal([&](QWidget* w) {
      auto* alert = qobject_cast<Alert*>(w);
      ASSERT_NE(alert, nullptr);
      deleteIsDefault = alert->button(0)->isDefault();
      cancelIsDefault = alert->button(1)->isDefault();
      QTest::keyClick(alert, Qt::Key_Return);
    });
    EXPECT_EQ(Alert::run(question), 1) << "Return deleted";
    EXPECT_TRUE(cancelIsDefault);
    EXPECT_FALSE(deleteIsDefault);
  }
}

// An empty password and no password are different answers: Return gives an optional that holds an
// empty string, Escape gives nullopt. The second argument of run is true when an earlier password
// did not work.
TEST_F(RealAlerts, PromptReturnOnEmptyIsAnEmptyPasswordAndEscapeIsNone) {
  whenModal([](QWidget* w) {
    auto* prompt = qobject_cast<PasswordPrompt*>(w);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->field()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(prompt->field()->text().isEmpty());
    expectAccessKeysEverywhere(prompt);
    shoot(prompt, "password-prompt");
    QTest::keyClick(prompt->field(), Qt::Key_Return);
  });
  const std::optional<QString> empty = PasswordPrompt::run("a.zip", false);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  whenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(PasswordPrompt::run("a.zip", true), std::nullopt);

  whenModal([](QWidget* w) {
    auto* prompt = qobject_cast<PasswordPrompt*>(w);
    // The space inside must come through, and Enter on the keypad must count as Return does.
    QTest::keyClicks(prompt->field(), "Se cret");
    QTest::keyClick(prompt->field(), Qt::Key_Enter);
  });
  EXPECT_EQ(PasswordPrompt::run("a.zip", true), QString("Se cret"));
}

// The lines a word-wrapping label shows its text in.
QStringList wrappedLines(const QLabel* label) {
  // Lays the label's text out again with the same font, width and word wrap, as QLabel does not
  // tell where its lines end. Each line keeps its trailing space, by which a test can see that a
  // break fell at a space.
  QTextLayout layout(label->text(), label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label->contentsRect().width());
    lines << label->text().mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

// Shows the prompt directly instead of through run, so that nothing has to answer it and each name
// is measured in a fresh window. Growing the name by one letter at a time moves its possible break
// points across the line's end.
TEST_F(RealAlerts, TheRetryPromptWrapsTheArchiveNameOnlyAtItsSpaces) {
  QStringList names;
  // Longer and longer names, so that one of them meets the line's end at each of its places.
  for (int n = 0; n < 24; ++n) names << QString(n, 'w') + "encrypted-pwhdr.7z";
  names << "a name with spaces in it that goes on and on.tar.gz";
  names << QString(120, 'x') + ".zip";
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    PasswordPrompt prompt(name, true);
    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt, 30000));
    const auto* message = prompt.findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    QString shown = message->text();
    // U+2060 is the word joiner, an invisible character that forbids a break; it is taken out so
    // that the text can be compared with the name.
    shown.remove(QChar(0x2060));
    // A run of the name too wide for a line loses its middle, never its ends.
    const bool shortened = !shown.contains(name);
    // Only the two extremes are fixed: 124 characters without a space must be shortened, and the
    // name with spaces must not. The names in between may go either way, as that depends on the
    // font's widths.
    if (name.size() > 100) {
      EXPECT_TRUE(shortened);
    }
    if (name.contains(' ')) {
      EXPECT_FALSE(shortened);
    }
    if (shortened) {
      EXPECT_TRUE(shown.startsWith("That password did not work for “" + name.left(3)));
      EXPECT_TRUE(shown.endsWith(name.right(5) + "”."));
      EXPECT_TRUE(shown.contains("…"));
    } else {
      EXPECT_EQ(shown, "That password did not work for “" + name + "”.");
    }
    const QStringList lines = wrappedLines(message);
    // Each line but the last must end in a space, which shows that no break fell inside the name.
    for (int i = 1; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i - 1].endsWith(' ')) << "line " << i << ": " << lines[i - 1].toStdString();
    for (const QString& line : lines)
      EXPECT_LE(message->fontMetrics().horizontalAdvance(line.trimmed()), message->contentsRect().width());
    if (name == QString(12, QChar('w')) + "encrypted-pwhdr.7z") shoot(&prompt, "password-again");
  }
}

// Unlike the retry prompt, the alert breaks such a name instead of shortening it. withoutBreaks
// takes the added break places out, so both the label's text and its lines joined again must equal
// the question.
TEST_F(RealAlerts, ALongNameWithoutSpacesIsShownWhole) {
  // It wraps where a line ends, within the alert's width, every character
  // of it shown.
  const QString name = QString(216, 'L') + ".txt";
  const AlertSpec question = commandText::deleteQuestion({name});
  Alert alert(question);
  alert.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert, 30000));
  const auto* message = alert.findChild<QLabel*>("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(withoutBreaks(message->text()), question.message);
  EXPECT_LE(alert.width(), 560);
  const QStringList lines = wrappedLines(message);
  EXPECT_GE(lines.size(), 3);
  QString shown;
  for (const QString& line : lines) {
    EXPECT_LE(message->fontMetrics().horizontalAdvance(line.trimmed()), message->contentsRect().width())
        << line.toStdString();
    shown += line;
  }
  EXPECT_EQ(withoutBreaks(shown), question.message);
  // The label must be at least as tall as its wrapped text needs, or the last lines would be cut
  // off.
  EXPECT_GE(message->height(), message->heightForWidth(message->width()));
  shoot(&alert, "delete-long-name");
}

// A run gets a break place between all its characters only when it is longer than the limit: with
// 4, abcd stays as it is while abcdef gets five. A line break ends a run as a space does, so in
// the fourth case ab is left alone and cdefg is broken.
TEST(BreakableText, OnlyLongRunsGetPlacesToBreak) {
  const struct {
    const char* text;
    int longest;
    const char* broken;  // "|" stands for a zero-width space
  } cases[] = {
      {"Delete “a.txt” from the archive?", 24, "Delete “a.txt” from the archive?"},
      {"abcdef gh", 4, "a|b|c|d|e|f gh"},
      {"abcd", 4, "abcd"},
      {"ab\ncdefg", 4, "ab\nc|d|e|f|g"},
      {"", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString broken = breakableText(QString::fromUtf8(c.text), c.longest);
    EXPECT_EQ(QString(broken).replace(QChar(0x200B), '|'), QString::fromUtf8(c.broken));
    EXPECT_EQ(withoutBreaks(broken), QString::fromUtf8(c.text));
  }
  // A character outside the BMP stays whole.
  const QString faces = QString::fromUtf8("😀😀😀😀😀😀");
  // Each face is two UTF-16 units, D83D and DE00, so a break after the first would tear the pair
  // apart.
  EXPECT_FALSE(breakableText(faces, 2).contains(QStringLiteral("\xD83D\x200B")));
  EXPECT_EQ(withoutBreaks(breakableText(faces, 2)), faces);
}

// The archive's names are encrypted, so opening it asks for a password before anything can be
// listed. The lambda notes the prompt's parent and modality and then presses Escape; the window
// closing is the sign that the answer got through. Both notes are checked only after that, and
// begin with values that would fail.
TEST_F(RealAlerts, ThePasswordPromptSitsOnTheArchiveWindowThatAsks) {
  if (!QFile::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz is not installed";
  writeFile(dir.file("src/secret.txt"), "hidden names");
  runTool("/usr/bin/7zz", {"a", "-bd", "-mhe=on", "-pSesame", dir.file("locked.7z"), "secret.txt"},
          dir.file("src"));
  bool onItsWindow = false;
  Qt::WindowModality modality = Qt::NonModal;
  whenModal([&](QWidget* w) {
    ASSERT_NE(qobject_cast<PasswordPrompt*>(w), nullptr);
    const QList<ArchiveWindowController*> windows = ArchiveWindowController::openWindows();
    ASSERT_EQ(windows.size(), 1);
    onItsWindow = w->parentWidget() == static_cast<QWidget*>(windows[0]->window());
    modality = w->windowModality();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  ArchiveWindowController::open(dir.file("locked.7z"));
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  EXPECT_TRUE(onItsWindow) << "the prompt came up on no window";
  EXPECT_EQ(modality, Qt::WindowModal);
}

// The first line of an error goes to informative and the rest to details, except that a damage
// sentence found further on is told in informative as well. In the second case it therefore stands
// in both, while in the third, where it comes first, details hold only what follows it.
TEST(ErrorTexts, TellEachSentenceOnceAndTheToolsLinesApart) {
  using Damage = ArchiveError::Damage;
  const QString ends = ArchiveError::damageSentence(Damage::structure, {});
  const struct Case {
    const char* what;
    ArchiveError error;
    QString informative;
    QString details;
  } cases[] = {
      {"a tool's failure", ArchiveError::failed("unzip stopped (code 9).\nunzip: cannot find it"),
       "unzip stopped (code 9).", "unzip: cannot find it"},
      {"a tool that found damage",
       ArchiveError::damaged(Damage::structure, "bsdtar stopped (code 1).\n" + ends + "\nbsdtar: truncated"),
       "bsdtar stopped (code 1).\n" + ends, ends + "\nbsdtar: truncated"},
      {"damage told first, the reader's words after it",
       ArchiveError::damaged(Damage::structure, ends + "\nIts compressed data ends early (it is truncated)."),
       ends, "Its compressed data ends early (it is truncated)."},
      {"one sentence", ArchiveError::damaged(Damage::structure, ends), ends, ""},
      {"a password", ArchiveError::wrongPassword(), "The password is not right.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ErrorTexts texts = errorTexts(std::make_exception_ptr(c.error));
    EXPECT_EQ(texts.informative, c.informative);
    EXPECT_EQ(texts.details, c.details);
    EXPECT_EQ(texts.informative.count(ends), c.informative.count(ends));
  }
}

// Thirty lines of tool output are more than the box can show, so the box must scroll while the
// alert stays under 400 high. The details are read inside the lambda, while the alert is still up.
TEST_F(RealAlerts, AToolsLongTextScrollsInItsOwnBoxBelowAShortMessage) {
  QStringList said;
  for (int i = 1; i <= 30; ++i)
    said << QString("unzip: line %1 of what the tool wrote about the file").arg(i);
  const JobError error =
      std::make_exception_ptr(ArchiveError::failed("unzip stopped (code 9).\n" + said.join('\n')));
  const ErrorTexts texts = errorTexts(error);
  EXPECT_EQ(texts.informative, "unzip stopped (code 9).");
  EXPECT_EQ(texts.details, said.join('\n'));
  EXPECT_EQ(errorTexts(std::make_exception_ptr(ArchiveError::wrongPassword())).details, "");

  QString shownDetails;
  whenModal([&](QWidget* w) {
    auto* alert = qobject_cast<Alert*>(w);
    ASSERT_NE(alert, nullptr);
    auto* informative = alert->findChild<QLabel*>("informative");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->text(), "unzip stopped (code 9).");
    ASSERT_NE(alert->details(), nullptr);
    shownDetails = alert->details()->toPlainText();
    EXPECT_TRUE(alert->details()->isReadOnly());
    EXPECT_TRUE(alert->details()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_LT(alert->height(), 400) << "the alert grew with the text";
    EXPECT_GT(alert->details()->verticalScrollBar()->maximum(), 0) << "the rest of the text is out of reach";
    // Each label with text must have the height its wrapped text needs, so that the box takes no
    // room from the message above it.
    for (QLabel* label : alert->findChildren<QLabel*>())
      if (!label->text().isEmpty())
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    shoot(alert, "error-details");
    QTest::keyClick(alert, Qt::Key_Return);
  });
  showError(error, "Opening garbage.zip did not finish.");
  EXPECT_EQ(shownDetails, said.join('\n'));
}

using Errors = WindowTest;
using Passwords = WindowTest;

// This fixture keeps the scripted alerts, so alerts.shown records what would have come up. A
// cancelled job must leave that list empty; the other error needs an answer queued before it, or
// it would count as unexpected.
TEST_F(Errors, StoppedJobsShowNoErrorOthersShowTitleAndText) {
  showError(std::make_exception_ptr(ArchiveError::cancelled()), "Opening a.zip did not finish.");
  EXPECT_EQ(alerts.shown.size(), 0);
  alerts.answer(0);
  showError(std::make_exception_ptr(ArchiveError::wrongPassword()), "Opening a.zip did not finish.");
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Opening a.zip did not finish.");
  EXPECT_EQ(alerts.shown[0].informative, "The password is not right.");
  EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});
}

// The queued answers go out in order: the wrong one makes the question come again, this time
// marked true as a retry. In the second half nullopt stands for Cancel.
TEST_F(Passwords, APasswordIsAskedFromTheJobAndCancelEndsItSilently) {
  if (!QFile::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz is not installed";
  QDir().mkpath(dir.file("src"));
  writeFile(dir.file("src/secret.txt"), "hidden names");
  // Encrypted names: listing needs the password.
  runTool("/usr/bin/7zz", {"a", "-bd", "-mhe=on", "-pSesame", dir.file("locked.7z"), "secret.txt"},
          dir.file("src"));

  passwords.answers = {QString("wrong"), QString("Sesame")};
  ArchiveWindowController* c = openAndWait(dir.file("locked.7z"));
  ASSERT_NE(c, nullptr);
  ASSERT_GE(passwords.asked.size(), 2);
  EXPECT_EQ(passwords.asked[0], std::make_pair(QString("locked.7z"), false));
  EXPECT_EQ(passwords.asked.last(), std::make_pair(QString("locked.7z"), true));
  EXPECT_EQ(rowNames(c), QStringList{"secret.txt"});
  // No window may be left over, or the wait for an empty list below would be about more than the
  // new one.
  closeAllWindows();

  // Cancel: no alert, and the window that never listed closes.
  passwords.answers = {std::nullopt};
  ArchiveWindowController::open(dir.file("locked.7z"));
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  EXPECT_EQ(alerts.shown.size(), 0);
}

}  // namespace
}  // namespace tarnwell::test
