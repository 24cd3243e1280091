#include "zip/deflate_huffman.h"

#include <algorithm>

namespace selvane {

namespace {

constexpr int kMaxBits = 15;
// Leaves and internal nodes of the largest tree, heap slot 0 unused.
constexpr int kHeapSize = 2 * kHuffmanMaxSymbols + 1;

class TreeBuilder {
 public:
  TreeBuilder(const uint32_t* frequencies, int symbols, int max_bits)
      : symbols_(symbols), max_bits_(max_bits) {
    std::copy(frequencies, frequencies + symbols, freq_.begin());
  }

  void Build(HuffmanCode& out) {
    heap_len_ = 0;
    heap_max_ = kHeapSize;
    int max_code = -1;
    for (int n = 0; n < symbols_; ++n) {
      length_[n] = 0;
      if (freq_[n] != 0) {
        heap_[++heap_len_] = max_code = n;
        depth_[n] = 0;
      }
    }
    // Dummy symbols keep at least two codes; they take the lowest free numbers when the used
    // ones are low, symbol 0 otherwise (it is then either unused or already in the heap).
    while (heap_len_ < 2) {
      const int node = max_code < 2 ? ++max_code : 0;
      heap_[++heap_len_] = node;
      freq_[node] = 1;
      depth_[node] = 0;
    }
    max_code_ = max_code;
    for (int k = heap_len_ / 2; k >= 1; --k) SiftDown(k);

    int node = symbols_;
    do {
      const int n = heap_[1];
      heap_[1] = heap_[heap_len_--];
      SiftDown(1);
      const int m = heap_[1];
      heap_[--heap_max_] = n;
      heap_[--heap_max_] = m;
      freq_[node] = freq_[n] + freq_[m];
      depth_[node] = static_cast<uint8_t>(std::max(depth_[n], depth_[m]) + 1);
      dad_[n] = dad_[m] = static_cast<uint16_t>(node);
      heap_[1] = node++;
      SiftDown(1);
    } while (heap_len_ >= 2);
    heap_[--heap_max_] = heap_[1];

    AssignLengths();
    out.lengths.fill(0);
    for (int n = 0; n <= max_code_; ++n) out.lengths[n] = static_cast<uint8_t>(length_[n]);
    out.codes.fill(0);
    AssignCanonicalCodes(out.lengths.data(), max_code_ + 1, out.codes.data());
    out.max_code = max_code_;
  }

 private:
  bool Smaller(int n, int m) const {
    return freq_[n] < freq_[m] || (freq_[n] == freq_[m] && depth_[n] <= depth_[m]);
  }

  void SiftDown(int k) {
    const int v = heap_[k];
    int j = k << 1;
    while (j <= heap_len_) {
      if (j < heap_len_ && Smaller(heap_[j + 1], heap_[j])) ++j;
      if (Smaller(v, heap_[j])) break;
      heap_[k] = heap_[j];
      k = j;
      j <<= 1;
    }
    heap_[k] = v;
  }

  // Walks the nodes from the root down (the order in which they left the heap, reversed), giving
  // each its parent's depth plus one, capped at the limit; then rebalances the capped leaves.
  void AssignLengths() {
    std::array<int, kMaxBits + 1> count{};
    int overflow = 0;
    length_[heap_[heap_max_]] = 0;
    int h = heap_max_ + 1;
    for (; h < kHeapSize; ++h) {
      const int n = heap_[h];
      int bits = length_[dad_[n]] + 1;
      if (bits > max_bits_) {
        bits = max_bits_;
        ++overflow;
      }
      length_[n] = bits;
      if (n <= max_code_) ++count[bits];
    }
    if (overflow == 0) return;

    // Each step moves one leaf from the deepest level under the limit down one level, where it
    // and a capped leaf become siblings: two capped nodes accounted for per step.
    do {
      int bits = max_bits_ - 1;
      while (count[bits] == 0) --bits;
      --count[bits];
      count[bits + 1] += 2;
      --count[max_bits_];
      overflow -= 2;
    } while (overflow > 0);

    // Hand the corrected lengths back to the leaves, the least frequent getting the longest.
    for (int bits = max_bits_; bits != 0; --bits) {
      int n = count[bits];
      while (n != 0) {
        const int m = heap_[--h];
        if (m > max_code_) continue;
        length_[m] = bits;
        --n;
      }
    }
  }

  int symbols_;
  int max_bits_;
  int max_code_ = -1;
  int heap_len_ = 0;
  int heap_max_ = kHeapSize;
  std::array<uint32_t, kHeapSize> freq_{};
  std::array<int, kHeapSize> heap_{};
  std::array<uint8_t, kHeapSize> depth_{};
  std::array<uint16_t, kHeapSize> dad_{};
  std::array<int, kHeapSize> length_{};
};

}  // namespace

void BuildHuffmanCode(const uint32_t* frequencies, int symbols, int max_bits, HuffmanCode& out) {
  TreeBuilder(frequencies, symbols, std::min(max_bits, kMaxBits)).Build(out);
}

void AssignCanonicalCodes(const uint8_t* lengths, int symbols, uint16_t* codes) {
  std::array<unsigned, kMaxBits + 1> count{};
  for (int n = 0; n < symbols; ++n) ++count[lengths[n]];
  count[0] = 0;
  std::array<unsigned, kMaxBits + 1> next{};
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int n = 0; n < symbols; ++n) {
    const int len = lengths[n];
    if (len != 0) codes[n] = ReverseBits(next[len]++, len);
  }
}

}  // namespace selvane
