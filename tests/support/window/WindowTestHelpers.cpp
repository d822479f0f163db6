/*
 * Helpers that drive real windows from a test, where events are handled only while something runs
 * the event loop. waitFor and closeAllWindows therefore run it themselves, while rowNames and
 * expectAccessKeysEverywhere read what the model and the widgets hold at that moment. runTool and
 * expectAccessKeysEverywhere report failures straight to the running test.
 */
#include "WindowTestHelpers.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QTabBar>
#include <QToolButton>

#include "window/AccessKeys.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QWidget>

#include "model/Run.h"
#include "session/JobQueue.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell::test {

bool waitFor(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  // The condition is looked at before the time, so one that already holds gives true even with ms
  // at 0.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

void closeAllWindows() {
  // The list is taken anew each round, since deleting a controller can change it; three rounds
  // bound the loop if windows keep coming.
  for (int round = 0; round < 3 && !ArchiveWindowController::openWindows().isEmpty(); ++round) {
    const QList<ArchiveWindowController*> list = ArchiveWindowController::openWindows();
    for (ArchiveWindowController* c : list) delete c;
  }
  // processEvents leaves deferred deletions alone here, so they are sent by hand: once before the
  // wait for the jobs and once after it, for deletions posted in the meantime.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  JobQueue::waitAll(QDeadlineTimer(20000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

void runTool(const QString& tool, const QStringList& args, const QString& folder) {
  const Run::Output out = Run::run(tool, args, folder, Run::Sink::capture());
  // A fatal failure here ends only this helper; the calling test goes on unless it checks for it.
  ASSERT_EQ(out.status, 0) << tool.toStdString() << ": " << out.err.toStdString();
}

void shoot(QWidget* widget, const QString& name) {
  const QByteArray folder = qgetenv("TARNWELL_SHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  widget->grab().save(QString::fromLocal8Bit(folder) + '/' + name + QStringLiteral(".png"));
}

QStringList rowNames(ArchiveWindowController* controller) {
  QStringList names;
  ArchiveTableModel* model = controller->model();
  for (int row = 0; row < model->rowCount(); ++row)
    names << model->data(model->index(row, ArchiveTableModel::nameColumn), Qt::EditRole).toString();
  return names;
}

QStringList expectAccessKeysEverywhere(QWidget* window, const QString& taken) {
  QStringList marked;
  QString used = taken.toLower();
  auto check = [&](const QString& text, const QString& what) {
    if (accessKeys::plain(text).trimmed().isEmpty()) return;
    marked << text;
    const QChar key = accessKeys::keyOf(text);
    EXPECT_FALSE(key.isNull()) << what.toStdString() << " without an access key: " << text.toStdString();
    if (key.isNull()) return;
    EXPECT_FALSE(used.contains(key)) << what.toStdString()
                                     << " takes a letter taken already: " << text.toStdString();
    // Each key found joins the taken ones, so a later text with the same letter fails. Tabs come
    // first, then buttons, then labels.
    used += key;
  };
  for (QTabBar* bar : window->findChildren<QTabBar*>())
    for (int i = 0; i < bar->count(); ++i) check(bar->tabText(i), QStringLiteral("a tab"));
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    if (qobject_cast<QToolButton*>(b)) continue;  // tool bars and path bars: reached otherwise
    check(b->text(), QStringLiteral("a button"));
  }
  for (QLabel* l : window->findChildren<QLabel*>())
    if (l->buddy() && !qobject_cast<QAbstractButton*>(l->buddy()))
      check(l->text(), QStringLiteral("a label"));
    else if (l->buddy())
      check(l->text(), QStringLiteral("a button's title"));
  return marked;
}

}  // namespace tarnwell::test
