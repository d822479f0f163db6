// The application's questions whose action removes or resets something:
// Cancel is their default, so that Return (or a hasty click on the default)
// leaves everything as it was.
#include <QFileInfo>
#include <QPushButton>

#include "ShellFixture.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "settings/GeneralPage.h"
#include "settings/PageView.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "window/Alert.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell {
namespace {

using QuestionDefaults = test::ShellTest;

TEST_F(QuestionDefaults, RemovingTemporaryFilesAndResettingSettingsDefaultToCancel) {
  // A window open, so that removing the temporary files asks first; a
  // leftover folder that the removal would take.
  ArchiveWindowController::open(makeZip("a.zip", {{"a.txt", "a"}}));
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 1);
  ArchiveWindowController* c = ArchiveWindowController::openWindows()[0];
  ASSERT_TRUE(test::waitFor([c] { return c->isIdle(); }));
  const QString leftover = tempRoot() + "/left-12345678";
  test::writeFile(leftover + "/file", "x");
  Prefs::shared().setLevel(2);

  // Each question answered as Return answers it: with its default button.
  auto byDefault = [](const AlertSpec& question) { return Alert::defaultButton(question); };
  struct Case {
    const char* message;
    QStringList buttons;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"Remove Tarnwell’s temporary files?", {"Remove", "Cancel"}, [this] { app->clearTemp(); }},
      {"Reset all settings?",
       {"Reset", "Cancel"},
       [this] {
         app->showSettings(SettingsTab::general);
         SettingsWindow* window = settingsWindow();
         ASSERT_NE(window, nullptr);
         QPushButton* reset = nullptr;
         for (QPushButton* b : window->findChildren<QPushButton*>())
           if (b->text().remove('&') == QStringLiteral("Reset All Settings…")) reset = b;
         ASSERT_NE(reset, nullptr);
         reset->click();
       }},
  };
  for (const Case& q : cases) {
    SCOPED_TRACE(q.message);
    alerts.shown.clear();
    alerts.answerWith(byDefault);
    q.ask();
    ASSERT_FALSE(alerts.shown.isEmpty());
    const AlertSpec& asked = alerts.shown.constFirst();
    EXPECT_EQ(asked.message, q.message);
    EXPECT_EQ(asked.buttons, q.buttons);
    EXPECT_EQ(Alert::defaultButton(asked), 1) << "the default is Cancel";
    EXPECT_EQ(alerts.shown.size(), 1) << "nothing was done, so nothing was reported";
  }
  EXPECT_TRUE(QFileInfo::exists(leftover)) << "Cancel removed the temporary files";
  EXPECT_EQ(Prefs::shared().level(), 2) << "Cancel reset the settings";
}

}  // namespace
}  // namespace tarnwell
