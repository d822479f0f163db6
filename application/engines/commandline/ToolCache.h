#pragma once

#include <QtGlobal>
#include <mutex>
#include <optional>

namespace tarnwell {

// The result of an engine's tool lookup, looked up once and kept until the
// settings window resets it. Filled on job threads and reset on the main
// thread; one lock guards the value and a count of resets, and it is never
// held while the lookup runs (which may start the tool to probe it). A lookup
// that a reset overtook is returned to its caller but not kept.
template <typename T>
class ToolCache {
public:
  // The kept value, or what `look` finds (kept unless a reset came meanwhile).
  template <typename Look>
  T get(Look look) const {
    quint64 generation;
    {
      std::lock_guard guard(lock_);
      if (value_) return *value_;
      generation = resets_;
    }
    T found = look();
    std::lock_guard guard(lock_);
    if (value_) return *value_;
    if (generation == resets_) value_ = found;
    return found;
  }

  // Back to "not looked up yet".
  void reset() const {
    std::lock_guard guard(lock_);
    value_.reset();
    ++resets_;
  }

private:
  mutable std::mutex lock_;
  mutable std::optional<T> value_;
  mutable quint64 resets_ = 0;
};

}  // namespace tarnwell
