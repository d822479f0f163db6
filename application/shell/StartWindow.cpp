/*
 * Builds the start window and its drop zone, and turns clicks and drops into calls of the
 * callbacks in Actions. The constructor lays out header, commands, drop zone and footer from top
 * to bottom, and fixes the size once all rows exist. A drop is filtered by DropZone::localFiles,
 * handed to onDrop on a later turn of the event loop, and passed on to openItems. Each callback is
 * tested before its call, so an empty one makes its control do nothing.
 */
#include "shell/StartWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/SymbolIcons.h"
#include "shell/AppIcons.h"
#include "shell/AppInfo.h"
#include "window/AccessKeys.h"

namespace tarnwell {

namespace {

// The muted colour shared by the resting frame, the drop text, the subtitle and the caption.
QColor secondaryColor(const QPalette& palette) {
  return palette.color(QPalette::PlaceholderText);
}

// A push button whose label is a symbol above its title; the three of a row
// share its width.
QPushButton* commandButton(const QString& title, const QString& symbol, const QString& name,
                           QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  // The button's own text stays empty, as the title is in a child label, so assistive tools need
  // the name set here.
  button->setAccessibleName(accessKeys::plain(title));
  // QPushButton takes its size hint from its own text and icon, both unset here, and not from the
  // layout inside. The minimum height makes the room for the two labels.
  button->setMinimumHeight(64);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(button);
  column->setContentsMargins(6, 8, 6, 8);
  column->setSpacing(6);
  auto* icon = new QLabel(button);
  // Three sources in turn: the icon found under the theme name, the symbol's own icon, then the
  // style's plain file icon.
  QIcon image = AppIcons::find(SymbolIcons::themeName(symbol));
  if (image.isNull()) image = SymbolIcons::icon(symbol);
  if (image.isNull()) image = button->style()->standardIcon(QStyle::SP_FileIcon);
  icon->setPixmap(image.pixmap(QSize(22, 22), button->devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The title carries the button's access key: Alt and its letter click
  // the button.
  auto* text = new QLabel(title, button);
  // A QLabel treats the letter after an ampersand as a shortcut only when it has a buddy.
  text->setBuddy(button);
  text->setAlignment(Qt::AlignCenter);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(icon);
  column->addWidget(text);
  return button;
}

}  // namespace

// ---- DropZone ---------------------------------------------------------------------

DropZone::DropZone(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dropZone"));
  setAcceptDrops(true);
  setFixedHeight(120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(
      QStringLiteral("Drop archives here to open them, or files and folders to compress them."));
}

QSize DropZone::sizeHint() const {
  // The window's width less its left and right margins of 20: 520 - 40 = 480.
  return {StartWindow::contentWidth - 40, 120};
}

QStringList DropZone::localFiles(const QMimeData* data) {
  QStringList files;
  // Null data counts as a drag without files. In a mixed drag the other URLs are skipped, so one
  // file and one web link give a list of one, and the drag is accepted.
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files << url.toLocalFile();
  return files;
}

void DropZone::setTargeted(bool on) {
  // Repaints only on a real change of state.
  if (targeted_ == on) return;
  targeted_ = on;
  update();
}

void DropZone::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor color = targeted_ ? palette().color(QPalette::Highlight) : secondaryColor(palette());
  // Halves whatever opacity the palette colour has, so a colour already at 0.6 is drawn at 0.3.
  if (!targeted_) color.setAlphaF(color.alphaF() * 0.5);
  QPen pen(color, 2.0);
  // The dash pattern is in pen widths: 6 on, 6 off.
  pen.setDashPattern({3.0, 3.0});
  // A square cap would add half the pen width to both ends of a dash, making 6 on, 6 off into 8
  // on, 4 off.
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  // The stroke is centred on its path, so an inset of 1, half the pen width, keeps the whole line
  // inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);

  painter.setPen(secondaryColor(palette()));
  painter.drawText(
      rect(), Qt::AlignCenter,
      QStringLiteral("Drop archives here to open them,\nor files and folders to compress them."));
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  if (localFiles(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Set only after the drag was accepted; dragLeaveEvent and dropEvent are the two places that
  // clear it.
  setTargeted(true);
}

void DropZone::dragMoveEvent(QDragMoveEvent* event) {
  if (localFiles(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) {
  setTargeted(false);
}

void DropZone::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the highlight is cleared here, before the drop can be
  // refused.
  setTargeted(false);
  // The paths are copied out now, because the mime data need not outlive this event, while the
  // timer below runs after it.
  const QStringList files = localFiles(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // After the drop has returned to its source.
  QTimer::singleShot(0, this, [this, files] {
    // onDrop is read when the timer fires, not when the files were dropped. With the zone as its
    // context, the timer does not fire once the zone is gone.
    if (onDrop) onDrop(files);
  });
}

// ---- StartWindow ---------------------------------------------------------------------

StartWindow::StartWindow(Actions actions, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("startWindow"));
  setWindowTitle(AppInfo::appDisplayName());
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(20, 20, 20, 20);
  rows->setSpacing(14);

  // The name and what the program does, at the left.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  QIcon appIcon = AppIcons::application();
  if (appIcon.isNull()) appIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  icon->setPixmap(appIcon.pixmap(QSize(56, 56), devicePixelRatioF()));
  icon->setFixedSize(56, 56);
  // An icon that has no pixmap of 56 is stretched to fill the fixed square.
  icon->setScaledContents(true);
  header->addWidget(icon, 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  auto* title = new QLabel(AppInfo::appDisplayName(), this);
  title->setObjectName(QStringLiteral("title"));
  // With a default of 10 points the title gets about 15.4, and the caption in the footer, at
  // 11/13, about 8.5.
  QFont titleFont = title->font();
  // Sizes as the desktop's default font stands to 13 points.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 20.0 / 13.0);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  auto* subtitle = new QLabel(QStringLiteral("Open, make and change ZIP, 7z, RAR, TAR and more."), this);
  subtitle->setObjectName(QStringLiteral("subtitle"));
  // This palette is used again for the caption in the footer.
  QPalette secondary = subtitle->palette();
  secondary.setColor(QPalette::WindowText, secondaryColor(secondary));
  subtitle->setPalette(secondary);
  lines->addWidget(title);
  lines->addWidget(subtitle);
  header->addLayout(lines);
  header->addStretch(1);
  rows->addLayout(header);

  // The three ways in.
  auto* commands = new QHBoxLayout;
  commands->setSpacing(10);
  struct Command {
    const char* title;
    const char* symbol;
    const char* name;
    std::function<void()>* action;
  };
  const Command list[] = {
      {"Open Archive…", "doc.zipper", "openArchive", &actions_.openArchive},
      {"New Archive…", "plus.rectangle.on.folder", "newArchive", &actions_.newArchive},
      {"Compress Files…", "arrow.down.right.and.arrow.up.left", "compressFiles", &actions_.compressFiles},
  };
  // Access keys for the window's five buttons, beside the menu bar's.
  const QStringList titles = accessKeys::assign(
      {QString::fromUtf8(list[0].title), QString::fromUtf8(list[1].title), QString::fromUtf8(list[2].title),
       QStringLiteral("Settings…"), QStringLiteral("Help")},
      QStringLiteral("tfevwh"));
  // Pairs the titles with the commands by position: 0 to 2 belong to the list, 3 is Settings and 4
  // is Help. A new command has to be added in both places, and the two fixed indexes below moved.
  int index = 0;
  for (const Command& command : list) {
    QPushButton* button = commandButton(titles.at(index++), QString::fromUtf8(command.symbol),
                                        QString::fromUtf8(command.name), this);
    // Points into actions_, which lives as long as the window. The lambda must not hold a
    // reference to `command`, since the list ends with the constructor.
    std::function<void()>* action = command.action;
    connect(button, &QPushButton::clicked, this, [action] {
      if (*action) (*action)();
    });
    commands->addWidget(button);
  }
  rows->addLayout(commands);

  dropZone_ = new DropZone(this);
  dropZone_->onDrop = [this](const QStringList& paths) {
    if (actions_.openItems) actions_.openItems(paths);
  };
  rows->addWidget(dropZone_);

  auto* footer = new QHBoxLayout;
  auto* settings = new QPushButton(titles.at(3), this);
  settings->setObjectName(QStringLiteral("settings"));
  connect(settings, &QPushButton::clicked, this, [this] {
    if (actions_.showSettings) actions_.showSettings();
  });
  auto* help = new QPushButton(titles.at(4), this);
  help->setObjectName(QStringLiteral("help"));
  // Decided once, at construction, from the actions passed in.
  help->setEnabled(bool(actions_.showHelp));
  connect(help, &QPushButton::clicked, this, [this] {
    if (actions_.showHelp) actions_.showHelp();
  });
  auto* caption = new QLabel(QStringLiteral("Beta · ") + AppInfo::siteURL().host(), this);
  caption->setObjectName(QStringLiteral("caption"));
  QFont small = caption->font();
  small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
  caption->setFont(small);
  caption->setPalette(secondary);
  caption->setTextInteractionFlags(Qt::NoTextInteraction);
  footer->addWidget(settings);
  footer->addWidget(help);
  footer->addStretch(1);
  footer->addWidget(caption);
  rows->addLayout(footer);

  // Comes last, because the height is taken from the finished rows.
  fitToContents();
}

QPushButton* StartWindow::button(const QString& objectName) const {
  // Searches nested children as well, and gives null when no push button has that name. The names
  // are "openArchive", "newArchive", "compressFiles", "settings" and "help".
  return findChild<QPushButton*>(objectName);
}

void StartWindow::fitToContents() {
  // Brings the layout up to date first, so that the hint below counts rows or a menu bar added
  // since. totalSizeHint() includes the margins and the layout's menu bar. Call this again after
  // such a change, as the fixed size does not follow by itself.
  layout()->activate();
  setFixedSize(contentWidth, layout()->totalSizeHint().height());
}

}  // namespace tarnwell
