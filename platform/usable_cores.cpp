/*
 * Counts the CPUs in this process's affinity mask; gives 1 when the mask cannot be read or is
 * empty.
 */
#include "platform/usable_cores.h"

#include <sched.h>

#include <algorithm>

namespace selvane::platform {

int UsableCores() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
  return 1;
}

}  // namespace selvane::platform
