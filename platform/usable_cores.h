// How many cores this process may run on.
#pragma once

namespace selvane::platform {

// The affinity mask's count, not the machine's: a process pinned to two cores of a large
// machine (taskset, a container's cpuset) gains nothing from more threads. At least 1.
int UsableCores();

}  // namespace selvane::platform
