// The panels the commands ask with, on screen: the Add Files chooser, the
// application chooser and the folder chooser come up over the window, show
// what they are for, and answer none when closed.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "WindowTestSupport.h"
#include "window/AccessKeys.h"
#include "window/ArchiveWindowController.h"
#include "window/Choosers.h"

namespace tarnwell::test {
namespace {

using ChooserPictures = WindowTest;

// Runs `open` and, once its dialog is up, checks it, takes its picture and
// closes it; answers the dialog's labels.
QStringList whileShown(const std::function<void()>& open, const QString& picture,
                       const std::function<void(QDialog*)>& check = {}) {
  // The call to open blocks in the dialog's own event loop, so the timer must already be running
  // when it starts: its ticks are the only way to reach the dialog. Everything the caller needs is
  // therefore collected inside the tick.
  QStringList texts;
  bool seen = false;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // The wait below runs the event loop, so the timer fires again while the first tick is still
    // at work. Without the flag those ticks would check and close the dialog a second time.
    if (!dialog || seen) return;
    seen = true;
    QTest::qWait(200);  // let it lay itself out and fill
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    if (check) check(dialog);
    shoot(dialog, picture);
    // Rejecting ends the dialog's loop, which lets open return with the answer for a cancelled
    // chooser.
    dialog->reject();
  });
  poll.start();
  open();
  poll.stop();
  // Catches an open that returned without a dialog being seen, in which case the check never ran
  // and the texts are empty.
  EXPECT_TRUE(seen);
  return texts;
}

// Every size and date of the list's rows shows whole (not "547…tes"), and
// the columns fill the list's width.
void expectColumnsWhole(QTreeView* tree) {
  // A failed ASSERT leaves only this function; the caller's check goes on after it.
  ASSERT_NE(tree, nullptr);
  QAbstractItemModel* shown = tree->model();
  const QModelIndex root = tree->rootIndex();
  // The rows arrive after the dialog is up. Without this wait the loop below could run over no
  // rows and pass without checking anything.
  ASSERT_TRUE(waitFor([&] { return shown->rowCount(root) > 0; }));
  for (int row = 0; row < shown->rowCount(root); ++row)
    for (int column : {1, 3}) {
      const QModelIndex cell = shown->index(row, column, root);
      const QString text = cell.data().toString();
      SCOPED_TRACE(text.toStdString());
      // The cell must be 8 pixels wider than its text: a text 60 wide needs a cell of at least 68.
      EXPECT_GE(tree->visualRect(cell).width(), tree->fontMetrics().horizontalAdvance(text) + 8);
    }
  const QHeaderView* header = tree->header();
  // The header's length is the sum of its column widths, so a list with unused space at the right
  // fails. One pixel of slack is allowed.
  EXPECT_GE(header->length(), tree->viewport()->width() - 1);
}

// Three choosers are opened in turn over one archive window and each is cancelled. Every result
// variable starts out holding a value, so finding it empty afterwards proves that the chooser
// answered none and not that the variable was left untouched.
TEST_F(ChooserPictures, EachChooserShowsWhatItIsForAndCancelAnswersNone) {
  ArchiveWindowController* c = openAndWait(makeZip("pick.zip", {{"a.txt", "a"}}));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));

  // Something in the home folder, where the chooser starts.
  writeFile(QDir::homePath() + "/Documents/report.odt", "r");
  writeFile(QDir::homePath() + "/notes.txt", "n");
  // A size written out in bytes makes a long text, which is what the column width check needs in
  // order to notice a cut.
  writeFile(QDir::homePath() + "/letter.txt", QByteArray(547, 'l'));
  writeFile(QDir::homePath() + "/thousand.bin", QByteArray(1023, 't'));
  QDir().mkpath(QDir::homePath() + "/Pictures");
  std::optional<QStringList> items = QStringList{"not answered"};
  const QStringList addTexts = whileShown(
      [&] {
        items = choosers::chooseItems("Choose files and folders to add to “pick.zip”.", QDir::homePath(),
                                      c->window());
      },
      "chooser-add-files",
      [](QDialog* d) {
        EXPECT_EQ(d->windowModality(), Qt::WindowModal);
        ASSERT_NE(d->findChild<QTreeView*>("items"), nullptr);
        expectColumnsWhole(d->findChild<QTreeView*>("items"));
        expectAccessKeysEverywhere(d);
      });
  EXPECT_FALSE(items);
  EXPECT_TRUE(addTexts.contains("Choose files and folders to add to “pick.zip”."));

  // The default application is deliberately absent from the list for the type. The chooser must
  // merge the two, giving two rows with the default first and already selected.
  desktop->defaults["text/plain"] = {
      "org.example.Editor.desktop", "Text Editor", "accessories-text-editor", {}, {}};
  desktop->appsByType["text/plain"] = {{"org.example.Viewer.desktop", "Viewer", {}, {}, {}}};
  std::optional<choosers::AppChoice> app = choosers::AppChoice{};
  whileShown(
      [&] { app = choosers::chooseApp("Choose an app to open “a.txt” with.", "text/plain", c->window()); },
      "chooser-open-with",
      [](QDialog* d) {
        QListWidget* list = d->findChild<QListWidget*>("apps");
        ASSERT_NE(list, nullptr);
        // A failed ASSERT here returns from the lambda only, so whileShown still takes the picture
        // and closes the dialog, and the test cannot hang on it.
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), "Text Editor");
        EXPECT_EQ(list->currentRow(), 0);
        expectAccessKeysEverywhere(d);
      });
  EXPECT_FALSE(app);

  std::optional<QString> folder = QString("not answered");
  // Made before the chooser opens so that the list has a folder row, whose size has to read as two
  // dashes.
  QDir().mkpath(dir.file("inner"));
  const QStringList extractTexts = whileShown(
      [&] {
        folder =
            choosers::chooseFolder("Unpack all of “pick.zip” into this folder.", dir.path(), c->window());
      },
      "chooser-extract",
      [](QDialog* d) {
        // A short title; the message is the panel's own text, above the folders.
        EXPECT_EQ(d->windowTitle(), "Extract");
        QLabel* message = d->findChild<QLabel*>("message");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->isVisible());
        QWidget* folders = d->findChild<QWidget*>("treeView");
        ASSERT_NE(folders, nullptr);
        // The label and the list may sit in different parent widgets, so both positions are mapped
        // to the dialog before they are compared.
        EXPECT_LT(message->mapTo(d, QPoint(0, 0)).y(), folders->mapTo(d, QPoint(0, 0)).y());
        // Every button and named box in reach of Alt; sizes as the list
        // writes them.
        const QStringList keys = expectAccessKeysEverywhere(d);
        EXPECT_TRUE(keys.contains("&Extract")) << keys.join(" | ").toStdString();
        // The folder's name field too, as in the other choosers.
        QStringList plainKeys;
        // Which letter of this label carries the access key does not matter here, so the labels
        // are compared in plain form, unlike the Extract button above.
        for (const QString& key : keys) plainKeys << accessKeys::plain(key);
        EXPECT_TRUE(plainKeys.contains("Directory:")) << keys.join(" | ").toStdString();
        auto* details = d->findChild<QTreeView*>("treeView");
        ASSERT_NE(details, nullptr);
        QAbstractItemModel* shown = details->model();
        // Looks a row up by the name in column 0 and answers the text of column 1. An empty answer
        // means the row or its size is not there yet, which the wait below relies on.
        const auto sizeOf = [&](const QString& name) {
          for (int row = 0; row < shown->rowCount(details->rootIndex()); ++row)
            if (shown->index(row, 0, details->rootIndex()).data().toString() == name)
              return shown->index(row, 1, details->rootIndex()).data().toString();
          return QString();
        };
        EXPECT_TRUE(waitFor([&] { return !sizeOf("inner").isEmpty(); }));
        EXPECT_EQ(sizeOf("inner"), "--");
        expectColumnsWhole(details);
      });
  EXPECT_FALSE(folder);
  EXPECT_TRUE(extractTexts.contains("Unpack all of “pick.zip” into this folder."));
}

// The chooser starts in the home folder, so the file can only be reached if the typed path really
// moves the list. The tick types the folder, presses Return, selects the file and accepts.
TEST_F(ChooserPictures, AFolderTypedInTheAddFilesChooserIsShownAndItsFilesCanBeAdded) {
  ArchiveWindowController* c = openAndWait(makeZip("typed.zip", {{"a.txt", "a"}}));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
  writeFile(dir.file("elsewhere/report.txt"), "r");
  const QString folder = dir.file("elsewhere");

  bool stayedOpen = false;
  QString shownFolder;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // Stopped at once, because the waiting further down runs the event loop and another tick would
    // start typing again.
    poll.stop();
    auto* place = dialog->findChild<QComboBox*>("place");
    auto* tree = dialog->findChild<QTreeView*>("items");
    // Each early exit rejects the dialog, since chooseItems would otherwise never return. The
    // expectations after it then fail instead of the test hanging.
    if (!place || !place->lineEdit() || !tree) return dialog->reject();
    // Selecting the old text first makes the typed path replace it instead of being added to it.
    place->lineEdit()->selectAll();
    QTest::keyClicks(place->lineEdit(), folder + '/');
    QTest::keyClick(place->lineEdit(), Qt::Key_Return);
    stayedOpen = dialog->isVisible();
    auto* files = qobject_cast<QFileSystemModel*>(tree->model());
    if (!files) return dialog->reject();
    // Read from the list's root and not from the text box, so it tells where the chooser actually
    // is. The typed slash at the end is not part of it.
    shownFolder = files->filePath(tree->rootIndex());
    const QModelIndex report = files->index(folder + "/report.txt");
    waitFor([&] { return files->rowCount(tree->rootIndex()) > 0; });
    // Whole rows are selected and any earlier selection is dropped, yet the answer must name the
    // file once and not once for each column.
    tree->selectionModel()->select(report, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    dialog->accept();
  });
  poll.start();
  const std::optional<QStringList> items =
      choosers::chooseItems("Choose files.", QDir::homePath(), c->window());
  poll.stop();
  EXPECT_TRUE(stayedOpen) << "Return in the place box goes to the folder; it does not end the chooser";
  EXPECT_EQ(shownFolder, folder);
  EXPECT_EQ(items, std::optional<QStringList>(QStringList{folder + "/report.txt"}));
}

// Runs `open` and, once its dialog is up, `act` on it (which ends it).
void whenUp(const std::function<void()>& open, const std::function<void(QDialog*)>& act) {
  bool seen = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || seen) return;
    seen = true;
    // Unlike whileShown, the timer stops before the dialog is handled, so act may wait on the
    // event loop without being entered again.
    poll.stop();
    act(dialog);
    // Closes a dialog that act left open, on purpose or through a failed ASSERT, so that open can
    // return.
    if (dialog->isVisible()) dialog->reject();
  });
  poll.start();
  open();
  poll.stop();
  EXPECT_TRUE(seen);
}

// Three choosers run one after the other and depend on that order, because each starts where the
// one before it ended. The first starts in the folder it is given; the later two are given the
// parent folder but must not show it.
TEST_F(ChooserPictures, AddFilesStartsBesideTheArchiveWritesSizesAsTheListAndAddsAFolderFromTheKeyboard) {
  const QString folder = dir.file("beside");
  writeFile(folder + "/one.bin", "1");
  writeFile(folder + "/some.bin", QByteArray(23456, 'x'));
  writeFile(folder + "/in/deeper.txt", "d");
  std::optional<QStringList> items;
  QString root, oneSize, someSize, inSize;
  whenUp([&] { items = choosers::chooseItems("Choose files.", folder, nullptr); },
         [&](QDialog* d) {
           auto* tree = d->findChild<QTreeView*>("items");
           ASSERT_NE(tree, nullptr);
           auto* files = qobject_cast<QFileSystemModel*>(tree->model());
           ASSERT_NE(files, nullptr);
           root = files->filePath(tree->rootIndex());
           // One row each for one.bin, some.bin and the folder in. Sizes are read only once all
           // three are listed.
           ASSERT_TRUE(waitFor([&] { return files->rowCount(tree->rootIndex()) == 3; }));
           // The path gives the index of the name column, so only its row is used, together with
           // column 1 for the size.
           auto sizeOf = [&](const char* name) {
             return files->index(files->index(folder + '/' + name).row(), 1, tree->rootIndex())
                 .data()
                 .toString();
           };
           oneSize = sizeOf("one.bin");
           someSize = sizeOf("some.bin");
           inSize = sizeOf("in");
           // The folder selected from the keyboard, then added with Alt+A.
           d->activateWindow();
           // Access keys are matched against the active window, so Alt+A would do nothing before
           // the dialog is active.
           ASSERT_TRUE(QTest::qWaitForWindowActive(d, 30000));
           tree->setFocus();
           tree->setCurrentIndex(files->index(folder + "/in"));
           tree->selectionModel()->select(files->index(folder + "/in"),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
           // The key is sent to the list, where the focus is, to show that the button can be
           // reached without leaving it.
           QTest::keyClick(tree, Qt::Key_A, Qt::AltModifier);
           // A button's access key presses it a moment later.
           EXPECT_TRUE(waitFor([d] { return !d->isVisible(); }));
         });
  EXPECT_EQ(root, folder);
  EXPECT_EQ(oneSize, "1 byte");
  // 23456 bytes are written as a rounded whole number of KB, with no decimals.
  EXPECT_EQ(someSize, "23 KB");
  EXPECT_EQ(inSize, "--");
  EXPECT_EQ(items, std::optional<QStringList>(QStringList{folder + "/in"}));

  // Return goes into a folder; the next chooser starts where this one ended.
  whenUp([&] { items = choosers::chooseItems("Choose files.", dir.path(), nullptr); },
         [&](QDialog* d) {
           auto* tree = d->findChild<QTreeView*>("items");
           auto* files = qobject_cast<QFileSystemModel*>(tree->model());
           // Three rows mean the chooser opened in the folder named beside, not in the parent
           // passed to it. Adding the folder in had not entered it, so the last place is still the
           // one around it.
           ASSERT_TRUE(waitFor([&] { return files->rowCount(tree->rootIndex()) == 3; }));
           tree->setFocus();
           tree->setCurrentIndex(files->index(folder + "/in"));
           QTest::keyClick(tree, Qt::Key_Return);
           EXPECT_TRUE(d->isVisible());
           EXPECT_EQ(files->filePath(tree->rootIndex()), folder + "/in");
           // Cancelling must keep the place too: the third chooser is expected inside the folder
           // in, although this one answers none.
           QTest::keyClick(tree, Qt::Key_Escape);
         });
  EXPECT_EQ(items, std::nullopt);
  whenUp([&] { items = choosers::chooseItems("Choose files.", dir.path(), nullptr); },
         [&](QDialog* d) {
           auto* tree = d->findChild<QTreeView*>("items");
           auto* files = qobject_cast<QFileSystemModel*>(tree->model());
           // Only the starting folder is read here; whenUp then closes the dialog.
           root = files->filePath(tree->rootIndex());
         });
  EXPECT_EQ(root, folder + "/in");
}

}  // namespace
}  // namespace tarnwell::test
