// Unreduce: the decoder of the reduce methods (ZIP methods 2 to 5, compression factor 1 to 4),
// after the ZIP application note.
//
// Reduce is two layers. The outer layer is a probabilistic byte code: the stream opens with a
// follower set for every byte value, from 255 down to 0 (a 6-bit count, then that many 8-bit
// bytes), and each byte is then sent either as 8 plain bits or, when its predecessor has a
// follower set, as a 1 flag bit and 8 plain bits, or as a 0 flag bit and an index into the
// predecessor's set of B(N) bits. The inner layer is a run-length and copy code over those
// bytes, driven by the escape byte 144: escape 0 is a literal 144, escape V starts a copy whose
// length sits in V's low bits (extended by one more byte when they are all ones) and whose
// distance takes V's high `factor` bits above the next byte.
//
// There is no end marker: decoding runs until the entry's uncompressed size is produced. Past
// the end of the input the bit reader repeats the last byte; the decoder gives up once it has
// invented RepeatingBitInput::kMaxVirtualBytes bytes. The window is 16 KiB, zeroed per entry, so
// that a copy reaching before the entry's first byte reads zeros as the application note asks.
#include "zip/unreduce.h"

#include <algorithm>
#include <cstring>

#include "zip/repeating_bit_input.h"

namespace selvane {
namespace {

constexpr size_t kInputSize = RepeatingBitInput::kInputSize;
constexpr size_t kWindowSize = 16384;
constexpr size_t kWindowMask = kWindowSize - 1;
constexpr size_t kMaxDistance = (15 << 8) + 255 + 1;  // factor 4
static_assert(kWindowSize >= kMaxDistance, "a copy must never reach data flushed twice");
constexpr size_t kSetStride = 64;  // the 6-bit count allows up to 63 followers
constexpr uint8_t kEscape = 144;

// Bits needed to index a follower set of n bytes (n >= 1).
constexpr int IndexBits(uint32_t n) {
  int bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}
static_assert(IndexBits(1) == 1 && IndexBits(2) == 1 && IndexBits(3) == 2 && IndexBits(32) == 5 &&
              IndexBits(33) == 6 && IndexBits(63) == 6);

using BitInput = RepeatingBitInput;

}  // namespace

Unreducer::Unreducer()
    : input_(new uint8_t[kInputSize]),
      window_(new uint8_t[kWindowSize]),
      followers_(new uint8_t[256 * kSetStride]) {}

CodecStatus Unreducer::Decode(CodecSource& source, CodecSink& sink, int factor,
                              uint64_t uncompressed_size) {
  if (factor < 1 || factor > 4) return CodecStatus::kCorrupt;
  if (uncompressed_size == 0) return CodecStatus::kOk;
  const uint32_t length_mask = 0xFFu >> factor;

  BitInput in(source, input_.get());
  uint8_t set_size[256];
  for (int value = 255; value >= 0; --value) {
    set_size[value] = static_cast<uint8_t>(in.Take(6));
    uint8_t* set = followers_.get() + value * kSetStride;
    for (uint32_t i = 0; i < set_size[value]; ++i) set[i] = static_cast<uint8_t>(in.Take(8));
  }

  uint8_t* const window = window_.get();
  std::memset(window, 0, kWindowSize);
  size_t position = 0;
  uint64_t remaining = uncompressed_size;
  auto put = [&](uint8_t byte) {
    window[position++] = byte;
    --remaining;
    if (position == kWindowSize) {
      sink.Flush(std::span<const uint8_t>(window, kWindowSize));
      position = 0;
    }
  };

  enum class State { kLiteral, kEscaped, kLongLength, kDistance };
  State state = State::kLiteral;
  uint8_t last = 0;  // previous byte of the outer layer, selecting the follower set
  uint32_t copy_length = 0;
  uint32_t distance_high = 0;
  CodecStatus status = CodecStatus::kOk;

  while (remaining != 0) {
    if (in.Overrun()) {
      status = CodecStatus::kCorrupt;
      break;
    }
    uint8_t byte;
    const uint32_t n = set_size[last];
    if (n == 0 || in.Take(1) != 0) {
      byte = static_cast<uint8_t>(in.Take(8));
    } else {
      const uint32_t index = in.Take(IndexBits(n));
      if (index >= n) {
        status = CodecStatus::kCorrupt;
        break;
      }
      byte = followers_[last * kSetStride + index];
    }
    last = byte;

    switch (state) {
      case State::kLiteral:
        if (byte == kEscape) {
          state = State::kEscaped;
        } else {
          put(byte);
        }
        break;
      case State::kEscaped:
        if (byte == 0) {
          put(kEscape);
          state = State::kLiteral;
        } else {
          copy_length = byte & length_mask;
          distance_high = byte >> (8 - factor);
          state = copy_length == length_mask ? State::kLongLength : State::kDistance;
        }
        break;
      case State::kLongLength:
        copy_length += byte;
        state = State::kDistance;
        break;
      case State::kDistance: {
        const size_t distance = (distance_high << 8) + byte + 1;
        uint64_t count = std::min<uint64_t>(copy_length + 3, remaining);
        size_t from = (position - distance) & kWindowMask;
        while (count-- != 0) {
          const uint8_t copied = window[from];
          from = (from + 1) & kWindowMask;
          put(copied);
        }
        state = State::kLiteral;
        break;
      }
    }
  }
  if (position != 0) sink.Flush(std::span<const uint8_t>(window, position));
  return status;
}

}  // namespace selvane
