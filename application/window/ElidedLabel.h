#pragma once

#include <QLabel>

namespace tarnwell {

// A one-line label that shortens its text with "…" where it does not fit
// (QLabel cuts it off), at the end or in the middle. text() stays the whole
// text.
class ElidedLabel final : public QLabel {
  Q_OBJECT

public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  Qt::TextElideMode mode_;
};

}  // namespace tarnwell
