#pragma once

namespace tarnwell {

// The processors this process may run on: its affinity (as taskset or a
// container sets it), not every processor the machine has; at least 1.
// Work shared between threads sizes itself by it.
int usableCores();

}  // namespace tarnwell
