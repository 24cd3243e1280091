// Decoding table for the Shannon-Fano trees of the implode method (ZIP method 6).
//
// The application note builds each tree's codes by walking the symbols from the longest bit
// length down, handing out 16-bit left-aligned codes from zero. Read from the stream with every
// bit inverted, those codes are exactly the canonical prefix codes (shorter lengths first,
// ascending symbol values within a length), so the table is built the canonical way and the
// decoder complements the bits it looks up. Codes are at most 16 bits long; the first
// `root_bits` index a root table, and longer codes continue in sub-tables sized to the longest
// code under their root prefix.
//
// A tree must describe a complete code: an over-subscribed or incomplete set of lengths leaves
// bit patterns with two meanings or none, and is refused when the table is built.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zip/codec.h"

namespace selvane {

class ShannonFanoTree {
 public:
  static constexpr int kMaxCodeLength = 16;

  // Builds the table for symbols 0..lengths.size()-1 with the given code lengths (1 to 16; 0
  // leaves a symbol out). kCorrupt when the lengths do not form a complete prefix code.
  CodecStatus Build(std::span<const uint8_t> lengths, int root_bits);

  // Decodes one symbol from `bits`, whose bit 0 is the first code bit (already inverted) and
  // which holds at least kMaxCodeLength valid bits. Stores the code's length in *length.
  uint16_t Decode(uint32_t bits, int* length) const {
    const Entry* e = &table_[bits & root_mask_];
    if (e->sub_bits != 0) {
      e = &table_[e->value + ((bits >> root_bits_) & ((1u << e->sub_bits) - 1))];
    }
    *length = e->length;
    return e->value;
  }

 private:
  // A root entry with sub_bits != 0 links to a sub-table at `value` indexed by the next
  // sub_bits bits; any other entry is a symbol and the full length of its code.
  struct Entry {
    uint16_t value = 0;
    uint8_t length = 0;
    uint8_t sub_bits = 0;
  };
  std::vector<Entry> table_;
  int root_bits_ = 0;
  uint32_t root_mask_ = 0;
};

}  // namespace selvane
