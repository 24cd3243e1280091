#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/exception.h"

namespace selvane::platform {

void RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // Large requests may come back partly filled; a signal may interrupt a wait.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception(std::string("Cannot get random bytes: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace selvane::platform
