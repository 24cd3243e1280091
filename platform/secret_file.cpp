#include "platform/secret_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace selvane::platform {

void SecretFileText::Wipe() {
  buffer_.Clear();
  size_ = 0;
}

SecretFileStatus ReadSecretFile(const std::string& path, SecretFileText& text) {
  text.Wipe();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return SecretFileStatus::kUnreadable;
  // One byte past the bound tells a file at the bound from a longer one.
  WipedBuffer buffer(kMostSecretFileSize + 1);
  size_t size = 0;
  SecretFileStatus status = SecretFileStatus::kRead;
  while (size < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = SecretFileStatus::kUnreadable;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  if (status == SecretFileStatus::kRead && size > kMostSecretFileSize) {
    status = SecretFileStatus::kTooLong;
  }
  // The buffer wipes itself when it goes, read in full or not.
  if (status != SecretFileStatus::kRead) return status;
  text.buffer_ = std::move(buffer);
  text.size_ = size;
  return status;
}

}  // namespace selvane::platform
