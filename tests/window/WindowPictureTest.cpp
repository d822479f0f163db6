// What a user sees in an archive window: toolbar, path bar and rows, the
// note over an empty archive, in an offscreen picture of the window.
#include <QImage>
#include <QLabel>
#include <QMainWindow>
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

TEST_F(Pictures, GrabShowsToolbarPathBarAndRows) {
  QMap<QString, QByteArray> files;
  files["docs/"] = {};
  files["docs/readme.txt"] = "read me\n";
  files["photo.png"] = QByteArray(3000, 'p');
  files["notes.md"] = QByteArray(12000, 'n');
  files["archive.tar"] = QByteArray(600, 't');
  ArchiveWindowController* c = openAndWait(makeZip("look.zip", files));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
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
  const QRect rows(viewport->mapTo(c->window(), QPoint(0, 0)), QSize(viewport->width(), 4 * 24));
  EXPECT_GT(inkIn(image, rows), 0.05);
  EXPECT_FALSE(c->emptyNote()->isVisible());
  EXPECT_TRUE(c->statusLabel()->text().startsWith("4 items"));
  EXPECT_EQ(c->window()->windowTitle(), "look.zip — ZIP");
}

TEST_F(Pictures, EmptyArchiveShowsItsNote) {
  ArchiveWindowController* c = openAndWait(makeZip("empty.zip", {}));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
  shoot(c->window(), "empty-archive");
  EXPECT_EQ(c->model()->rowCount(), 0);
  EXPECT_TRUE(c->emptyNote()->isVisible());
  EXPECT_EQ(c->emptyNote()->text(), "Drag files and folders here to add them.");
  const QImage image = c->window()->grab().toImage();
  const QRect note(c->emptyNote()->mapTo(c->window(), QPoint(0, 0)), c->emptyNote()->size());
  EXPECT_GT(inkIn(image, note), 0.01);
}

}  // namespace
}  // namespace tarnwell::test
namespace tarnwell::test {
namespace {
TEST_F(Pictures, CellTextsAreMadeOnceAndShared) {
  ArchiveWindowController* c = openAndWait(makeZip("texts.zip", {{"a.txt", QByteArray(5000, 'a')}}));
  ASSERT_NE(c, nullptr);
  ArchiveTableModel* m = c->model();
  for (int column = 0; column < ArchiveTableModel::columns; ++column) {
    SCOPED_TRACE(column);
    const QString first = m->data(m->index(0, column)).toString();
    const QString again = m->data(m->index(0, column)).toString();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first.constData(), again.constData());
  }
}
}  // namespace
}  // namespace tarnwell::test
