/*
 * Draws a QLabel's text shortened to the width at hand, worked out afresh at each paint, so a
 * resize needs no extra step.
 */
#include "window/ElidedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tarnwell {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  // Ignored lets a layout squeeze the label below its full text's width, down to
  // minimumSizeHint().
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const {
  return QSize(20, fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), mode_, area.width());
  style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), shown,
                        foregroundRole());
}

}  // namespace tarnwell
