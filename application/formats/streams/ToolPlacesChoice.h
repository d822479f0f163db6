#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "model/Run.h"

namespace tarnwell {

// Where a set of stream programs is looked for, with one switch beside it
// (whether the work may be done in this process instead), as tests choose
// them for every lookup that follows; from any thread, under one lock.
class ToolPlacesChoice {
public:
  // None: the standard places, with `standardHere`.
  void set(std::optional<Run::ToolPlaces> places, bool here) {
    std::lock_guard guard(lock_);
    places_ = std::move(places);
    here_ = here;
  }
  // The places to look in and the switch.
  std::pair<Run::ToolPlaces, bool> get(bool standardHere) const {
    std::lock_guard guard(lock_);
    if (!places_) return {Run::standardToolPlaces(), standardHere};
    return {*places_, here_};
  }

private:
  mutable std::mutex lock_;
  std::optional<Run::ToolPlaces> places_;  // guarded by lock_
  bool here_ = false;                      // guarded by lock_
};

}  // namespace tarnwell
