// What a user sees in an archive window: toolbar, path bar and rows, the
// note over an empty archive, in an offscreen picture of the window.
#include <QColor>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "WindowTestSupport.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/PathBar.h"

namespace tarnwell::test {
namespace {

using Pictures = WindowTest;

// The share of pixels that differ from the most common colour of a region.
double inkIn(const QImage& image, const QRect& region) {
  QHash<QRgb, int> counts;
  // Samples one pixel in four, stepping by two both ways, and takes the most common colour as the
  // background. With 100 samples of which 97 share a colour, the result is 1 - 97/100 = 0.03. The
  // region is in the image's own coordinates; an empty one leaves total at 0 and gives 0 instead
  // of a division by zero.
  int total = 0;
  for (int y = region.top(); y <= region.bottom(); y += 2)
    for (int x = region.left(); x <= region.right(); x += 2) {
      ++counts[image.pixel(x, y)];
      ++total;
    }
  int most = 0;
  for (int n : counts) most = std::max(most, n);
  return total == 0 ? 0 : 1.0 - double(most) / total;
}

// The rows are those of the top folder: docs/readme.txt sits inside docs, so five entries make
// four rows, the folder first and then the files by name. The ink limits tell a drawn part from a
// blank one; they do not compare exact pixels, which would change with fonts and styles.
TEST_F(Pictures, GrabShowsToolbarPathBarAndRows) {
  QMap<QString, QByteArray> files;
  files["docs/"] = {};
  files["docs/readme.txt"] = "read me\n";
  files["photo.png"] = QByteArray(3000, 'p');
  files["notes.md"] = QByteArray(12000, 'n');
  files["archive.tar"] = QByteArray(600, 't');
  ArchiveWindowController* c = openAndWait(makeZip("look.zip", files));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
  EXPECT_EQ(rowNames(c), (QStringList{"docs", "archive.tar", "notes.md", "photo.png"}));
  const QImage image = c->window()->grab().toImage();
  shoot(c->window(), "archive-window");
  ASSERT_FALSE(image.isNull());

  // Each part is on screen and drew something.
  const auto regionOf = [&](QWidget* w) { return QRect(w->mapTo(c->window(), QPoint(0, 0)), w->size()); };
  EXPECT_TRUE(c->toolbar()->isVisible());
  EXPECT_GT(inkIn(image, regionOf(c->toolbar())), 0.02);
  EXPECT_EQ(c->pathBar()->count(), 1);
  EXPECT_EQ(c->pathBar()->button(0)->text(), "look.zip");
  EXPECT_GT(inkIn(image, regionOf(c->pathBar())), 0.01);
  QWidget* viewport = c->table()->viewport();
  // Measures the top 4 * 24 = 96 pixels of the viewport and no more, since the blank space under
  // four rows would lower the share of ink.
  const QRect rows(viewport->mapTo(c->window(), QPoint(0, 0)), QSize(viewport->width(), 4 * 24));
  EXPECT_GT(inkIn(image, rows), 0.05);
  EXPECT_FALSE(c->emptyNote()->isVisible());
  EXPECT_TRUE(c->statusLabel()->text().startsWith("4 items"));
  EXPECT_EQ(c->window()->windowTitle(), "look.zip — ZIP");
  // At the window's first size the status line is whole, a row selected
  // too.
  EXPECT_EQ(c->window()->size(), QSize(820, 520));
  // Selecting a row adds the selection's part to the status text, so the width check below runs on
  // a longer line than the one first shown.
  c->selectRow("notes.md");
  const QLabel* status = c->statusLabel();
  // Compares the text's width in the label's own font with the room inside its margins; a wider
  // text would be cut off.
  EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width())
      << status->text().toStdString();
  EXPECT_EQ(status->toolTip(), status->text());
}

// Counts what the list asks its style to draw with the focus on it.
class FocusRecorder final : public QProxyStyle {
public:
  int focusFrames = 0;
  int focusedCells = 0;
  int selectedCells = 0;
  // Selected cells whose icon is drawn otherwise than it is drawn unselected.
  int changedIcons = 0;
  int selectedIcons = 0;
  // The style interface makes the draw methods const, so the counters are raised through a
  // const_cast. That is defined behaviour as long as the recorder itself is not a const object;
  // the test makes it with a plain new.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) ++const_cast<FocusRecorder*>(this)->focusFrames;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // The view asks for this control once for each cell it paints, so the counters below count
    // cells, not rows.
    if (element == CE_ItemViewItem) {
      auto* self = const_cast<FocusRecorder*>(this);
      if (option->state & State_HasFocus) ++self->focusedCells;
      // Needs State_Active as well: a selected cell painted in the colours of an inactive window
      // is not counted.
      if ((option->state & State_Selected) && (option->state & State_Active)) ++self->selectedCells;
      // The cast gives null when the option is of another type, hence the test of item before its
      // icon is read.
      const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
      if (item && (option->state & State_Selected) && !item->icon.isNull()) {
        ++self->selectedIcons;
        const QSize size = item->decorationSize;
        // Renders the icon in both modes at the cell's own size and compares the pixels. A style
        // may tint an icon in Selected mode, and such a tint shows up here as a difference.
        if (item->icon.pixmap(size, QIcon::Selected).toImage() !=
            item->icon.pixmap(size, QIcon::Normal).toImage())
          ++self->changedIcons;
      }
    }
    // Passes the call on after counting, so the grabbed picture still holds the cells.
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// Selection belongs to the whole row, while Qt keeps the current index on one cell. The test puts
// the two apart, paints the window once through a FocusRecorder and checks that the current cell
// gets no mark of its own.
TEST_F(Pictures, TheFocusedListMarksItsSelectedRowsAndNoSingleCell) {
  ArchiveWindowController* c =
      openAndWait(makeZip("focus.zip", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
  ASSERT_NE(c, nullptr);
  c->window()->show();
  c->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(c->window(), 30000));
  ArchiveTableView* table = c->table();
  table->setFocus();
  // Without real focus on the table, the checks for zero focus marks would pass and prove nothing.
  ASSERT_TRUE(waitFor([&] { return table->hasFocus(); }));
  c->selectRow("b.txt");
  // The current cell where a click on the Kind column puts it.
  table->selectionModel()->setCurrentIndex(table->model()->index(1, ArchiveTableModel::kindColumn),
                                           QItemSelectionModel::NoUpdate);

  // setStyle() does not take ownership, so the test deletes the recorder itself, after the table
  // has let go of it.
  auto* recorder = new FocusRecorder;
  table->setStyle(recorder);
  // grab() paints before it returns and no events run between setStyle() and here, so the counts
  // come from a single painting.
  const QImage image = c->window()->grab().toImage();
  EXPECT_EQ(recorder->focusedCells, 0);
  EXPECT_EQ(recorder->focusFrames, 0);
  // Every cell of the selected row shows the selection in the active colours.
  int shown = 0;
  // Hidden columns are not painted, so they are left out of the expected number: five columns with
  // one hidden would give 4.
  for (int i = 0; i < ArchiveTableModel::columns; ++i) shown += table->isColumnHidden(i) ? 0 : 1;
  EXPECT_EQ(recorder->selectedCells, shown);
  // The selected file keeps its icon as it is.
  EXPECT_EQ(recorder->selectedIcons, 1);
  // Means something because selectedIcons is 1: an icon was in fact compared.
  EXPECT_EQ(recorder->changedIcons, 0);
  shoot(c->window(), "focused-list");
  // Back to the application's style first; deleting the recorder while the table still used it
  // would leave a dangling pointer.
  table->setStyle(nullptr);
  delete recorder;
  ASSERT_FALSE(image.isNull());
}

// QIcon::name() holds the theme name an icon was looked up by and is empty for one loaded from a
// plain image file, so names are enough to tell where the icons come from.
TEST_F(Pictures, EntriesAndTheToolbarTakeTheirIconsFromOneTheme) {
  if (!QFileInfo::exists("/usr/share/icons/breeze/index.theme"))
    GTEST_SKIP() << "the Breeze icon theme is not installed (scripts/install-deps installs it)";
  ArchiveWindowController* c = openAndWait(makeZip(
      "icons.zip",
      {{"docs/", ""}, {"photo.png", "png"}, {"notes.txt", "text"}, {"paper.pdf", "pdf"}, {"odd.qqq", "?"}}));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
  EXPECT_EQ(QIcon::themeName(), "breeze") << "the offscreen display names no theme";
  const struct {
    const char* path;
    const char* icon;
  } cases[] = {
      {"docs", "folder"},
      {"photo.png", "image-png"},
      {"notes.txt", "text-plain"},
      {"paper.pdf", "application-pdf"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    // Rows are looked up by path, so the cases do not depend on the sort order. The folder is
    // "docs" here, without the slash that makeZip() needs.
    const QModelIndex cell = c->model()->index(c->model()->rowOf(k.path), 0);
    const QIcon icon = c->model()->data(cell, Qt::DecorationRole).value<QIcon>();
    EXPECT_EQ(icon.name(), k.icon);
    // A name alone does not prove that the theme has such an icon; a pixmap that is not null does.
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
  }
  // Every toolbar button's icon is the theme's.
  auto* bar = c->window()->findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  int buttons = 0;
  for (QAction* a : bar->actions()) {
    // Leaves out separators, and actions without an icon or a text, which have nothing to compare.
    if (a->isSeparator() || a->icon().isNull() || a->text().isEmpty()) continue;
    ++buttons;
    EXPECT_FALSE(a->icon().name().isEmpty()) << a->text().toStdString() << " has an icon of our own";
  }
  // Keeps the loop from passing because it skipped nearly everything: at least six buttons must
  // have been checked.
  EXPECT_GT(buttons, 5);
  shoot(c->window(), "theme-icons");
}

TEST_F(Pictures, EmptyArchiveShowsItsNote) {
  ArchiveWindowController* c = openAndWait(makeZip("empty.zip", {}));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
  shoot(c->window(), "empty-archive");
  EXPECT_EQ(c->model()->rowCount(), 0);
  EXPECT_TRUE(c->emptyNote()->isVisible());
  EXPECT_EQ(c->emptyNote()->text(), "Drag files and folders here to add them.");
  const QImage image = c->window()->grab().toImage();
  const QRect note(c->emptyNote()->mapTo(c->window(), QPoint(0, 0)), c->emptyNote()->size());
  // Proves the note was drawn at all; over a blank area the check for faintness below would pass
  // too.
  EXPECT_GT(inkIn(image, note), 0.01);
  // Faint as a placeholder, at the list's own size: it does not read as a
  // row.
  int darkest = 255;
  // Reads each pixel, unlike inkIn(), because thin strokes could have their darkest pixel between
  // two samples.
  for (int y = note.top(); y <= note.bottom(); ++y)
    for (int x = note.left(); x <= note.right(); ++x)
      darkest = std::min(darkest, QColor(image.pixel(x, y)).lightness());
  const int text = c->table()->palette().color(QPalette::Text).lightness();
  // Lightness runs from 0 for black to 255 for white. With row text at 35, the note's darkest
  // pixel must be above 95. The comparison is meant for dark text on a light ground.
  EXPECT_GT(darkest, text + 60) << "the note is drawn as dark as the rows";
  EXPECT_EQ(c->emptyNote()->font().pointSizeF(), c->table()->font().pointSizeF());
}

}  // namespace
}  // namespace tarnwell::test
namespace tarnwell::test {
namespace {
// A copied QString shares its buffer with the source, so equal constData() pointers show that the
// model handed out one stored text twice. Texts built anew for each call would be equal in content
// but lie at two addresses.
TEST_F(Pictures, CellTextsAreMadeOnceAndShared) {
  ArchiveWindowController* c = openAndWait(makeZip("texts.zip", {{"a.txt", QByteArray(5000, 'a')}}));
  ASSERT_NE(c, nullptr);
  ArchiveTableModel* m = c->model();
  for (int column = 0; column < ArchiveTableModel::columns; ++column) {
    SCOPED_TRACE(column);
    // Both strings stay alive until the comparison, so the second cannot reuse the freed memory of
    // the first.
    const QString first = m->data(m->index(0, column)).toString();
    const QString again = m->data(m->index(0, column)).toString();
    // Empty strings can share one static buffer, which would make the pointer check below pass
    // without any stored text.
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first.constData(), again.constData());
  }
}
}  // namespace
}  // namespace tarnwell::test
