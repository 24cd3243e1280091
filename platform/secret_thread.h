// A thread for work on secrets, on a stack of its own: locked in memory where the system
// allows, kept out of core dumps, and wiped once the thread has ended. A plain thread's stack
// goes back to the C library's cache with whatever the thread left on it, and is handed as it
// is to the next thread made.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <span>

namespace selvane::platform {

class SecretThread {
 public:
  // Ample for hashing and bookkeeping; a deep recursion does not belong on such a thread.
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer asks for close to 1 MiB of a thread's stack for itself.
  static constexpr size_t kStackSize = 2 * 1024 * 1024;
#else
  static constexpr size_t kStackSize = 256 * 1024;
#endif

  // Runs body on a new thread. With `stack` given (page-aligned, at least 64 KiB), the thread
  // runs on that memory, which stays the caller's: it outlives the thread and is not wiped, so
  // that tests can look at what the thread left behind. Throws Exception when no thread can be
  // started.
  explicit SecretThread(std::function<void()> body, std::span<std::byte> stack = {});
  // Waits for the thread to end.
  ~SecretThread();
  SecretThread(const SecretThread&) = delete;
  SecretThread& operator=(const SecretThread&) = delete;

  // Waits for the thread to end, then wipes its own stack.
  void Join();

 private:
  void ReleaseOwnStack() noexcept;

  pthread_t thread_{};
  bool running_ = false;
  // The mapping of the thread's own stack: a guard page, then the stack.
  std::byte* mapped_ = nullptr;
  size_t mapped_size_ = 0;
};

}  // namespace selvane::platform
