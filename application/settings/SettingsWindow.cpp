#include "settings/SettingsWindow.h"

#include <QIcon>
#include <QLayout>
#include <QPointer>
#include <QScreen>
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
  for (SettingsTab t : SettingsTab::all()) {
    auto* view = new PageView(pages[t], tabs_);
    view->setObjectName(t.rawValue());
    tabs_->addTab(view, SymbolIcons::icon(t.symbol()),
                  QString(t.label()).replace(QLatin1Char('&'), QStringLiteral("&&")));
  }
  showTab(tab);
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
