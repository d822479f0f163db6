#pragma once

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <vector>

namespace tarnwell {

// Names compared the way a file manager orders them: by the user's locale,
// numbers by their value ("item 9" before "item 10"), case ignored. Under
// the C locale (LANG=C, C.UTF-8) it orders as en_US does: C collation is by
// code point ("Banana" before "apple", "a10" before "a2"), which no user
// expects in a list of names.
//
// Not thread-safe; ranks() makes its own collators for the threads it uses.
class NameCollator final {
public:
  NameCollator();
  explicit NameCollator(const QLocale& locale);

  // The locale names are compared in: `system` itself, or en_US when it is C.
  static QLocale collationLocale(const QLocale& system);

  const QLocale& locale() const { return locale_; }
  // Negative, 0 or positive as a goes before, with or after b.
  int compare(QStringView a, QStringView b) const;
  // The rank of each name among the others: 0 for the first in order, names
  // that compare equal share a rank, ranks have no gaps. Ordering rows by
  // rank is ordering them by name, with integer comparisons only.
  std::vector<int> ranks(const std::vector<QString>& names) const;

private:
  QLocale locale_;
  QCollator collator_;
};

}  // namespace tarnwell
