#include "platform/secret_thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/exception.h"
#include "platform/wipe.h"

namespace selvane::platform {
namespace {

void* Run(void* arg) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

SecretThread::SecretThread(std::function<void()> body, std::span<std::byte> stack) {
  if (stack.empty()) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    mapped_size_ = page + kStackSize;
    void* pages =
        ::mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw Exception("Not enough memory to start a thread");
    mapped_ = static_cast<std::byte*>(pages);
    // An overflow faults on the guard page instead of writing over whatever lies below.
    ::mprotect(mapped_, page, PROT_NONE);
    stack = std::span(mapped_ + page, kStackSize);
    ::madvise(stack.data(), stack.size(), MADV_DONTDUMP);
    ::mlock(stack.data(), stack.size());  // best effort: RLIMIT_MEMLOCK may not allow it
  }
  pthread_attr_t attr;
  int error = ::pthread_attr_init(&attr);
  if (error == 0) {
    error = ::pthread_attr_setstack(&attr, stack.data(), stack.size());
    auto* arg = new std::function<void()>(std::move(body));
    if (error == 0) error = ::pthread_create(&thread_, &attr, Run, arg);
    if (error != 0) delete arg;
    ::pthread_attr_destroy(&attr);
  }
  if (error != 0) {
    ReleaseOwnStack();
    throw Exception(std::string("Cannot start a thread: ") + std::strerror(error));
  }
  running_ = true;
}

SecretThread::~SecretThread() {
  Join();
}

void SecretThread::Join() {
  if (!running_) return;
  ::pthread_join(thread_, nullptr);
  running_ = false;
  // The thread has ended and the kernel has let go of its stack: nothing runs on it any more.
  ReleaseOwnStack();
}

void SecretThread::ReleaseOwnStack() noexcept {
  if (mapped_ == nullptr) return;
  const size_t page = mapped_size_ - kStackSize;
  Wipe(mapped_ + page, kStackSize);
  ::munlock(mapped_ + page, kStackSize);
  ::munmap(mapped_, mapped_size_);
  mapped_ = nullptr;
  mapped_size_ = 0;
}

}  // namespace selvane::platform
