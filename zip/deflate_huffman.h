// Length-limited Huffman codes for the deflate compressor (RFC 1951, section 3.2.2).
//
// The tree is built the classic way: a binary heap of symbols ordered by frequency, the two
// lightest merged repeatedly, ties between equal frequencies broken in favour of the shallower
// subtree so that the tree stays flat. Lengths beyond the limit are then pushed back under it by
// moving leaves down from the deepest levels, which keeps the code complete although it is not
// always the optimal limited code. The lengths are turned into canonical codes, stored bit-reversed
// because deflate sends Huffman codes most significant bit first into a stream that is otherwise
// filled from the least significant bit.
//
// A code with fewer than two used symbols is given dummy symbols of frequency one, so that every
// tree sent has at least two codes of length 1 and decoders never meet a one-symbol code.
#pragma once

#include <array>
#include <cstdint>

namespace selvane {

// Largest alphabet built here: literal/length codes 0..285.
constexpr int kHuffmanMaxSymbols = 286;

struct HuffmanCode {
  // Lengths and bit-reversed codes of symbols 0..symbols-1; unused symbols have length 0.
  std::array<uint8_t, kHuffmanMaxSymbols> lengths{};
  std::array<uint16_t, kHuffmanMaxSymbols> codes{};
  // Highest symbol with a non-zero length (after dummies were added).
  int max_code = -1;
};

// Builds the code for `symbols` frequencies, no length above `max_bits` (at most 15).
void BuildHuffmanCode(const uint32_t* frequencies, int symbols, int max_bits, HuffmanCode& out);

// Fills bit-reversed canonical codes for the given lengths (symbols 0..symbols-1).
void AssignCanonicalCodes(const uint8_t* lengths, int symbols, uint16_t* codes);

// Reverses the low `length` bits of `code`.
constexpr uint16_t ReverseBits(unsigned code, int length) {
  unsigned result = 0;
  for (int i = 0; i < length; ++i) {
    result = (result << 1) | (code & 1);
    code >>= 1;
  }
  return static_cast<uint16_t>(result);
}

}  // namespace selvane
