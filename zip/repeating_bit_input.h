// The bit reader of the legacy decoders (reduce, implode): bits come least significant first
// from the compressed bytes, which are pulled from the source a buffer at a time. Once the
// source is spent it repeats the last byte, as those formats' readers always have, so a stream
// cut short decodes on from repeated bytes; the decoders stop once Overrun says that too many
// bytes were invented, so that no input can keep them decoding without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zip/codec.h"

namespace selvane {

class RepeatingBitInput {
 public:
  // Bytes the source is asked for at a time; the caller's buffer holds this many.
  static constexpr size_t kInputSize = 32768;
  // How far past the end of the compressed data bytes may be invented.
  static constexpr uint32_t kMaxVirtualBytes = 65536;

  RepeatingBitInput(CodecSource& source, uint8_t* buffer) : source_(source), buffer_(buffer) {}

  // Holds at least n (at most 57) bits.
  void Need(int n) {
    while (count_ < n) {
      bits_ |= static_cast<uint64_t>(NextByte()) << count_;
      count_ += 8;
    }
  }
  uint32_t Peek() const { return static_cast<uint32_t>(bits_); }
  void Drop(int n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t Take(int n) {
    Need(n);
    const uint32_t value = static_cast<uint32_t>(bits_) & ((1u << n) - 1);
    Drop(n);
    return value;
  }
  bool Overrun() const { return virtual_bytes_ > kMaxVirtualBytes; }

 private:
  uint8_t NextByte() {
    if (position_ == length_ && !spent_) {
      length_ = source_.Refill(std::span<uint8_t>(buffer_, kInputSize));
      position_ = 0;
      spent_ = length_ == 0;
    }
    if (position_ < length_) return last_ = buffer_[position_++];
    ++virtual_bytes_;
    return last_;
  }

  CodecSource& source_;
  uint8_t* buffer_;
  size_t position_ = 0;
  size_t length_ = 0;
  bool spent_ = false;
  uint8_t last_ = 0;
  uint32_t virtual_bytes_ = 0;
  uint64_t bits_ = 0;
  int count_ = 0;
};

}  // namespace selvane
