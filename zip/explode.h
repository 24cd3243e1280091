// Decoder for imploded entries (ZIP method 6).
#pragma once

#include <cstdint>
#include <memory>

#include "zip/codec.h"
#include "zip/sf_tree.h"

namespace selvane {

class Exploder {
 public:
  Exploder();
  Exploder(const Exploder&) = delete;
  Exploder& operator=(const Exploder&) = delete;

  // Decodes one entry. `flags` is the entry's general purpose flag word (bit 1: 8 KiB
  // dictionary, bit 2: literal tree present); decoding stops after `uncompressed_size` bytes.
  // `compressed_size` only tunes the distance table. Corrupt data ends the decoder with
  // kCorrupt after the bytes decoded so far were flushed; exceptions of the source or the sink
  // pass through.
  CodecStatus Decode(CodecSource& source, CodecSink& sink, uint16_t flags,
                     uint64_t uncompressed_size, uint64_t compressed_size);

 private:
  std::unique_ptr<uint8_t[]> input_;
  std::unique_ptr<uint8_t[]> window_;
  ShannonFanoTree literal_tree_;
  ShannonFanoTree length_tree_;
  ShannonFanoTree distance_tree_;
};

}  // namespace selvane
