// Memory of its own for a secret that lives longer than one call (a password file's text, a
// cipher's key schedule): whole pages, kept out of swap where the system allows (mlock) and out
// of core dumps (MADV_DONTDUMP), zero when made, and wiped before they go back to the system.
// Locking can fail for want of RLIMIT_MEMLOCK; the buffer then works unlocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace selvane::platform {

class WipedBuffer {
 public:
  WipedBuffer() = default;
  // size zero bytes; throws std::bad_alloc when the system has no pages to give.
  explicit WipedBuffer(size_t size);
  ~WipedBuffer() { Release(); }
  WipedBuffer(WipedBuffer&& other) noexcept;
  WipedBuffer& operator=(WipedBuffer&& other) noexcept;
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<uint8_t> bytes() { return {data_, size_}; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  // Whether the pages are locked in memory.
  bool locked() const { return locked_; }
  // Zeroes every byte, keeping the buffer.
  void Clear();

 private:
  void Release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
  bool locked_ = false;
};

}  // namespace selvane::platform
