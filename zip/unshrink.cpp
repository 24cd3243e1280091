// Unshrink: the decoder of the shrink method (ZIP method 1), after the ZIP application note.
//
// Shrink is LZW with codes of 9 bits at first and at most 13, packed LSB first. Codes 0 to 255
// stand for their byte, 256 is a control code and 257 up name strings: each code after the
// first defines, at the lowest free slot, the previous code's string followed by the first byte
// of its own. The encoder steers the code width and the table itself: control 256 followed by
// 1 widens the codes by one bit, followed by 2 clears partially (every string code that is no
// other code's prefix is freed, and new codes again go to the lowest free slot); other values
// do nothing. A code that is not yet defined can only be the slot about to be filled (the
// KwKwK case), which stands for the previous string followed by its own first byte.
//
// There is no end marker: decoding ends when fewer bits remain than a code needs. The table is
// a prefix/suffix pair per code; strings are unwound backwards into a stack of kMaxCodes bytes.
// A freed slot keeps its old prefix and suffix, so an expansion can only ever walk real links;
// a walk longer than the table (a cycle the data forced) is corrupt data, as are a widening past
// 13 bits and a reference to any other undefined slot.
#include "zip/unshrink.h"

#include <cstring>

namespace selvane {
namespace {

constexpr size_t kInputSize = 32768;
constexpr size_t kOutputSize = 32768;
constexpr int kInitialBits = 9;
constexpr int kMaxBits = 13;
constexpr uint32_t kMaxCodes = 1u << kMaxBits;
constexpr uint32_t kControl = 256;
constexpr uint32_t kFirstFree = 257;
// The longest string: one byte plus one per code chained above it, and one more for KwKwK.
constexpr size_t kStackSize = kMaxCodes + 1;
static_assert(kOutputSize >= kStackSize, "a whole string fits into an empty output buffer");

// LSB-first bit reader that reports the end of the data instead of inventing bytes.
class BitInput {
 public:
  BitInput(CodecSource& source, uint8_t* buffer) : source_(source), buffer_(buffer) {}

  // Reads n bits into *value; false when the data ends first.
  bool Take(int n, uint32_t* value) {
    while (count_ < n) {
      if (position_ == length_) {
        if (spent_) return false;
        length_ = source_.Refill(std::span<uint8_t>(buffer_, kInputSize));
        position_ = 0;
        if (length_ == 0) {
          spent_ = true;
          return false;
        }
      }
      bits_ |= static_cast<uint32_t>(buffer_[position_++]) << count_;
      count_ += 8;
    }
    *value = bits_ & ((1u << n) - 1);
    bits_ >>= n;
    count_ -= n;
    return true;
  }

 private:
  CodecSource& source_;
  uint8_t* buffer_;
  size_t position_ = 0;
  size_t length_ = 0;
  bool spent_ = false;
  uint32_t bits_ = 0;
  int count_ = 0;
};

}  // namespace

Unshrinker::Unshrinker()
    : input_(new uint8_t[kInputSize]),
      output_(new uint8_t[kOutputSize]),
      prefix_(new uint16_t[kMaxCodes]),
      suffix_(new uint8_t[kMaxCodes]),
      in_use_(new uint8_t[kMaxCodes]),
      stack_(new uint8_t[kStackSize]) {}

CodecStatus Unshrinker::Decode(CodecSource& source, CodecSink& sink) {
  uint16_t* const prefix = prefix_.get();
  uint8_t* const suffix = suffix_.get();
  uint8_t* const in_use = in_use_.get();
  uint8_t* const stack = stack_.get();
  uint8_t* const output = output_.get();

  // Slots never filled keep prefix 0, so every walk ends at a byte code.
  std::memset(prefix, 0, kMaxCodes * sizeof(uint16_t));
  std::memset(suffix, 0, kMaxCodes);
  std::memset(in_use, 0, kMaxCodes);
  for (uint32_t code = 0; code < 256; ++code) {
    suffix[code] = static_cast<uint8_t>(code);
    in_use[code] = 1;
  }
  in_use[kControl] = 1;  // never handed out

  BitInput in(source, input_.get());
  size_t out_count = 0;
  int bits = kInitialBits;
  uint32_t next_free = kFirstFree;
  uint32_t previous = kMaxCodes;  // none yet
  CodecStatus status = CodecStatus::kOk;

  // Unwinds `code` into the top of the stack; returns the start index or kStackSize when the
  // chain is longer than any real string.
  auto unwind = [&](uint32_t code, size_t top) -> size_t {
    while (code >= 256) {
      if (top == 0) return kStackSize;
      stack[--top] = suffix[code];
      code = prefix[code];
    }
    if (top == 0) return kStackSize;
    stack[--top] = static_cast<uint8_t>(code);
    return top;
  };

  for (;;) {
    uint32_t code;
    if (!in.Take(bits, &code)) break;
    if (code == kControl) {
      uint32_t control;
      if (!in.Take(bits, &control)) break;
      if (control == 1) {
        if (bits == kMaxBits) {
          status = CodecStatus::kCorrupt;
          break;
        }
        ++bits;
      } else if (control == 2) {
        // Free every string code that no other live code extends.
        uint8_t* const is_prefix = stack;  // the stack is idle between strings
        std::memset(is_prefix, 0, kMaxCodes);
        for (uint32_t c = kFirstFree; c < kMaxCodes; ++c) {
          if (in_use[c]) is_prefix[prefix[c]] = 1;
        }
        for (uint32_t c = kFirstFree; c < kMaxCodes; ++c) {
          if (in_use[c] && !is_prefix[c]) in_use[c] = 0;
        }
        next_free = kFirstFree;
        while (next_free < kMaxCodes && in_use[next_free]) ++next_free;
      }
      continue;
    }

    size_t start;
    if (in_use[code]) {
      start = unwind(code, kStackSize);
    } else if (code == next_free && previous != kMaxCodes) {
      // KwKwK: the previous string and its own first byte.
      start = unwind(previous, kStackSize - 1);
      if (start != kStackSize) stack[kStackSize - 1] = stack[start];
    } else {
      status = CodecStatus::kCorrupt;
      break;
    }
    if (start == kStackSize) {
      status = CodecStatus::kCorrupt;
      break;
    }
    if (previous != kMaxCodes && next_free < kMaxCodes) {
      prefix[next_free] = static_cast<uint16_t>(previous);
      suffix[next_free] = stack[start];
      in_use[next_free] = 1;
      while (next_free < kMaxCodes && in_use[next_free]) ++next_free;
    }
    previous = code;

    const size_t length = kStackSize - start;
    if (length > kOutputSize - out_count) {
      sink.Flush(std::span<const uint8_t>(output, out_count));
      out_count = 0;
    }
    std::memcpy(output + out_count, stack + start, length);
    out_count += length;
  }
  if (out_count != 0) sink.Flush(std::span<const uint8_t>(output, out_count));
  return status;
}

}  // namespace selvane
