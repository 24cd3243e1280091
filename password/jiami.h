// The scrambled form in which access passwords used to be stored. New passwords are stored as
// hashes (password_store.h); this stays so that a scrambled value still opens the program once
// and is then replaced by a hash.
//
// Byte i (counting from 1) is XORed with the low byte of kScrambleFactor * i. The factor is
// odd, so no position below 256 gets a zero key byte, and the routine is its own inverse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace selvane::password {

inline constexpr uint8_t kScrambleFactor = 0x5D;
static_assert(kScrambleFactor % 2 == 1, "an even factor gives a zero key byte at position 128");

std::string jiami(std::string_view text);

}  // namespace selvane::password
