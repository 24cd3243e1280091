// Inflate: the decoder of ZIP method 8 (raw deflate streams, RFC 1951).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zip/codec.h"

namespace selvane {

class Inflater {
 public:
  // Allocates the window, the input buffer and the decoding tables once; one Inflater serves
  // any number of entries, one after the other.
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes one raw deflate stream from source into sink. Corrupt data ends the stream with a
  // status; exceptions thrown by source or sink pass through unchanged, and the Inflater stays
  // usable for the next stream.
  CodecStatus Decode(CodecSource& source, CodecSink& sink);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Decodes a whole deflate stream held in memory into out (replacing its contents), at most
// max_out bytes; more output throws EBiggerThanUncompressed, as the extraction frame does.
CodecStatus InflateSpan(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t max_out);

}  // namespace selvane
