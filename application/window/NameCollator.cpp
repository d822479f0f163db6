/*
 * Orders names through a locale-aware collator, either a pair at a time with compare() or a whole
 * list at once with ranks(). Both use makeCollator with the same locale, so they agree on the
 * order.
 */
#include "window/NameCollator.h"

#include <QCollatorSortKey>
#include <algorithm>
#include <numeric>
#include <optional>
#include <thread>

namespace tarnwell {

namespace {

QCollator makeCollator(const QLocale& locale) {
  QCollator collator(locale);
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setIgnorePunctuation(false);
  return collator;
}

// Below this many names one thread makes the keys; above it, several.
constexpr size_t parallelFrom = 4000;

}  // namespace

NameCollator::NameCollator() : NameCollator(collationLocale(QLocale::system())) {}

NameCollator::NameCollator(const QLocale& locale)
    : locale_(collationLocale(locale)), collator_(makeCollator(locale_)) {}

QLocale NameCollator::collationLocale(const QLocale& system) {
  if (system.language() == QLocale::C) return QLocale(QLocale::English, QLocale::UnitedStates);
  return system;
}

int NameCollator::compare(QStringView a, QStringView b) const {
  return collator_.compare(a, b);
}

std::vector<int> NameCollator::ranks(const std::vector<QString>& names) const {
  const size_t count = names.size();
  std::vector<int> rank(count, 0);
  if (count == 0) return rank;

  // One sort key per name, made once: comparing keys is a byte comparison,
  // some five times faster than comparing the names through the collator.
  std::vector<std::optional<QCollatorSortKey>> keys(count);
  // Each thread builds its own collator and fills its own range of `keys`, so the threads share no
  // collator and need no lock.
  const auto makeKeys = [&](size_t from, size_t to) {
    const QCollator collator = makeCollator(locale_);
    for (size_t i = from; i < to; ++i) keys[i].emplace(collator.sortKey(names[i]));
  };
  // hardware_concurrency() may return 0 when it cannot tell; the clamp turns that into one thread.
  const size_t threads =
      count < parallelFrom ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  if (threads == 1) {
    makeKeys(0, count);
  } else {
    std::vector<std::thread> workers;
    // Rounded up so that no name is left over: 4001 names on 4 threads give chunks of 1001, the
    // last one ending early at 4001.
    const size_t chunk = (count + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t)
      workers.emplace_back(makeKeys, std::min(count, t * chunk), std::min(count, (t + 1) * chunk));
    makeKeys(0, std::min(count, chunk));
    for (std::thread& w : workers) w.join();
  }

  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return keys[size_t(a)]->compare(*keys[size_t(b)]) < 0; });
  // The rank grows only where the key differs from the one before it in order: sorted keys a, a, b
  // get ranks 0, 0, 1.
  int current = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && keys[size_t(order[i - 1])]->compare(*keys[size_t(order[i])]) != 0) ++current;
    rank[size_t(order[i])] = current;
  }
  return rank;
}

}  // namespace tarnwell
