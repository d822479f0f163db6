#include "shell/MainMenu.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHash>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QToolBar>
#include <vector>

#include "model/Prefs.h"
#include "platform/PlatformText.h"
#include "platform/RecentDocuments.h"
#include "shell/AppInfo.h"
#include "shell/EditCommands.h"
#include "shell/LicenseTexts.h"
#include "window/AccessKeys.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell {

namespace {

// The dynamic property installBar sets on a window and MainWindows::isMainWindow reads back.
const char* const mainWindowProperty = "tarnwellMainWindow";

QPointer<AppActions>& sharedActions() {
  // A QPointer does not own the object and turns null when it is destroyed, so shared() cannot
  // hand out a dangling pointer.
  static QPointer<AppActions> actions;
  return actions;
}

QList<QPointer<QWidget>>& mainWindowList() {
  // Windows stand in the order in which they first got a menu bar. The list does not own them: a
  // destroyed window leaves a null entry, which visible() skips and the next installBar removes.
  static QList<QPointer<QWidget>> list;
  return list;
}

// The access key (the underlined letter of Alt+letter) of each menu and
// item, by its object name; unique within its menu. Items whose titles are
// names (recent files, windows, licences) take the letters their menu
// leaves (markNamedItems).
QChar accessKey(const QString& name) {
  // One letter may appear many times here, as 'F' does, because a letter has to be unique only
  // within its own menu. Case counts too: itemText looks for the letter as written before it tries
  // the other case, so 'n' for "uninstall" marks the second letter and not a capital.
  static const QHash<QString, QChar> keys{
      // The menu bar
      {QStringLiteral("fileMenu"), 'F'},
      {QStringLiteral("editMenu"), 'E'},
      {QStringLiteral("viewMenu"), 'V'},
      {QStringLiteral("windowMenu"), 'W'},
      {QStringLiteral("helpMenu"), 'H'},
      // The application's menu
      {QStringLiteral("showAbout"), 'A'},
      {QStringLiteral("checkForUpdates"), 'U'},
      {QStringLiteral("showSettings"), 'S'},
      {QStringLiteral("showTools"), 'T'},
      {QStringLiteral("showFileTypes"), 'F'},
      {QStringLiteral("clearTemp"), 'R'},
      {QStringLiteral("uninstall"), 'n'},
      {QStringLiteral("terminate"), 'Q'},
      // File
      {QStringLiteral("newArchive"), 'N'},
      {QStringLiteral("openArchive"), 'O'},
      {QStringLiteral("openRecentMenu"), 'R'},
      {QStringLiteral("compressFiles"), 'C'},
      {QStringLiteral("showStart"), 'S'},
      {QStringLiteral("addFiles"), 'A'},
      {QStringLiteral("newFolder"), 'F'},
      {QStringLiteral("openSelected"), 'p'},
      {QStringLiteral("openWith"), 'W'},
      {QStringLiteral("extractSelected"), 'E'},
      {QStringLiteral("extractAll"), 'x'},
      {QStringLiteral("testArchive"), 'T'},
      {QStringLiteral("recompress"), 'v'},
      {QStringLiteral("compressSelectionToNew"), 'm'},
      {QStringLiteral("joinParts"), 'J'},
      {QStringLiteral("showInFinder"), 'i'},
      {QStringLiteral("performClose"), 'l'},
      {QStringLiteral("clearRecentDocuments"), 'C'},
      // Edit
      {QStringLiteral("undo"), 'U'},
      {QStringLiteral("redo"), 'R'},
      {QStringLiteral("cut"), 't'},
      {QStringLiteral("copy"), 'C'},
      {QStringLiteral("paste"), 'P'},
      {QStringLiteral("selectAll"), 'A'},
      {QStringLiteral("renameSelected"), 'n'},
      {QStringLiteral("deleteSelected"), 'D'},
      // View
      {QStringLiteral("goBack"), 'B'},
      {QStringLiteral("goUp"), 'E'},
      {QStringLiteral("reload"), 'R'},
      {QStringLiteral("focusFilter"), 'F'},
      {QStringLiteral("toggleJunk"), 'H'},
      {QStringLiteral("runToolbarCustomizationPalette"), 'C'},
      // Window
      {QStringLiteral("performMiniaturize"), 'M'},
      {QStringLiteral("performZoom"), 'Z'},
      {QStringLiteral("arrangeInFront"), 'B'},
      // Help
      {QStringLiteral("showHelp"), 'H'},
      {QStringLiteral("openWebsite"), 'W'},
      {QStringLiteral("showCredits"), 'C'},
      {QStringLiteral("licenseTextsMenu"), 'L'},
  };
  // A name that is not listed gives a null QChar, which itemText takes as no letter to mark.
  return keys.value(name);
}

// A menu's or item's text: its title as it stands, an "&" in it (a title, a
// file name, a window's title) being a character, with the access key
// marked: the first capital of that letter at a word's start, else its
// first appearance in either case.
QString itemText(const QString& title, QChar key = {}) {
  QString text = title;
  // The doubling has to come before the marker is inserted, or the marker would be doubled as well
  // and shown as a character. "Tools & Downloads…" with 'T' ends as "&Tools && Downloads…".
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  if (key.isNull()) return text;
  qsizetype at = -1;
  // The loop stops at the first match, as `at` is then no longer negative. A word starts at the
  // beginning or after something that is neither letter nor digit, so 'W' in "Open With…" gives
  // "Open &With…".
  for (qsizetype i = 0; i < text.size() && at < 0; ++i)
    if (text.at(i) == key && (i == 0 || !text.at(i - 1).isLetterOrNumber())) at = i;
  // Reached when no word starts with the letter: 'v' in "Save As / Recompress…" is found at index
  // 2 and gives "Sa&ve As / Recompress…". If the last search in either case fails too, the text
  // stays unmarked.
  if (at < 0) at = text.indexOf(key);
  if (at < 0) at = text.indexOf(key, 0, Qt::CaseInsensitive);
  if (at >= 0) text.insert(at, QLatin1Char('&'));
  return text;
}

// Gives the items of `m` without an access key (those titled by names:
// windows, recent files, licences) letters the menu's other items leave,
// as far as they go.
void markNamedItems(QMenu* m) {
  // The letters already in use are gathered over the whole menu first, so an item marked further
  // down still keeps its letter from being given to a named item above it.
  QString taken;
  QList<QAction*> unmarked;
  QStringList titles;
  for (QAction* a : m->actions()) {
    if (a->isSeparator() || a->text().isEmpty()) continue;
    const QChar key = accessKeys::keyOf(a->text());
    if (!key.isNull()) {
      taken += key;
      continue;
    }
    unmarked << a;
    titles << accessKeys::plain(a->text());
  }
  // unmarked and titles grow together, so index i means the same item in both, and assign() has to
  // return one text per title in that order.
  const QStringList marked = accessKeys::assign(titles, taken);
  for (qsizetype i = 0; i < unmarked.size(); ++i) unmarked[i]->setText(marked.at(i));
}

// ---- The archive window's commands in the menus ---------------------------------

struct ArchiveItem {
  // Serves three purposes in MenuBuilder::archive: the item's object name, the name its access key
  // is looked up by, and the raw value of the WindowCommand it triggers. Changing it in one place
  // breaks the link to the others.
  const char* selector;
  const char* title;
  // Written as QKeySequence reads it; an empty string means the item has no shortcut.
  const char* keys;
  // The keys are the list's own (its keyPressEvent acts on them): the menu
  // shows them, and takes them only while it is open itself.
  bool listKeys = false;
};

QString archiveItemTitle(const ArchiveItem& item) {
  // This title comes from platformText, so the one in the item is ignored and may be empty, as it
  // is where buildFileMenu adds the command.
  if (QLatin1String(item.selector) == QLatin1String("showInFinder"))
    return platformText::showArchiveInFileManager();
  return QString::fromUtf8(item.title);
}

const std::vector<ArchiveItem>& fileArchiveItemsFirst() {
  // The File menu's archive commands are split into three lists because buildFileMenu puts a
  // separator before each group.
  static const std::vector<ArchiveItem> items{{"addFiles", "Add Files…", "Ctrl+Shift+A"},
                                              {"newFolder", "New Folder", "Ctrl+Shift+N"}};
  return items;
}

const std::vector<ArchiveItem>& fileArchiveItemsSecond() {
  static const std::vector<ArchiveItem> items{{"openSelected", "Open", "Ctrl+Down"},
                                              {"openWith", "Open With…", ""},
                                              {"extractSelected", "Extract Selected To…", "Ctrl+E"},
                                              {"extractAll", "Extract All To…", "Ctrl+Shift+E"},
                                              {"testArchive", "Test Archive", "Ctrl+T"}};
  return items;
}

const std::vector<ArchiveItem>& fileArchiveItemsThird() {
  static const std::vector<ArchiveItem> items{
      {"recompress", "Save As / Recompress…", "Ctrl+Shift+S"},
      {"compressSelectionToNew", "Compress Selected to New Archive…", ""}};
  return items;
}

// Builds the menus of one window; `controller` when it is an archive window.
class MenuBuilder {
public:
  // The bar is a child of the window, so it outlives the builder, which is a temporary in
  // buildMainMenu. For that reason the handlers connected below capture guarded pointers or values
  // and never the builder itself.
  MenuBuilder(QWidget* window, ArchiveWindowController* controller)
      : window_(window), controller_(controller), shared_(AppActions::shared()) {
    bar_ = new QMenuBar(window);
    bar_->setObjectName(QStringLiteral("mainMenu"));
  }

  QMenuBar* build() {
    // The order of these calls is the order of the menus in the bar.
    buildApplicationMenu();
    buildFileMenu();
    buildEditMenu();
    buildViewMenu();
    buildWindowMenu();
    buildHelpMenu();
    return bar_;
  }

private:
  QMenu* menu(const QString& title, const QString& name) {
    // "applicationMenu" is not in the accessKey table, so its key is null here and stays so when
    // the name begins with F, E, V, W or H. A name such as "Archiver" would get 'A', while "Files"
    // would get no letter, leaving Alt+F to the File menu.
    QChar key = accessKey(name);
    // The application's menu has its name's first letter where no other
    // menu of the bar takes it.
    if (name == QLatin1String("applicationMenu") && !title.isEmpty() &&
        !QStringLiteral("FEVWH").contains(title.at(0).toUpper()))
      key = title.at(0);
    QMenu* m = bar_->addMenu(itemText(title, key));
    m->setObjectName(name);
    // Each menu of an archive window has the controller validate its actions just before it opens.
    // An enabled state that changes there reaches the items through the `changed` connection made
    // in archive(). The guard covers both a deleted controller and one that is closed but still
    // exists.
    if (controller_) {
      QPointer<ArchiveWindowController> c(controller_);
      QObject::connect(m, &QMenu::aboutToShow, m, [c] {
        if (c && !c->isClosed()) c->validateActions();
      });
    }
    return m;
  }

  // A shared application action, or a disabled stand-in when there are
  // none (a window made outside the application).
  void app(QMenu* m, const QString& selector, const QString& title, const QString& keys) {
    if (shared_) {
      // The same QAction goes into the bar of each window, so its enabled and checked states and
      // its text are the same in all of them. The menu does not take ownership; the action still
      // belongs to AppActions.
      if (QAction* a = shared_->action(selector)) {
        m->addAction(a);
        return;
      }
    }
    QAction* standIn = m->addAction(itemText(title, accessKey(selector)));
    standIn->setObjectName(selector);
    if (!keys.isEmpty()) standIn->setShortcut(QKeySequence(keys));
    standIn->setEnabled(false);
  }

  // An item of this window alone.
  QAction* own(QMenu* m, const QString& selector, const QString& title, const QString& keys,
               std::function<void()> handler) {
    // The item belongs to the menu and goes with it. An empty handler is a valid argument and
    // yields a disabled item, which archive() and buildViewMenu rely on.
    QAction* a = m->addAction(itemText(title, accessKey(selector)));
    a->setObjectName(selector);
    if (!keys.isEmpty()) a->setShortcut(QKeySequence(keys));
    a->setShortcutContext(Qt::WindowShortcut);
    if (handler)
      QObject::connect(a, &QAction::triggered, a, [handler = std::move(handler)] { handler(); });
    else
      a->setEnabled(false);
    return a;
  }

  // An archive command: the archive window's own action, under the menu's
  // title and keys; a disabled stand-in in other windows.
  void archive(QMenu* m, const ArchiveItem& item) {
    const QString selector = QString::fromUtf8(item.selector);
    // Made without a handler, so the item starts out disabled and stays that way when there is no
    // controller, no WindowCommand of that name, or no action for it.
    QAction* proxy = own(m, selector, archiveItemTitle(item), QString::fromUtf8(item.keys), {});
    // With the widget context the keys count only while the menu itself has the focus, so they do
    // not compete with the list, which handles the same keys on its own.
    if (item.listKeys) proxy->setShortcutContext(Qt::WidgetShortcut);
    proxy->setEnabled(false);
    if (!controller_) return;
    const std::optional<WindowCommand> command = windowCommand::fromRawValue(selector);
    QAction* source = command ? controller_->action(*command) : nullptr;
    if (!source) return;
    // Icon and state are copied once here; later only the enabled state is followed. The icon is
    // set on the item but kept out of the menu's display.
    proxy->setIcon(source->icon());
    proxy->setIconVisibleInMenu(false);
    proxy->setEnabled(source->isEnabled());
    // The raw source pointer is enough in this lambda because the source is the sender, so it
    // exists whenever this runs. The proxy as context object ends the connection when the menu
    // goes.
    QObject::connect(source, &QAction::changed, proxy,
                     [proxy, source] { proxy->setEnabled(source->isEnabled()); });
    // Here the proxy is the sender and may outlive the source, so the pointer has to be guarded.
    // The menu item runs the source action instead of a copy of its work, so both take the same
    // path.
    QPointer<QAction> weakSource(source);
    QObject::connect(proxy, &QAction::triggered, proxy, [weakSource] {
      if (weakSource && weakSource->isEnabled()) weakSource->trigger();
    });
  }

  void buildApplicationMenu() {
    const QString name = AppInfo::appDisplayName();
    QMenu* m = menu(name, QStringLiteral("applicationMenu"));
    // Qt hides the tool tips of menu items unless asked; AppActions sets tips on "clearTemp" and
    // "uninstall", which are in this menu.
    m->setToolTipsVisible(true);
    app(m, QStringLiteral("showAbout"), QStringLiteral("About ") + name, {});
    app(m, QStringLiteral("checkForUpdates"), QStringLiteral("Check for Updates…"), {});
    m->addSeparator();
    app(m, QStringLiteral("showSettings"), QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"));
    app(m, QStringLiteral("showTools"), QStringLiteral("Tools & Downloads…"), {});
    app(m, QStringLiteral("showFileTypes"), QStringLiteral("File Types…"), {});
    m->addSeparator();
    app(m, QStringLiteral("clearTemp"), QStringLiteral("Remove Temporary Files…"), {});
    app(m, QStringLiteral("uninstall"), QStringLiteral("Uninstall ") + name + QStringLiteral("…"), {});
    m->addSeparator();
    app(m, QStringLiteral("terminate"), QStringLiteral("Quit ") + name, QStringLiteral("Ctrl+Q"));
  }

  void buildFileMenu() {
    QMenu* m = menu(QStringLiteral("File"), QStringLiteral("fileMenu"));
    app(m, QStringLiteral("newArchive"), QStringLiteral("New Archive…"), QStringLiteral("Ctrl+N"));
    app(m, QStringLiteral("openArchive"), QStringLiteral("Open Archive…"), QStringLiteral("Ctrl+O"));
    QMenu* recent =
        m->addMenu(itemText(QStringLiteral("Open Recent"), accessKey(QStringLiteral("openRecentMenu"))));
    recent->setObjectName(QStringLiteral("openRecentMenu"));
    QPointer<AppActions> actions(shared_);
    // Rebuilds the submenu from nothing: clear() also deletes the old items the menu owns,
    // together with their connections.
    auto fillRecent = [recent, actions] {
      recent->clear();
      for (const QString& path : RecentDocuments::shared().paths()) {
        // A path whose file is gone is skipped here but stays in the stored list, so it shows
        // again if the file comes back.
        if (!QFileInfo::exists(path)) continue;
        QAction* a = recent->addAction(itemText(QFileInfo(path).fileName()));
        a->setToolTip(path);
        a->setData(path);
        if (actions && actions->handlers().openRecent)
          QObject::connect(a, &QAction::triggered, a, [actions, path] {
            if (actions) actions->handlers().openRecent(path);
          });
        else
          a->setEnabled(false);
      }
      if (!recent->isEmpty()) recent->addSeparator();
      QAction* clear = recent->addAction(
          itemText(QStringLiteral("Clear Menu"), accessKey(QStringLiteral("clearRecentDocuments"))));
      clear->setObjectName(QStringLiteral("clearRecentDocuments"));
      // Goes by the stored list and not by what is shown. With two stored paths whose files are
      // both gone, the menu holds Clear Menu alone, and it is still enabled.
      clear->setEnabled(!RecentDocuments::shared().paths().isEmpty());
      QObject::connect(clear, &QAction::triggered, clear, [] { RecentDocuments::shared().clear(); });
      markNamedItems(recent);
    };
    fillRecent();
    // Filled once at building time so that the submenu is not empty, then again at each opening,
    // since files and the list may have changed in between.
    QObject::connect(recent, &QMenu::aboutToShow, recent, fillRecent);
    app(m, QStringLiteral("compressFiles"), QStringLiteral("Compress Files…"), QStringLiteral("Ctrl+K"));
    app(m, QStringLiteral("showStart"), QStringLiteral("Start Window"), QStringLiteral("Ctrl+Shift+1"));
    m->addSeparator();
    for (const ArchiveItem& item : fileArchiveItemsFirst()) archive(m, item);
    m->addSeparator();
    for (const ArchiveItem& item : fileArchiveItemsSecond()) archive(m, item);
    m->addSeparator();
    for (const ArchiveItem& item : fileArchiveItemsThird()) archive(m, item);
    app(m, QStringLiteral("joinParts"), QStringLiteral("Join Split Parts…"), QStringLiteral("Ctrl+Shift+J"));
    m->addSeparator();
    archive(m, {"showInFinder", "", "Ctrl+Shift+R"});
    QPointer<QWidget> window(window_);
    // close() lets the window's close event decide, so a window that refuses it stays open.
    own(m, QStringLiteral("performClose"), QStringLiteral("Close"), QStringLiteral("Ctrl+W"), [window] {
      if (window) window->close();
    });
  }

  void buildEditMenu() {
    QMenu* m = menu(QStringLiteral("Edit"), QStringLiteral("editMenu"));
    app(m, QStringLiteral("undo"), QStringLiteral("Undo"), QStringLiteral("Ctrl+Z"));
    app(m, QStringLiteral("redo"), QStringLiteral("Redo"), QStringLiteral("Ctrl+Shift+Z"));
    m->addSeparator();
    app(m, QStringLiteral("cut"), QStringLiteral("Cut"), QStringLiteral("Ctrl+X"));
    app(m, QStringLiteral("copy"), QStringLiteral("Copy"), QStringLiteral("Ctrl+C"));
    app(m, QStringLiteral("paste"), QStringLiteral("Paste"), QStringLiteral("Ctrl+V"));
    app(m, QStringLiteral("selectAll"), QStringLiteral("Select All"), QStringLiteral("Ctrl+A"));
    m->addSeparator();
    // The last value marks F2 as the list's own key, so this item does not take it for the whole
    // window as the other archive commands do with theirs.
    archive(m, {"renameSelected", "Rename", "F2", true});
    archive(m, {"deleteSelected", "Delete from Archive…", "Ctrl+Backspace"});
  }

  void buildViewMenu() {
    QMenu* m = menu(QStringLiteral("View"), QStringLiteral("viewMenu"));
    archive(m, {"goBack", "Back", "Ctrl+["});
    archive(m, {"goUp", "Enclosing Folder", "Ctrl+Up"});
    archive(m, {"reload", "Reload", "Ctrl+R"});
    // Stays empty in a window without a controller, which makes own() disable the item. The same
    // holds for `customize` below.
    std::function<void()> filter;
    if (controller_) {
      QPointer<ArchiveWindowController> c(controller_);
      filter = [c] {
        if (c && !c->isClosed()) c->focusFilter();
      };
    }
    own(m, QStringLiteral("focusFilter"), QStringLiteral("Filter This Folder"), QStringLiteral("Ctrl+F"),
        std::move(filter));
    m->addSeparator();
    app(m, QStringLiteral("toggleJunk"), QStringLiteral("Show Hidden Files"), QStringLiteral("Ctrl+Shift+."));
    m->addSeparator();
    std::function<void()> customize;
    if (controller_) {
      QPointer<ArchiveWindowController> c(controller_);
      customize = [c] {
        if (!c || c->isClosed() || !c->toolbar()) return;
        QToolBar* toolbar = c->toolbar();
        // Sends the toolbar's own request signal, so this item reaches whatever is connected to it
        // for a right click. The position is in the toolbar's coordinates, as that signal expects.
        emit toolbar->customContextMenuRequested(toolbar->rect().center());
      };
    }
    own(m, QStringLiteral("runToolbarCustomizationPalette"), QStringLiteral("Customize Toolbar…"), {},
        std::move(customize));
  }

  void buildWindowMenu() {
    QMenu* m = menu(QStringLiteral("Window"), QStringLiteral("windowMenu"));
    QPointer<QWidget> window(window_);
    own(m, QStringLiteral("performMiniaturize"), QStringLiteral("Minimize"), QStringLiteral("Ctrl+M"),
        [window] {
          if (window) window->showMinimized();
        });
    QAction* zoom = own(m, QStringLiteral("performZoom"), QStringLiteral("Zoom"), {}, [window] {
      if (!window) return;
      if (window->isMaximized())
        window->showNormal();
      else
        window->showMaximized();
    });
    m->addSeparator();
    own(m, QStringLiteral("arrangeInFront"), QStringLiteral("Bring All to Front"), {}, [window] {
      // The other windows are raised first and this one last, so it ends on top and has the focus.
      for (QWidget* w : MainWindows::visible()) w->raise();
      if (window && window->isVisible()) {
        window->raise();
        window->activateWindow();
      }
    });
    // Marks where the window list begins: whatever follows it is thrown away and rebuilt at each
    // opening, so a fixed item has to be added before it.
    QAction* listStart = m->addSeparator();
    listStart->setObjectName(QStringLiteral("windowListStart"));
    QObject::connect(m, &QMenu::aboutToShow, m, [m, listStart, zoom, window] {
      // Equal minimum and maximum sizes mean a window of fixed size, which cannot be zoomed.
      if (window) zoom->setEnabled(window->minimumSize() != window->maximumSize());
      bool after = false;
      // actions() returns a copy of the list, so removing items does not disturb the loop. An item
      // is taken out at once, so that it is not shown beside its replacement, and deleted later
      // from the event loop.
      for (QAction* a : m->actions()) {
        if (after) {
          m->removeAction(a);
          a->deleteLater();
        }
        // Set after the test above, so the separator itself is kept.
        if (a == listStart) after = true;
      }
      for (QWidget* w : MainWindows::visible()) {
        QAction* a = m->addAction(itemText(w->windowTitle()));
        a->setObjectName(QStringLiteral("windowListItem"));
        a->setCheckable(true);
        a->setChecked(w == window.data());
        QPointer<QWidget> target(w);
        QObject::connect(a, &QAction::triggered, a, [target] {
          if (!target) return;
          // Minimized windows are in the list too, as Qt counts them as visible. Clearing just
          // this flag brings a window back maximized if it was so before.
          target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
          target->raise();
          target->activateWindow();
        });
      }
      // Has to come last, since the titles were added just now; Minimize, Zoom and Bring All to
      // Front keep their letters M, Z and B.
      markNamedItems(m);
    });
  }

  void buildHelpMenu() {
    QMenu* m = menu(QStringLiteral("Help"), QStringLiteral("helpMenu"));
    app(m, QStringLiteral("showHelp"), AppInfo::appDisplayName() + QStringLiteral(" Help"),
        QStringLiteral("F1"));
    m->addSeparator();
    app(m, QStringLiteral("openWebsite"), platformText::websiteItem(AppInfo::siteURL().host()), {});
    app(m, QStringLiteral("showCredits"), QStringLiteral("Credits, Licenses & Disclaimer"), {});
    QMenu* licenses =
        m->addMenu(itemText(QStringLiteral("License Texts"), accessKey(QStringLiteral("licenseTextsMenu"))));
    licenses->setObjectName(QStringLiteral("licenseTextsMenu"));
    for (const QString& title : AppActions::licenseTitles())
      app(licenses, QStringLiteral("openLicense:") + title, title, {});
    // Writes the letters into the shared actions themselves, so they show in the other windows'
    // bars as well.
    markNamedItems(licenses);
  }

  // The builder uses these plain pointers only while it builds. shared_ is read once in the
  // constructor and is null when no AppActions is set; controller_ is null for a window that is
  // not an archive window.
  QWidget* window_;
  ArchiveWindowController* controller_;
  AppActions* shared_;
  QMenuBar* bar_ = nullptr;
};

void installBar(QWidget* window, QMenuBar* bar) {
  // A QMainWindow has its own place for the bar, and another window takes it through its layout.
  // With neither, the bar remains a mere child of the window.
  if (auto* main = qobject_cast<QMainWindow*>(window)) {
    main->setMenuBar(bar);
  } else if (QLayout* layout = window->layout()) {
    layout->setMenuBar(bar);
  }
  window->setProperty(mainWindowProperty, true);
  auto& list = mainWindowList();
  // Null entries go first, and the test after it keeps a window whose bar is built a second time
  // from being listed twice.
  list.removeIf([](const QPointer<QWidget>& w) { return w.isNull(); });
  if (!list.contains(window)) list.append(window);
}

}  // namespace

// ---- AppActions ------------------------------------------------------------------

AppActions::AppActions(Handlers handlers, QObject* parent) : QObject(parent), handlers_(std::move(handlers)) {
  const QString name = AppInfo::appDisplayName();
  // Has to refer to the member: the constructor's parameter has already been moved from. A handler
  // that is empty in here gives a disabled action through add().
  const Handlers& h = handlers_;
  add(QStringLiteral("showAbout"), QStringLiteral("About ") + name, {}, h.showAbout);
  add(QStringLiteral("checkForUpdates"), QStringLiteral("Check for Updates…"), {}, h.checkForUpdates);
  add(QStringLiteral("showSettings"), QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), h.showSettings);
  add(QStringLiteral("showTools"), QStringLiteral("Tools & Downloads…"), {}, h.showTools);
  add(QStringLiteral("showFileTypes"), QStringLiteral("File Types…"), {}, h.showFileTypes);
  add(QStringLiteral("clearTemp"), QStringLiteral("Remove Temporary Files…"), {}, h.clearTemp)
      ->setToolTip(platformText::clearTempTip());
  add(QStringLiteral("uninstall"), QStringLiteral("Uninstall ") + name + QStringLiteral("…"), {}, h.uninstall)
      ->setToolTip(platformText::uninstallTip());
  add(QStringLiteral("terminate"), QStringLiteral("Quit ") + name, QStringLiteral("Ctrl+Q"), h.terminate);
  add(QStringLiteral("newArchive"), QStringLiteral("New Archive…"), QStringLiteral("Ctrl+N"), h.newArchive);
  add(QStringLiteral("openArchive"), QStringLiteral("Open Archive…"), QStringLiteral("Ctrl+O"),
      h.openArchive);
  add(QStringLiteral("compressFiles"), QStringLiteral("Compress Files…"), QStringLiteral("Ctrl+K"),
      h.compressFiles);
  add(QStringLiteral("showStart"), QStringLiteral("Start Window"), QStringLiteral("Ctrl+Shift+1"),
      h.showStart);
  add(QStringLiteral("joinParts"), QStringLiteral("Join Split Parts…"), QStringLiteral("Ctrl+Shift+J"),
      h.joinParts);
  // The six edit commands need no handler from outside, as they act on the focused widget. They
  // have to be added before EditCommandStates is made, because action() would give null for a name
  // not yet in the map.
  add(QStringLiteral("undo"), QStringLiteral("Undo"), QStringLiteral("Ctrl+Z"),
      [] { editFocused(EditCommand::undo); });
  add(QStringLiteral("redo"), QStringLiteral("Redo"), QStringLiteral("Ctrl+Shift+Z"),
      [] { editFocused(EditCommand::redo); });
  add(QStringLiteral("cut"), QStringLiteral("Cut"), QStringLiteral("Ctrl+X"),
      [] { editFocused(EditCommand::cut); });
  add(QStringLiteral("copy"), QStringLiteral("Copy"), QStringLiteral("Ctrl+C"),
      [] { editFocused(EditCommand::copy); });
  add(QStringLiteral("paste"), QStringLiteral("Paste"), QStringLiteral("Ctrl+V"),
      [] { editFocused(EditCommand::paste); });
  add(QStringLiteral("selectAll"), QStringLiteral("Select All"), QStringLiteral("Ctrl+A"),
      [] { editFocused(EditCommand::selectAll); });
  // Enabled only where they can act on the focused widget.
  new EditCommandStates({{EditCommand::undo, action(QStringLiteral("undo"))},
                         {EditCommand::redo, action(QStringLiteral("redo"))},
                         {EditCommand::cut, action(QStringLiteral("cut"))},
                         {EditCommand::copy, action(QStringLiteral("copy"))},
                         {EditCommand::paste, action(QStringLiteral("paste"))},
                         {EditCommand::selectAll, action(QStringLiteral("selectAll"))}},
                        this);

  QAction* junk = add(QStringLiteral("toggleJunk"), QStringLiteral("Show Hidden Files"),
                      QStringLiteral("Ctrl+Shift+."), h.toggleJunk);
  junk->setCheckable(true);
  // The handler hangs on `triggered`, which setChecked does not emit, so showing the current
  // setting here does not flip it.
  junk->setChecked(Prefs::shared().showHiddenFiles());
  QPointer<QAction> weakJunk(junk);
  // Keeps the check mark in step when the setting is changed elsewhere. The action is guarded, and
  // its signals are blocked so that following the setting does not look like a new change.
  const int observer = Prefs::shared().addObserver([weakJunk](const QString& key) {
    if (key != QLatin1String("showHiddenFiles") || !weakJunk) return;
    const QSignalBlocker block(weakJunk.data());
    weakJunk->setChecked(Prefs::shared().showHiddenFiles());
  });
  // Without this the observer would stay registered after the object is gone. The lambda captures
  // just the number, since the AppActions part no longer exists when `destroyed` is emitted.
  connect(this, &QObject::destroyed, [observer] { Prefs::shared().removeObserver(observer); });

  add(QStringLiteral("showHelp"), name + QStringLiteral(" Help"), QStringLiteral("F1"), h.showHelp);
  add(QStringLiteral("openWebsite"), platformText::websiteItem(AppInfo::siteURL().host()), {}, h.openWebsite);
  add(QStringLiteral("showCredits"), QStringLiteral("Credits, Licenses & Disclaimer"), {}, h.showCredits);
  for (const QString& title : licenseTitles()) {
    // Stays empty when there is no openLicense handler, so add() disables the item; a lambda made
    // regardless would count as a handler and leave it enabled.
    std::function<void()> open;
    if (h.openLicense) open = [f = h.openLicense, title] { f(title); };
    add(QStringLiteral("openLicense:") + title, title, {}, open);
  }
}

AppActions::~AppActions() {
  // Clears the shared pointer only if it still means this object, so deleting an old one does not
  // undo a later setShared().
  if (sharedActions() == this) sharedActions() = nullptr;
}

AppActions* AppActions::shared() {
  return sharedActions();
}

void AppActions::setShared(AppActions* actions) {
  sharedActions() = actions;
}

QAction* AppActions::action(const QString& selector) const {
  return actions_.value(selector);
}

const QStringList& AppActions::licenseTitles() {
  static const QStringList titles = LicenseTexts::titles();
  return titles;
}

QAction* AppActions::add(const QString& selector, const QString& title, const QString& keys,
                         const std::function<void()>& handler) {
  // Owned by this object and not by a menu, so closing a window does not delete it. markNamedItems
  // may later replace the text of a title that has no access key.
  auto* a = new QAction(itemText(title, accessKey(selector)), this);
  a->setObjectName(selector);
  if (!keys.isEmpty()) a->setShortcut(QKeySequence(keys));
  // The keys work in a window whose menus hold the action, and not across the whole application.
  a->setShortcutContext(Qt::WindowShortcut);
  if (handler)
    connect(a, &QAction::triggered, this, [handler] { handler(); });
  else
    a->setEnabled(false);
  actions_.insert(selector, a);
  return a;
}

// ---- Menu bars ----------------------------------------------------------------------

QMenuBar* buildMainMenu(QWidget* window) {
  if (!window) return nullptr;
  for (ArchiveWindowController* controller : ArchiveWindowController::openWindows())
    if (controller->window() == window) return buildMainMenu(*controller);
  QMenuBar* bar = MenuBuilder(window, nullptr).build();
  installBar(window, bar);
  return bar;
}

QMenuBar* buildMainMenu(ArchiveWindowController& controller) {
  // The window is taken from the controller, so the bar and the commands in it belong to the same
  // archive window.
  QMenuBar* bar = MenuBuilder(controller.window(), &controller).build();
  installBar(controller.window(), bar);
  return bar;
}

bool MainWindows::isMainWindow(const QWidget* window) {
  // True once installBar has run for the window; null and windows without the property give false.
  return window && window->property(mainWindowProperty).toBool();
}

QList<QWidget*> MainWindows::visible() {
  QList<QWidget*> shown;
  // Leaves out destroyed and hidden windows but keeps minimized ones, which the Window menu needs
  // in order to bring them back.
  for (const QPointer<QWidget>& w : mainWindowList())
    if (w && w->isVisible()) shown << w.data();
  return shown;
}

QList<QWidget*> MainWindows::onScreen() {
  QList<QWidget*> shown = visible();
  // Drops the minimized windows that visible() includes.
  shown.removeIf([](QWidget* w) { return w->isMinimized(); });
  return shown;
}

}  // namespace tarnwell
