// The file panels of the commands and Settings: a message short enough for
// a title is the panel's title; a longer one is shown whole above the
// folders, under a short title of the panel's kind.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QTreeView>

#include "TestSupport.h"
#include "WindowTestHelpers.h"
#include "shell/Panels.h"

namespace tarnwell {
namespace {

// Looks at file panels from inside their own modal loop, since Panels::run returns only when the
// dialog has ended. A zero-delay timer set before the call fires once that loop runs, finds the
// QFileDialog as the active modal widget, copies out what is needed and rejects it. The run then
// returns nullopt, and the copied values are checked after the dialog is done.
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
  // The reference to the local stays valid because run blocks until the callback has rejected the
  // dialog.
  QTimer::singleShot(0, [&seen] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    seen.shown = true;
    seen.title = dialog->windowTitle();
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("message"))) {
      seen.message = label->text();
      // "listView" is the object name that Qt's own widget-based file dialog gives its list of
      // entries.
      const QWidget* folders = dialog->findChild<QWidget*>(QStringLiteral("listView"));
      // Both positions are mapped into the dialog so they can be compared: a label ending at y 50
      // is above a view starting at 60. The null check on folders comes first, before it is used.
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
  // The same long message runs through three kinds to show each kind's short title. The last case
  // has a message that fits, so it becomes the title and no label text is expected.
  const struct {
    PanelSpec::Kind kind;
    QString message;
    QString title;
    QString label;
  } cases[] = {
      {PanelSpec::Kind::chooseFolder, longMessage, QStringLiteral("Choose a Folder"), longMessage},
      {PanelSpec::Kind::openFiles, longMessage, QStringLiteral("Choose a File"), longMessage},
      {PanelSpec::Kind::openItems, longMessage, QStringLiteral("Choose Files and Folders"), longMessage},
      {PanelSpec::Kind::chooseFolder,
       QStringLiteral("Choose a folder to unpack into"),
       QStringLiteral("Choose a folder to unpack into"),
       {}},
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
    // The message stays empty when the dialog has no such label, which is what the short case
    // expects.
    EXPECT_EQ(seen.message, c.label);
    if (!c.label.isEmpty()) EXPECT_TRUE(seen.messageAboveFolders);
  }
}

TEST(FilePanels, ReachEveryButtonAndBoxByAltAndWriteSizesAsTheList) {
  test::TempDir dir;
  test::writeFile(dir.file("one.txt"), "1");
  // 23,000 bytes read "23 KB" only in units of 1000; in units of 1024 it would be about 22.5.
  test::writeFile(dir.file("big.bin"), QByteArray(23 * 1000, 'b'));
  // A three-digit size, which needs more room in its column than "1 byte" does.
  test::writeFile(dir.file("letter.txt"), QByteArray(547, 'l'));
  const struct {
    PanelSpec::Kind kind;
    const char* prompt;
    const char* accept;
    // False for the folder chooser, where no file sizes are read or compared.
    bool listsFiles;
  } cases[] = {
      {PanelSpec::Kind::openFiles, "Open", "&Open", true},
      {PanelSpec::Kind::openItems, "Add", "&Add", true},
      {PanelSpec::Kind::save, "Save", "&Save", true},
      {PanelSpec::Kind::chooseFolder, "Choose", "&Choose", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    PanelSpec panelSpec;
    panelSpec.kind = c.kind;
    panelSpec.message = QStringLiteral("Pick");
    panelSpec.prompt = QString::fromLatin1(c.prompt);
    panelSpec.startFolder = dir.path();
    bool shown = false;
    QStringList keys;
    QStringList sizes;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      shown = true;
      keys = test::expectAccessKeysEverywhere(dialog);
      auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      if (details && c.listsFiles) {
        QAbstractItemModel* files = details->model();
        // Finds the row by its name in column 0 and returns the size from column 1. The result is
        // empty while the file is not listed yet, which the waits below use as their signal.
        const auto sizeOf = [&](const QString& name) {
          for (int row = 0; row < files->rowCount(details->rootIndex()); ++row)
            if (files->index(row, 0, details->rootIndex()).data().toString() == name)
              return files->index(row, 1, details->rootIndex()).data().toString();
          return QString();
        };
        // The dialog's model reads the folder in the background, so the rows appear some time
        // after the panel does.
        test::waitFor([&] { return !sizeOf("one.txt").isEmpty() && !sizeOf("big.bin").isEmpty(); });
        sizes << sizeOf("one.txt") << sizeOf("big.bin");
        // Waited for separately so that its row is among the cells measured next.
        test::waitFor([&] { return !sizeOf("letter.txt").isEmpty(); });
        // Every size and date shows whole (not "547…tes").
        for (int row = 0; row < files->rowCount(details->rootIndex()); ++row)
          for (int column : {1, 3}) {
            const QModelIndex cell = files->index(row, column, details->rootIndex());
            // The cell must be 8 pixels wider than its text, so a text of 50 pixels needs at least
            // 58.
            EXPECT_GE(details->visualRect(cell).width(),
                      details->fontMetrics().horizontalAdvance(cell.data().toString()) + 8)
                << cell.data().toString().toStdString();
          }
        test::shoot(dialog, QStringLiteral("panel-") + QString::fromLatin1(c.prompt).toLower());
      }
      // Outside the block above, so the panel is also ended for the kind that lists no files;
      // otherwise run would not return.
      dialog->reject();
    });
    EXPECT_EQ(Panels::run(panelSpec), std::nullopt);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(keys.contains(QString::fromLatin1(c.accept))) << keys.join(" | ").toStdString();
    EXPECT_TRUE(keys.contains("&Look in:")) << keys.join(" | ").toStdString();
    if (c.listsFiles) EXPECT_EQ(sizes, (QStringList{"1 byte", "23 KB"}));
  }
}

}  // namespace
}  // namespace tarnwell
