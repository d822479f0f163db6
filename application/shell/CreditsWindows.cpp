/*
 * Builds the two text windows on demand and keeps them: a show call makes its window only while
 * the pointer to it is null, and otherwise just brings the existing one forward. The hooks are
 * read while a window is being made, so hooks set later change nothing in a window that already
 * exists. Each window owns its document; the browser inside only borrows it. The About panel's
 * text takes the standard inputs and passes by the hooks.
 */
#include "shell/CreditsWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextFrameFormat>

#include "platform/DesktopServices.h"
#include "shell/AppInfo.h"

namespace tarnwell {

TextWindow::TextWindow(const QString& title, QSize size, std::unique_ptr<QTextDocument> text,
                       std::function<void(const QUrl&)> openLink, QWidget* parent)
    : QMainWindow(parent), browser_(new QTextBrowser(this)), text_(std::move(text)) {
  setWindowTitle(title);
  // A closed window has to survive, because CreditsWindows shows the same object again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The text's inset: 18 at the sides, 16 above and below.
  QTextFrameFormat frame = text_->rootFrame()->frameFormat();
  frame.setLeftMargin(18);
  frame.setRightMargin(18);
  frame.setTopMargin(16);
  frame.setBottomMargin(16);
  // Setting the document margin also writes it into the root frame's format, so the insets go in
  // after it; the other way round they would be lost.
  text_->setDocumentMargin(0);
  text_->rootFrame()->setFrameFormat(frame);
  browser_->setDocument(text_.get());
  browser_->setReadOnly(true);
  // With this off a click only emits anchorClicked; otherwise the browser would load the address
  // itself and replace the text.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  // Selectable and its links usable, with no text cursor blinking in it.
  browser_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                    Qt::LinksAccessibleByKeyboard);
  browser_->setFrameShape(QFrame::NoFrame);
  connect(browser_, &QTextBrowser::anchorClicked, this, [openLink](const QUrl& url) {
    if (openLink) openLink(url);
  });
  setCentralWidget(browser_);
  resize(size);
  // Read-only: Escape closes it.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
}

// text_ is a member and is destroyed before the base class deletes its child widgets, the browser
// among them.
TextWindow::~TextWindow() {
  // The browser lets go of the text before the text goes.
  browser_->setDocument(nullptr);
}

QTextDocument* TextWindow::text() const {
  return text_.get();
}

CreditsWindows& CreditsWindows::shared() {
  static CreditsWindows windows;
  return windows;
}

std::function<void(const QUrl&)> CreditsWindows::opener() const {
  if (hooks_.openLink) return hooks_.openLink;
  return [](const QUrl& url) { DesktopServices::shared().openLink(url); };
}

Credits::Inputs CreditsWindows::inputs() const {
  return hooks_.inputs ? hooks_.inputs() : Credits::Inputs::standard();
}

TextWindow* CreditsWindows::make(const QString& title, QSize size, std::unique_ptr<QTextDocument> text) {
  auto* window = new TextWindow(title, size, std::move(text), opener());
  if (hooks_.installMenuBar) hooks_.installMenuBar(window);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The area leaves out the desktop's panels. With 1920 × 1040 at (0, 0) its centre is (959,
    // 519), so a 660 × 680 window goes to (629, 179).
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
  return window;
}

static void bringForward(QWidget* window) {
  window->show();
  // show() alone leaves a minimised window minimised.
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

TextWindow* CreditsWindows::showCreditsWindow() {
  if (!credits_) {
    const Credits::Inputs in = inputs();
    credits_ = make(Credits::creditsWindowTitle(in.version, in.build), QSize(660, 680),
                    Credits::creditsText(false, in));
  }
  bringForward(credits_);
  return credits_;
}

TextWindow* CreditsWindows::showHelpWindow() {
  if (!help_) {
    const Credits::Inputs in = inputs();
    const HelpMenus menus =
        hooks_.helpMenus ? hooks_.helpMenus() : HelpMenus::standard(AppInfo::appDisplayName());
    help_ =
        make(Credits::helpWindowTitle(in.version, in.build), QSize(640, 680), Credits::helpText(menus, in));
  }
  bringForward(help_);
  return help_;
}

// Deleting a window clears its QPointer, so the next show call builds a new one with the hooks of
// that moment.
void CreditsWindows::reset() {
  delete credits_.data();
  delete help_.data();
}

void showCreditsWindow() {
  CreditsWindows::shared().showCreditsWindow();
}

void showHelpWindow() {
  CreditsWindows::shared().showHelpWindow();
}

std::unique_ptr<QTextDocument> aboutPanelCredits() {
  return Credits::creditsText(true);
}

}  // namespace tarnwell
