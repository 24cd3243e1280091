// What one UnZip run allocates once and uses for every entry: the decoders with their windows
// and tables, and the input and output buffers of the codec frame.
#pragma once

#include <cstdint>
#include <vector>

#include "zip/explode.h"
#include "zip/inflate.h"
#include "zip/unreduce.h"
#include "zip/unshrink.h"

namespace selvane {

class TUnZipper;

class ExtractionRun {
 public:
  // Compressed bytes are read, and decoded bytes written, in pieces of at most this size.
  static constexpr size_t kPiece = 32768;

  explicit ExtractionRun(TUnZipper& owner) : owner(owner), input(kPiece), output(kPiece) {}

  TUnZipper& owner;
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  Inflater inflater;
  Unshrinker unshrinker;
  Unreducer unreducer;
  Exploder exploder;
};

}  // namespace selvane
