// Wiping secrets from memory in a way the compiler may not leave out, and the types that do it
// when their secret goes: the bytes are gone before the memory is reused or written to a swap
// or core file.
#pragma once

#include <cstddef>
#include <type_traits>

namespace selvane::platform {

// Overwrites n bytes with zeros; never dropped as a dead store.
void Wipe(void* data, size_t n);

// What calls into a library leave on the stack: the library's own temporaries (a hash's
// message schedule, a MAC's padded key) are out of reach of any wipe of ours, so the area below
// the caller that they used is overwritten instead. Call it right after such calls, from the
// same function, so that its frame starts where theirs did.
inline constexpr size_t kScrubbedStack = 16 * 1024;
void ScrubStack();

// A value of plain bytes (a hash context, a key block) wiped when it goes out of scope.
template <typename T>
class Wiped {
  static_assert(std::is_trivially_copyable_v<T>, "only plain bytes can be wiped");

 public:
  Wiped() : value_{} {}
  ~Wiped() { Wipe(&value_, sizeof value_); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

  T& operator*() { return value_; }
  T* operator->() { return &value_; }
  T* get() { return &value_; }

 private:
  T value_;
};

}  // namespace selvane::platform
