// The real alert and password prompt, answered with keys as a user would:
// buttons in their order with the first as default, Escape as none, Return
// on an empty field as an empty password; and the password question asked
// from a job's thread.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "WindowTestSupport.h"
#include "model/ArchiveError.h"
#include "window/Alert.h"
#include "window/ArchiveWindowController.h"
#include "window/ErrorAlert.h"
#include "window/PasswordPrompt.h"

namespace tarnwell::test {
namespace {

// Runs `act` on the modal dialog once it is up.
void whenModal(std::function<void(QWidget*)> act) {
  auto tries = std::make_shared<int>(0);
  auto step = std::make_shared<std::function<void()>>();
  *step = [act, tries, step] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal && ++*tries < 200) {
      QTimer::singleShot(10, *step);
      return;
    }
    if (modal) act(modal);
  };
  QTimer::singleShot(10, *step);
}

class RealAlerts : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    Alert::setAnswerer({});
    PasswordPrompt::setAnswerer({});
  }
};

TEST_F(RealAlerts, ButtonsKeepTheirOrderReturnPicksTheFirstEscapeNone) {
  AlertSpec spec;
  spec.message = "“a.txt” was changed.";
  spec.buttons = {"Update Archive", "Not Now", "Don’t Ask for This File"};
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
  EXPECT_EQ(Alert::run(spec), 0);
  EXPECT_EQ(shownButtons, spec.buttons);

  whenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(Alert::run(spec), -1);

  whenModal([](QWidget* w) { qobject_cast<Alert*>(w)->button(2)->click(); });
  EXPECT_EQ(Alert::run(spec), 2);
}

TEST_F(RealAlerts, PromptReturnOnEmptyIsAnEmptyPasswordAndEscapeIsNone) {
  whenModal([](QWidget* w) {
    auto* prompt = qobject_cast<PasswordPrompt*>(w);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->field()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(prompt->field()->text().isEmpty());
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
    QTest::keyClicks(prompt->field(), "Se cret");
    QTest::keyClick(prompt->field(), Qt::Key_Enter);
  });
  EXPECT_EQ(PasswordPrompt::run("a.zip", true), QString("Se cret"));
}

using Errors = WindowTest;
using Passwords = WindowTest;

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
  closeAllWindows();

  // Cancel: no alert, and the window that never listed closes.
  passwords.answers = {std::nullopt};
  ArchiveWindowController::open(dir.file("locked.7z"));
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  EXPECT_EQ(alerts.shown.size(), 0);
}

}  // namespace
}  // namespace tarnwell::test
