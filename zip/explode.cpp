// Explode: the decoder of the implode method (ZIP method 6), after the ZIP application note.
//
// An imploded stream opens with two or three Shannon-Fano trees, each sent in a compressed
// form: a byte holding the number of following bytes minus one, then bytes whose low nibble is
// a bit length minus one and whose high nibble is a repeat count minus one. Literal tree (256
// symbols, only when flag bit 2 is set), length tree (64) and distance tree (64) follow in
// that order. The data is a sequence of items, each led by one plain bit: 1 is a literal
// (a literal-tree code, or 8 plain bits without that tree), 0 is a copy: 6 or 7 plain low
// distance bits (4 KiB or 8 KiB dictionary, flag bit 1), a distance-tree code for the high
// six, then a length-tree code, where 63 takes 8 more plain bits; the minimum match is 3 with
// a literal tree and 2 without. Tree codes arrive with every bit inverted.
//
// The stream has no end marker: decoding runs until the entry's uncompressed size is produced.
// Past the end of the input the bit reader repeats the last byte, so that an encoder's short
// tail still decodes; to keep a truncated or hostile stream from running on, the decoder gives
// up once it has invented RepeatingBitInput::kMaxVirtualBytes bytes. The window is 32 KiB, four
// times the largest dictionary, and is zeroed per entry: a copy that reaches before the entry's
// first byte reads the zeros, as the application note asks.
#include "zip/explode.h"

#include <array>
#include <cstring>

#include "zip/repeating_bit_input.h"

namespace selvane {
namespace {

constexpr size_t kInputSize = RepeatingBitInput::kInputSize;
constexpr size_t kWindowSize = 32768;
constexpr size_t kWindowMask = kWindowSize - 1;
constexpr size_t kMaxDistance = 64 << 7;
static_assert(kWindowSize >= kMaxDistance, "a copy must never reach data flushed twice");
static_assert((kWindowSize & kWindowMask) == 0, "the window wraps by masking");

using BitInput = RepeatingBitInput;

// Reads one tree in its compressed form into `lengths` (which has the tree's size) and builds
// its table.
CodecStatus ReadTree(BitInput& in, std::span<uint8_t> lengths, int root_bits,
                     ShannonFanoTree& tree) {
  const uint32_t bytes = in.Take(8) + 1;
  size_t filled = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint32_t byte = in.Take(8);
    const uint8_t length = static_cast<uint8_t>((byte & 0x0F) + 1);
    const size_t repeat = (byte >> 4) + 1;
    if (repeat > lengths.size() - filled) return CodecStatus::kCorrupt;
    std::memset(lengths.data() + filled, length, repeat);
    filled += repeat;
  }
  if (filled != lengths.size() || in.Overrun()) return CodecStatus::kCorrupt;
  return tree.Build(lengths, root_bits);
}

uint32_t DecodeSymbol(BitInput& in, const ShannonFanoTree& tree) {
  in.Need(ShannonFanoTree::kMaxCodeLength);
  int length = 0;
  const uint32_t symbol = tree.Decode(~in.Peek(), &length);
  in.Drop(length);
  return symbol;
}

}  // namespace

Exploder::Exploder() : input_(new uint8_t[kInputSize]), window_(new uint8_t[kWindowSize]) {}

CodecStatus Exploder::Decode(CodecSource& source, CodecSink& sink, uint16_t flags,
                             uint64_t uncompressed_size, uint64_t compressed_size) {
  if (uncompressed_size == 0) return CodecStatus::kOk;
  const bool big_dictionary = (flags & 0x02) != 0;
  const bool has_literal_tree = (flags & 0x04) != 0;
  const int low_distance_bits = big_dictionary ? 7 : 6;
  const uint32_t min_match = has_literal_tree ? 3 : 2;

  BitInput in(source, input_.get());
  std::array<uint8_t, 256> lengths;
  CodecStatus status = CodecStatus::kOk;
  if (has_literal_tree) status = ReadTree(in, lengths, 9, literal_tree_);
  if (status == CodecStatus::kOk) {
    status = ReadTree(in, std::span(lengths).first(64), 7, length_tree_);
  }
  if (status == CodecStatus::kOk) {
    // A longer root pays off only when there is enough data to amortise building it.
    const int distance_root = compressed_size > 200000 ? 8 : 7;
    status = ReadTree(in, std::span(lengths).first(64), distance_root, distance_tree_);
  }
  if (status != CodecStatus::kOk) return status;

  uint8_t* const window = window_.get();
  std::memset(window, 0, kWindowSize);
  size_t position = 0;  // next window slot; the window is flushed each time it fills
  uint64_t remaining = uncompressed_size;
  auto flush_full_window = [&] {
    if (position == kWindowSize) {
      sink.Flush(std::span<const uint8_t>(window, kWindowSize));
      position = 0;
    }
  };

  while (remaining != 0) {
    if (in.Overrun()) {
      status = CodecStatus::kCorrupt;
      break;
    }
    if (in.Take(1) != 0) {
      uint32_t literal;
      if (has_literal_tree) {
        literal = DecodeSymbol(in, literal_tree_);
      } else {
        literal = in.Take(8);
      }
      window[position++] = static_cast<uint8_t>(literal);
      --remaining;
      flush_full_window();
      continue;
    }
    const uint32_t low = in.Take(low_distance_bits);
    const uint32_t high = DecodeSymbol(in, distance_tree_);
    const size_t distance = ((high << low_distance_bits) | low) + 1;
    uint32_t length = DecodeSymbol(in, length_tree_);
    if (length == 63) length += in.Take(8);
    length += min_match;
    uint64_t count = length < remaining ? length : remaining;
    remaining -= count;
    while (count != 0) {
      // Copy in runs that wrap neither the source nor the destination; overlapping runs go
      // byte by byte so that a short distance repeats its pattern.
      size_t from = (position - distance) & kWindowMask;
      size_t run = std::min<uint64_t>(count, kWindowSize - std::max(from, position));
      if (position - from >= run && from < position) {
        std::memcpy(window + position, window + from, run);
      } else if (from > position && from - position >= run) {
        std::memcpy(window + position, window + from, run);
      } else {
        for (size_t i = 0; i < run; ++i) window[position + i] = window[from + i];
      }
      position += run;
      count -= run;
      flush_full_window();
    }
  }
  if (position != 0) sink.Flush(std::span<const uint8_t>(window, position));
  return status;
}

}  // namespace selvane
