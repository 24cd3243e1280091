/*
 * Implements SecretText over sodium_malloc: each non-empty text gets its own guarded block, which
 * is copied on copy and handed over on move. Release gives the block back through sodium_free and
 * leaves the object empty.
 */
#include "password/secret_text.h"

#include <sodium.h>

#include <cstring>
#include <utility>

#include "password/sodium_init.h"
#include "platform/exception.h"

namespace selvane::password {

SecretText::SecretText(std::string_view text) {
  // An empty text allocates nothing; data_ stays null and size_ stays zero.
  if (text.empty()) return;
  EnsureSodium();
  data_ = static_cast<char*>(sodium_malloc(text.size()));
  if (data_ == nullptr) throw Exception("Not enough memory for a secret");
  std::memcpy(data_, text.data(), text.size());
  size_ = text.size();
}

SecretText SecretText::OfSize(size_t size) {
  return SecretText(std::string(size, '\0'));
}

SecretText& SecretText::operator=(const SecretText& other) {
  // Builds the copy first and then moves it in, so the old block is released only once the new one
  // exists.
  if (this != &other) *this = SecretText(other.View());
  return *this;
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretText::~SecretText() {
  Release();
}

void SecretText::Release() noexcept {
  // sodium_free wipes the memory before it gives it back.
  if (data_ != nullptr) sodium_free(data_);
  data_ = nullptr;
  size_ = 0;
}

bool SecretText::Equals(std::string_view other) const {
  // The size check comes first and reveals only the length; two empty texts compare equal without
  // touching null data.
  return other.size() == size_ && (size_ == 0 || sodium_memcmp(data_, other.data(), size_) == 0);
}

}  // namespace selvane::password
