#include "platform/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace selvane::platform {

bool ForbidCoreDumps() {
  // The limit too: the dumpable flag goes back to on when a child runs another program.
  const rlimit none{0, 0};
  const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
  const bool private_memory = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && private_memory;
}

}  // namespace selvane::platform
