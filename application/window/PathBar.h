#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace tarnwell {

// The path bar: one flat button per item (each level's archive, then the
// folders of that level), separated by "›", in a row that starts at the left.
// A click reports the item's position.
class PathBar final : public QWidget {
  Q_OBJECT

public:
  struct Item {
    QString title;
    QIcon icon;
  };

  explicit PathBar(QWidget* parent = nullptr);
  void setItems(const QList<Item>& items);
  int count() const { return int(buttons_.size()); }
  QToolButton* button(int i) const { return buttons_.value(i); }

signals:
  void itemClicked(int position);

private:
  QHBoxLayout* row_;
  QList<QToolButton*> buttons_;
  QList<QWidget*> parts_;
};

}  // namespace tarnwell
