/*
 * Scrambles or unscrambles a legacy stored password: the same call does both, because XOR with a
 * fixed key is its own inverse.
 */
#include "password/jiami.h"

namespace selvane::password {

std::string jiami(std::string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // Position 3 gets 0x5D * 3 = 0x117, cut to its low byte 0x17.
    const auto key = static_cast<uint8_t>(kScrambleFactor * (i + 1));
    out[i] = static_cast<char>(static_cast<uint8_t>(text[i]) ^ key);
  }
  return out;
}

}  // namespace selvane::password
