// Decoder for shrunk entries (ZIP method 1).
#pragma once

#include <cstdint>
#include <memory>

#include "zip/codec.h"

namespace selvane {

class Unshrinker {
 public:
  Unshrinker();
  Unshrinker(const Unshrinker&) = delete;
  Unshrinker& operator=(const Unshrinker&) = delete;

  // Decodes one entry until its compressed data is spent. Corrupt data ends the decoder with
  // kCorrupt after the bytes decoded so far were flushed; exceptions of the source or the sink
  // pass through.
  CodecStatus Decode(CodecSource& source, CodecSink& sink);

 private:
  std::unique_ptr<uint8_t[]> input_;
  std::unique_ptr<uint8_t[]> output_;
  std::unique_ptr<uint16_t[]> prefix_;
  std::unique_ptr<uint8_t[]> suffix_;
  std::unique_ptr<uint8_t[]> in_use_;
  std::unique_ptr<uint8_t[]> stack_;
};

}  // namespace selvane
