#pragma once

#include <QWidget>
#include <memory>

#include "settings/SettingsTab.h"

class QTabWidget;

namespace tarnwell {

class SettingsServices;
class GeneralPage;
class ToolsPage;
class MemoryPage;
class FileTypesPage;
class FileTypes;

// The Settings window: "Tarnwell Settings", a window of 748 × 600 at first
// that the user can resize (the size below the menu bar is kept in the
// settings, as "WxH" text under sizeKey()), with the four tabs General, Tools, Memory & Disk and File Types. Every control
// stores its setting at once; there is no OK, Apply or Cancel, and closing
// the window stores nothing, and Escape closes it. Each opening makes a new
// window (the earlier one is closed and deleted), so every page starts
// afresh. Every tab, check box, button and choice has an access key of its
// own; Ctrl+Tab and Ctrl+PageDown (Ctrl+Shift+Tab, Ctrl+PageUp) go to the
// next (previous) tab from anywhere in the window.
class SettingsWindow final : public QWidget {
  Q_OBJECT
public:
  // `fileTypes` for the File Types page (made here when none); the window
  // takes it over.
  SettingsWindow(SettingsTab tab, std::shared_ptr<SettingsServices> services, FileTypes* fileTypes = nullptr);
  ~SettingsWindow() override;

  QTabWidget* tabs() const { return tabs_; }
  SettingsTab currentTab() const;
  void showTab(SettingsTab tab);

  GeneralPage& general() const { return *general_; }
  ToolsPage& tools() const { return *tools_; }
  MemoryPage& memory() const { return *memory_; }
  FileTypesPage& fileTypes() const { return *fileTypes_; }

  static QString sizeKey();
  static QSize defaultSize();
  // The size last given to a Settings window, the default when none or not
  // a sensible one.
  static QSize storedSize();
  // The window's size below its menu bar.
  QSize contentSize() const;
  // Whether a new size is kept for the next window (on at first; the
  // screenshot mode, which lengthens the window for its pictures, turns it
  // off).
  void setKeepsSize(bool keeps) { keepsSize_ = keeps; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  // The letters the menu bar's menus take.
  static QString menuBarKeys();

  std::shared_ptr<SettingsServices> services_;
  QTabWidget* tabs_ = nullptr;
  GeneralPage* general_ = nullptr;
  ToolsPage* tools_ = nullptr;
  MemoryPage* memory_ = nullptr;
  FileTypesPage* fileTypes_ = nullptr;
  bool keepsSize_ = true;
};

// Opens a new Settings window on the tab (closing and deleting the one
// opened before), centred, in front and active; the services' menu-bar hook
// sees it first. Main thread. The callers: the menu's Settings…, Tools &
// Downloads… and File Types… items, the start window and the screenshot
// mode.
SettingsWindow* showSettingsWindow(SettingsTab tab, std::shared_ptr<SettingsServices> services);
// The window the last showSettingsWindow made, or null once it is gone.
SettingsWindow* settingsWindow();

}  // namespace tarnwell
