#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "shell/Credits.h"
#include "shell/HelpMenus.h"

class QTextBrowser;
class QTextDocument;

namespace tarnwell {

// A window that shows one read-only text: selectable, its links opened
// through `openLink` rather than followed inside it. Closing it only hides
// it; the text and its scroll position stay.
class TextWindow : public QMainWindow {
  Q_OBJECT
public:
  TextWindow(const QString& title, QSize size, std::unique_ptr<QTextDocument> text,
             std::function<void(const QUrl&)> openLink, QWidget* parent = nullptr);
  ~TextWindow() override;

  QTextBrowser* browser() const { return browser_; }
  QTextDocument* text() const;

private:
  QTextBrowser* browser_;
  std::unique_ptr<QTextDocument> text_;
};

// The credits window ("Credits, Licenses & Disclaimer") and the help window:
// each made on its first showing, kept for the rest of the run and brought
// forward again by later calls without rebuilding its text.
//
// Main thread. The shell sets the hooks once, before the first window is
// shown: the menus' own paths and keys for the help page, a menu bar for
// each new window, how links open.
class CreditsWindows {
public:
  struct Hooks {
    // Opens a clicked address; the desktop's browser when empty.
    std::function<void(const QUrl&)> openLink;
    // Gives a new window its menu bar; nothing when empty.
    std::function<void(QMainWindow*)> installMenuBar;
    // Where the help page finds the menus' commands; HelpMenus::standard()
    // when empty.
    std::function<HelpMenus()> helpMenus;
    // The build's facts; Credits::Inputs::standard() when empty.
    std::function<Credits::Inputs()> inputs;
  };

  static CreditsWindows& shared();

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // Shows the window (making it the first time) and returns it.
  TextWindow* showCreditsWindow();
  TextWindow* showHelpWindow();

  // The windows once made, else null.
  TextWindow* creditsWindow() const { return credits_; }
  TextWindow* helpWindow() const { return help_; }

  // Forgets both windows, closing them (tests).
  void reset();

private:
  TextWindow* make(const QString& title, QSize size, std::unique_ptr<QTextDocument> text);
  std::function<void(const QUrl&)> opener() const;
  Credits::Inputs inputs() const;

  Hooks hooks_;
  QPointer<TextWindow> credits_;
  QPointer<TextWindow> help_;
};

// CreditsWindows::shared()'s windows.
void showCreditsWindow();
void showHelpWindow();
// The About panel's credits block: a fresh centred text each time.
std::unique_ptr<QTextDocument> aboutPanelCredits();

}  // namespace tarnwell
