// The file panels of the commands and Settings: a message short enough for
// a title is the panel's title; a longer one is shown whole above the
// folders, under a short title of the panel's kind.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>

#include "TestSupport.h"
#include "shell/Panels.h"

namespace tarnwell {
namespace {

struct Seen {
  bool shown = false;
  QString title;
  QString message;  // the text of the "message" label, when there is one
  bool messageAboveFolders = false;
};

// Runs the panel; once its own event loop turns (the panel is up), notes
// what it shows and cancels it.
Seen whileShown(const PanelSpec& panelSpec) {
  Seen seen;
  QTimer::singleShot(0, [&seen] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    seen.shown = true;
    seen.title = dialog->windowTitle();
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("message"))) {
      seen.message = label->text();
      const QWidget* folders = dialog->findChild<QWidget*>(QStringLiteral("listView"));
      seen.messageAboveFolders =
          label->isVisible() && label->wordWrap() && folders &&
          label->mapTo(dialog, QPoint(0, label->height())).y() <= folders->mapTo(dialog, QPoint(0, 0)).y();
    }
    dialog->reject();
  });
  EXPECT_EQ(Panels::run(panelSpec), std::nullopt);
  return seen;
}

TEST(FilePanels, ShowTheirMessageWhole) {
  test::TempDir dir;
  const QString longMessage = QStringLiteral(
      "Choose where Tarnwell puts its temporary files: a folder of its own is made inside the one you "
      "choose, and removed again.");
  const struct {
    PanelSpec::Kind kind;
    QString message;
    QString title;
    QString label;
  } cases[] = {
      {PanelSpec::Kind::chooseFolder, longMessage, QStringLiteral("Choose a Folder"), longMessage},
      {PanelSpec::Kind::openFiles, longMessage, QStringLiteral("Choose a File"), longMessage},
      {PanelSpec::Kind::openItems, longMessage, QStringLiteral("Choose Files and Folders"), longMessage},
      {PanelSpec::Kind::chooseFolder, QStringLiteral("Choose a folder to unpack into"),
       QStringLiteral("Choose a folder to unpack into"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    PanelSpec panelSpec;
    panelSpec.kind = c.kind;
    panelSpec.message = c.message;
    panelSpec.prompt = QStringLiteral("Choose");
    panelSpec.startFolder = dir.path();
    const Seen seen = whileShown(panelSpec);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.message, c.label);
    if (!c.label.isEmpty()) EXPECT_TRUE(seen.messageAboveFolders);
  }
}

}  // namespace
}  // namespace tarnwell
