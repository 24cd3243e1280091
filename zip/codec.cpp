/*
 * Serves in-memory bytes to decoders in capped pieces and collects their output up to a byte
 * limit.
 */
#include "zip/codec.h"

#include <algorithm>
#include <cstring>

#include "zip/errors.h"

namespace selvane {

size_t SpanSource::Refill(std::span<uint8_t> buffer) {
  // Takes the least of the room offered, the piece size and what remains, e.g. 4 bytes at position
  // 96 of 100, then 0 once spent.
  const size_t n = std::min({buffer.size(), piece_, data_.size() - position_});
  if (n != 0) std::memcpy(buffer.data(), data_.data() + position_, n);
  position_ += n;
  return n;
}

void VectorSink::Flush(std::span<const uint8_t> data) {
  // Compares against the room left, so no sum can overflow when the limit is SIZE_MAX.
  if (data.size() > limit_ - data_.size()) {
    throw EBiggerThanUncompressed("File is larger than uncompressed size!");
  }
  data_.insert(data_.end(), data.begin(), data.end());
}

}  // namespace selvane
