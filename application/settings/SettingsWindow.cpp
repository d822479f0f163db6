#include "settings/SettingsWindow.h"

#include <QIcon>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "settings/FileTypesPage.h"
#include "settings/GeneralPage.h"
#include "settings/MemoryPage.h"
#include "settings/PageView.h"
#include "settings/SettingsServices.h"
#include "settings/SymbolIcons.h"
#include "settings/ToolsPage.h"
#include "window/AccessKeys.h"

namespace tarnwell {

namespace {

QPointer<SettingsWindow> current;

}  // namespace

SettingsWindow::SettingsWindow(SettingsTab tab, std::shared_ptr<SettingsServices> services,
                               FileTypes* fileTypes)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      services_(std::move(services)) {
  setWindowTitle(QStringLiteral("Tarnwell Settings"));
  setMinimumSize(560, 360);
  resize(storedSize());
  // A theme without icons of its own still shows the common ones.
  if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

  Prefs& prefs = Prefs::shared();
  general_ = new GeneralPage(prefs, services_, this);
  general_->setAlertParent(this);
  tools_ = new ToolsPage(prefs, services_, Engines::all(), this);
  tools_->setAlertParent(this);
  memory_ = new MemoryPage(prefs, services_, this);
  memory_->setAlertParent(this);
  fileTypes_ = new FileTypesPage(fileTypes, this);

  // The tab view fills the window but for its margins.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 20, 14, 20);
  tabs_ = new QTabWidget(this);
  tabs_->setDocumentMode(false);
  layout->addWidget(tabs_);
  PageModel* pages[SettingsTab::count] = {general_, tools_, memory_, fileTypes_};
  // Access keys: the menu bar's letters, then the tabs' (the tab row is on
  // every page, so the letters of all four are kept from every page), then
  // each page's controls with what is left.
  QStringList tabTitles;
  QString taken = menuBarKeys();
  for (SettingsTab t : SettingsTab::all()) {
    tabTitles << accessKeys::markAt(t.label(), t.accessKey());
    taken += t.accessKey();
  }
  for (SettingsTab t : SettingsTab::all()) {
    auto* view = new PageView(pages[t], tabs_);
    view->setObjectName(t.rawValue());
    view->setTakenKeys(taken);
    tabs_->addTab(view, SymbolIcons::icon(t.symbol()), tabTitles.at(int(t)));
  }
  // Ctrl+Tab and Ctrl+PageDown go to the next tab, with Shift and
  // Ctrl+PageUp to the one before, wherever the focus is in the window.
  auto step = [this](int by) {
    const int count = tabs_->count();
    if (count > 0) tabs_->setCurrentIndex((tabs_->currentIndex() + by + count) % count);
  };
  for (const QKeySequence& keys :
       {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
    connect(new QShortcut(keys, this), &QShortcut::activated, this, [step] { step(1); });
  for (const QKeySequence& keys :
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
    connect(new QShortcut(keys, this), &QShortcut::activated, this, [step] { step(-1); });
  // Nothing typed here waits to be saved: Escape closes the window.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
  showTab(tab);
}

QString SettingsWindow::menuBarKeys() {
  // Tarnwell, File, Edit, View, Window, Help.
  return QStringLiteral("tfevwh");
}

SettingsWindow::~SettingsWindow() = default;

QString SettingsWindow::sizeKey() {
  return QStringLiteral("TWSettingsWindowSize");
}

QSize SettingsWindow::defaultSize() {
  return {748, 600};
}

QSize SettingsWindow::storedSize() {
  const QStringList parts = Prefs::shared().defaults()->string(sizeKey()).value_or(QString()).split('x');
  if (parts.size() != 2) return defaultSize();
  bool okWidth = false;
  bool okHeight = false;
  const QSize size(parts[0].toInt(&okWidth), parts[1].toInt(&okHeight));
  if (!okWidth || !okHeight || size.width() < 560 || size.height() < 360 || size.width() > 10000 ||
      size.height() > 10000)
    return defaultSize();
  return size;
}

QSize SettingsWindow::contentSize() const {
  const QWidget* bar = layout() ? layout()->menuBar() : nullptr;
  return size() - QSize(0, bar ? bar->sizeHint().height() : 0);
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the user's sizes: not the first one, nor a maximized window's.
  const QSize content = contentSize();
  if (!keepsSize_ || !isVisible() || isMaximized() || isFullScreen() || content == storedSize()) return;
  Prefs::shared().defaults()->setUnwritten(
      sizeKey(), QString::number(content.width()) + 'x' + QString::number(content.height()));
}

void SettingsWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Prefs::shared().defaults()->flush();
}

SettingsTab SettingsWindow::currentTab() const {
  const int index = tabs_->currentIndex();
  return SettingsTab::all()[std::clamp(index, 0, SettingsTab::count - 1)];
}

void SettingsWindow::showTab(SettingsTab tab) {
  tabs_->setCurrentIndex(int(tab));
}

SettingsWindow* showSettingsWindow(SettingsTab tab, std::shared_ptr<SettingsServices> services) {
  if (current) {
    current->close();
    current->deleteLater();
  }
  auto* window = new SettingsWindow(tab, services);
  services->installMenuBar(window);
  if (QScreen* screen = window->screen())
    window->move(screen->availableGeometry().center() - window->rect().center());
  current = window;
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

SettingsWindow* settingsWindow() {
  return current;
}

}  // namespace tarnwell
