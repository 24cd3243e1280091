/*
 * Maps whole anonymous pages for one buffer, keeps them out of core dumps and tries to lock them.
 * Destruction and move assignment both give the pages back through Release, which wipes every
 * mapped page, not just size bytes, before unmapping. A moved-from buffer holds nullptr and zeros,
 * so its own Release does nothing.
 */
#include "platform/wiped_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "platform/wipe.h"

namespace selvane::platform {

WipedBuffer::WipedBuffer(size_t size) : size_(size) {
  // A zero-size buffer maps nothing and keeps data_ null, and Clear then wipes zero bytes.
  if (size == 0) return;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes maps 8192.
  mapped_ = (size + page - 1) / page * page;
  // Pages of its own: no other allocation shares them, so locking and unlocking them touches
  // nothing else, and they come zeroed.
  void* pages =
      ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(pages);
  ::madvise(data_, mapped_, MADV_DONTDUMP);
  // A failed mlock is not an error. locked_ records the outcome, so Release unlocks only what was
  // actually locked.
  locked_ = ::mlock(data_, mapped_) == 0;
}

WipedBuffer::WipedBuffer(WipedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

WipedBuffer& WipedBuffer::operator=(WipedBuffer&& other) noexcept {
  // Without this check, self-assignment would release the very pages it is about to take.
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

void WipedBuffer::Clear() {
  Wipe(data_, mapped_);
}

void WipedBuffer::Release() noexcept {
  if (data_ == nullptr) return;
  Wipe(data_, mapped_);
  if (locked_) ::munlock(data_, mapped_);
  ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
  locked_ = false;
}

}  // namespace selvane::platform
