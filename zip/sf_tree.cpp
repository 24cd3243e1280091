/*
 * Builds the two-level table ShannonFanoTree::Decode reads: codes are assigned canonically from
 * the lengths, then stored bit-reversed, because Decode takes the first code bit from bit 0; codes
 * longer than root_bits go to sub-tables linked from their root prefix.
 */
#include "zip/sf_tree.h"

#include <algorithm>
#include <array>

namespace selvane {
namespace {

// Reverses the low `length` bits; e.g. code 0b011 with length 3 gives 0b110.
uint32_t Reverse(uint32_t code, int length) {
  uint32_t reversed = 0;
  for (int i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

}  // namespace

CodecStatus ShannonFanoTree::Build(std::span<const uint8_t> lengths, int root_bits) {
  if (root_bits < 1 || root_bits > kMaxCodeLength || lengths.empty() || lengths.size() > 65536) {
    return CodecStatus::kCorrupt;
  }
  std::array<int, kMaxCodeLength + 1> count{};
  for (uint8_t length : lengths) {
    if (length > kMaxCodeLength) return CodecStatus::kCorrupt;
    ++count[length];
  }
  // Dropping the unused symbols keeps them out of the Kraft sum and lets the first length-1 code
  // start at 0.
  count[0] = 0;
  // Kraft sum in units of 2^-length: negative left over means over-subscribed, positive means
  // patterns without a symbol.
  int64_t left = 1;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    // Lengths {1,2,2} give left 1 after length 1 and 0 after length 2, so the code is complete.
    left = left * 2 - count[length];
    if (left < 0) return CodecStatus::kCorrupt;
  }
  if (left != 0) return CodecStatus::kCorrupt;

  std::array<uint32_t, kMaxCodeLength + 2> next_code{};
  uint32_t code = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    // First canonical code of each length; for {1,2,2}: 0, then (0+1)<<1 = 2, so the codes are 0,
    // 10 and 11.
    code = (code + count[length - 1]) << 1;
    next_code[length] = code;
  }

  root_bits_ = root_bits;
  root_mask_ = (1u << root_bits) - 1;
  const uint32_t root_size = 1u << root_bits;

  // Longest tail below each root prefix decides the size of that prefix's sub-table.
  std::vector<uint8_t> sub_bits(root_size, 0);
  std::array<uint32_t, kMaxCodeLength + 2> assign = next_code;
  for (uint8_t length : lengths) {
    if (length <= root_bits) {
      if (length != 0) ++assign[length];
      continue;
    }
    // Walks the symbols in the same order as the filling pass below, so each long code's root
    // prefix here matches the one it is filed under there.
    const uint32_t prefix = assign[length]++ >> (length - root_bits);
    sub_bits[prefix] = std::max<uint8_t>(sub_bits[prefix], length - root_bits);
  }
  uint32_t total = root_size;
  for (uint32_t prefix = 0; prefix < root_size; ++prefix) {
    if (sub_bits[prefix] != 0) total += 1u << sub_bits[prefix];
  }
  if (total > 65536) return CodecStatus::kCorrupt;  // links are 16-bit offsets
  table_.assign(total, Entry{});
  uint32_t offset = root_size;
  for (uint32_t prefix = 0; prefix < root_size; ++prefix) {
    if (sub_bits[prefix] == 0) continue;
    // The link goes at the reversed prefix, the index Decode forms from the first root_bits stream
    // bits.
    table_[Reverse(prefix, root_bits)] = {static_cast<uint16_t>(offset), 0, sub_bits[prefix]};
    offset += 1u << sub_bits[prefix];
  }

  assign = next_code;
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const int length = lengths[symbol];
    if (length == 0) continue;
    const uint32_t symbol_code = assign[length]++;
    const Entry entry{static_cast<uint16_t>(symbol), static_cast<uint8_t>(length), 0};
    if (length <= root_bits) {
      // A short code fills every root slot whose low `length` bits are its reversed code, one
      // every 2^length slots.
      for (uint32_t i = Reverse(symbol_code, length); i < root_size; i += 1u << length) {
        table_[i] = entry;
      }
      continue;
    }
    const int tail = length - root_bits;
    const Entry& link = table_[Reverse(symbol_code >> tail, root_bits)];
    const uint32_t sub_size = 1u << link.sub_bits;
    // Within the sub-table the same replication covers the bits past the code's tail.
    for (uint32_t i = Reverse(symbol_code & ((1u << tail) - 1), tail); i < sub_size;
         i += 1u << tail) {
      table_[link.value + i] = entry;
    }
  }
  return CodecStatus::kOk;
}

}  // namespace selvane
