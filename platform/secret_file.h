// A small file of secrets (passwords, one a line) read whole into wiped memory, and never more
// than a bound: a file that goes on (/dev/zero, a huge file) is refused at the bound, not
// followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/wiped_buffer.h"

namespace selvane::platform {

inline constexpr size_t kMostSecretFileSize = 4096;

enum class SecretFileStatus {
  kRead,
  kUnreadable,  // cannot be opened or read
  kTooLong,     // holds more than kMostSecretFileSize bytes
};

// The text read, in memory that is wiped when it goes.
class SecretFileText {
 public:
  std::string_view View() const { return {reinterpret_cast<const char*>(buffer_.data()), size_}; }
  // Wipes every byte read.
  void Wipe();
  // All the memory the text may have been in, to check that it was wiped.
  std::span<const uint8_t> Memory() const { return buffer_.bytes(); }

 private:
  friend SecretFileStatus ReadSecretFile(const std::string&, SecretFileText&);
  WipedBuffer buffer_;
  size_t size_ = 0;
};

// Reads the file into `text`; on any status but kRead, what was read is wiped and `text` is
// empty. A FIFO is read until its writer closes it.
SecretFileStatus ReadSecretFile(const std::string& path, SecretFileText& text);

}  // namespace selvane::platform
