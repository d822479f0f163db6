#include "window/PathBar.h"
#include "platform/VisibleNames.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace tarnwell {

PathBar::PathBar(QWidget* parent) : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  row_->addStretch(1);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PathBar::setItems(const QList<Item>& items) {
  for (QWidget* w : parts_) {
    row_->removeWidget(w);
    w->hide();
    w->deleteLater();
  }
  parts_.clear();
  buttons_.clear();
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (i > 0) {
      auto* arrow = new QLabel(QStringLiteral("›"), this);
      arrow->setContentsMargins(2, 0, 2, 0);
      arrow->setForegroundRole(QPalette::PlaceholderText);
      row_->insertWidget(row_->count() - 1, arrow);
      parts_.append(arrow);
    }
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(16, 16));
    button->setIcon(items[i].icon);
    // A name's "&" is a character, not an access key.
    button->setText(visibleName(items[i].title).replace(QLatin1Char('&'), QLatin1String("&&")));
    // Tab reaches the items (Space goes there); a click does not take the
    // focus from the list.
    button->setFocusPolicy(Qt::TabFocus);
    if (i == items.size() - 1) {
      QFont bold = button->font();
      bold.setBold(true);
      button->setFont(bold);
    }
    const int position = int(i);
    connect(button, &QToolButton::clicked, this, [this, position] { emit itemClicked(position); });
    row_->insertWidget(row_->count() - 1, button);
    parts_.append(button);
    buttons_.append(button);
  }
  // Shown now, not when the layout's queued show comes round: until then
  // Tab passes over the items.
  for (QWidget* w : parts_) w->show();
}

}  // namespace tarnwell
