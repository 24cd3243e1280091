// A secret held in memory of its own: libsodium's guarded allocation (no core dumps, no swap
// where the system allows, guard pages around it), wiped when it goes. Passwords and archive
// keys live in these for as long as the program needs them, never in an ordinary string
// longer than one call.
#pragma once

#include <cstddef>
#include <string_view>

namespace selvane::password {

class SecretText {
 public:
  SecretText() = default;
  // Copies `text`; throws selvane::Exception when the guarded memory cannot be had.
  explicit SecretText(std::string_view text);
  // `size` zero bytes, to be filled through Data().
  static SecretText OfSize(size_t size);
  SecretText(const SecretText& other) : SecretText(other.View()) {}
  SecretText& operator=(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText();

  std::string_view View() const { return {data_, size_}; }
  char* Data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Compares in time that does not depend on where the texts differ.
  bool Equals(std::string_view other) const;

 private:
  void Release() noexcept;

  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace selvane::password
