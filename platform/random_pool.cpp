#include "platform/random_pool.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/random.h"
#include "platform/wipe.h"

namespace selvane::platform {
namespace {

// 4 KiB serve 340 encryption headers per system call.
struct Pool {
  std::array<uint8_t, 4096> bytes{};
  size_t left = 0;  // unused bytes, at the end of `bytes`
  ~Pool() { Discard(); }
  void Discard() {
    Wipe(bytes.data(), bytes.size());
    left = 0;
  }
};

thread_local Pool pool;

// The child of a fork runs on a copy of the forking thread's memory, buffer included: it starts
// from an empty one, so that parent and child never use the same bytes.
void DiscardInChild() {
  pool.Discard();
}

}  // namespace

void PooledRandomBytes(std::span<uint8_t> out) {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, DiscardInChild); });
  while (!out.empty()) {
    if (pool.left == 0) {
      RandomBytes(pool.bytes);
      pool.left = pool.bytes.size();
    }
    const size_t take = std::min(out.size(), pool.left);
    uint8_t* from = pool.bytes.data() + (pool.bytes.size() - pool.left);
    std::copy_n(from, take, out.data());
    // A byte handed out is never kept: a later memory leak cannot show it again.
    Wipe(from, take);
    pool.left -= take;
    out = out.subspan(take);
  }
}

}  // namespace selvane::platform
