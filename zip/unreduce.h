// Decoder for reduced entries (ZIP methods 2 to 5).
#pragma once

#include <cstdint>
#include <memory>

#include "zip/codec.h"

namespace selvane {

class Unreducer {
 public:
  Unreducer();
  Unreducer(const Unreducer&) = delete;
  Unreducer& operator=(const Unreducer&) = delete;

  // Decodes one entry reduced with `factor` (1 to 4, the method minus one) until
  // `uncompressed_size` bytes are produced. Corrupt data ends the decoder with kCorrupt after
  // the bytes decoded so far were flushed; exceptions of the source or the sink pass through.
  CodecStatus Decode(CodecSource& source, CodecSink& sink, int factor, uint64_t uncompressed_size);

 private:
  std::unique_ptr<uint8_t[]> input_;
  std::unique_ptr<uint8_t[]> window_;
  std::unique_ptr<uint8_t[]> followers_;  // 256 sets of up to 63 bytes, kSetStride apart
};

}  // namespace selvane
