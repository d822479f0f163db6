/*
 * Builds the About dialog in the constructor as one column: icon, name, version, credits if there
 * are any, and a Close button. The layout holds the dialog at its size hint, so the window's size
 * follows the height that fitCredits() gives the credits. That height is measured once while
 * building and again at each show.
 */
#include "shell/AboutPanel.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/AppIcons.h"
#include "shell/AppInfo.h"

namespace tarnwell {

namespace {

// The width the credits are wrapped to. The browser's fixed width and the measuring in
// fitCredits() both use it and must agree, or the measured height would not fit the lines shown.
constexpr int kCreditsWidth = 360;

}  // namespace

QString AboutPanel::nameLine() {
  return AppInfo::appDisplayName();
}

QString AboutPanel::versionLine() {
  return AppInfo::appVersion() + QStringLiteral(" (build ") + AppInfo::appBuild() + QStringLiteral(")");
}

AboutPanel::AboutPanel(const QString& credits, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("aboutPanel"));
  setWindowTitle(QStringLiteral("About ") + AppInfo::appDisplayName());
  // Closing only hides the panel, so a pointer to it stays valid and it can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(8);

  auto* icon = new QLabel(this);
  QIcon appIcon = AppIcons::application();
  if (appIcon.isNull()) appIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  // Drawn for the screen's pixel ratio: at a ratio of 2 the 64 by 64 icon is asked for with 128 by
  // 128 pixels.
  icon->setPixmap(appIcon.pixmap(QSize(64, 64), devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);

  name_ = new QLabel(nameLine(), this);
  name_->setObjectName(QStringLiteral("name"));
  name_->setAlignment(Qt::AlignCenter);
  QFont bold = name_->font();
  bold.setBold(true);
  // Scales with the user's font: 13 points become 14.
  bold.setPointSizeF(bold.pointSizeF() * 14.0 / 13.0);
  name_->setFont(bold);
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(name_);

  version_ = new QLabel(versionLine(), this);
  version_->setObjectName(QStringLiteral("version"));
  version_->setAlignment(Qt::AlignCenter);
  QPalette secondary = version_->palette();
  secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
  version_->setPalette(secondary);
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(version_);

  if (!credits.trimmed().isEmpty()) {
    credits_ = new QTextBrowser(this);
    credits_->setObjectName(QStringLiteral("credits"));
    credits_->setOpenExternalLinks(true);
    credits_->setFrameShape(QFrame::NoFrame);
    QPalette plain = credits_->palette();
    plain.setColor(QPalette::Base, palette().color(QPalette::Window));
    credits_->setPalette(plain);
    // A whole document keeps its own layout; a fragment is centred here.
    credits_->setHtml(credits.contains(QLatin1String("<html"))
                          ? credits
                          : QStringLiteral("<div align=\"center\">") + credits + QStringLiteral("</div>"));
    // The scroll bar's width is added on top, so long credits keep the full text width beside it.
    credits_->setFixedWidth(kCreditsWidth + credits_->verticalScrollBar()->sizeHint().width());
    credits_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fitCredits();
    column->addWidget(credits_);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Alt+C closes it, as Escape does.
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("&Close"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addSpacing(4);
  column->addWidget(buttons);
  setMinimumWidth(300);
  // The user cannot resize the dialog, and it grows or shrinks with its contents.
  column->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutPanel::fitCredits() {
  if (!credits_) return;
  constexpr int kMostHeight = 320;
  QTextDocument* document = credits_->document();
  // Must come before the size is read, as the height depends on where the lines wrap.
  document->setTextWidth(kCreditsWidth);
  // Rounded up with two pixels to spare, so the last line is not cut: a height of 200.3 without a
  // frame gives 203. Beyond kMostHeight the credits scroll.
  const int height = int(std::ceil(document->size().height())) + 2 * credits_->frameWidth() + 2;
  credits_->setFixedHeight(std::min(height, kMostHeight));
}

void AboutPanel::showEvent(QShowEvent* event) {
  // Measured again in the fonts the panel is drawn with.
  fitCredits();
  QDialog::showEvent(event);
}

}  // namespace tarnwell
