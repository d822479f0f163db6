#include "settings/SettingsWindow.h"

#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/Prefs.h"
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
  setFixedSize(748, 600);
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

  // The tab view: 720 × 560, centred in the window.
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
