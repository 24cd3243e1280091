#include "platform/wipe.h"

#include <cstring>

namespace selvane::platform {

void Wipe(void* data, size_t n) {
  if (n != 0) ::explicit_bzero(data, n);
}

// Not inlined, so that its array lies below the caller's frame, where the caller's callees'
// frames lay; and not instrumented by the address sanitizer, whose redzones would keep the
// array off the top of the frame, where those callees kept their locals.
__attribute__((noinline, no_sanitize_address)) void ScrubStack() {
  unsigned char area[kScrubbedStack];
  ::explicit_bzero(area, sizeof area);
  // The array's address escapes, so the wipe is not an unobserved store either.
  asm volatile("" : : "r"(area) : "memory");
}

}  // namespace selvane::platform
