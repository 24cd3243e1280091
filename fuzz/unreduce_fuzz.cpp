// Unreduce over arbitrary bytes. Byte 0 picks the factor (low two bits) and the source's piece
// size, bytes 1 to 3 the uncompressed size (at most 1 MiB); the rest is the compressed data.
#include <cstddef>
#include <cstdint>

#include "zip/codec.h"
#include "zip/errors.h"
#include "zip/unreduce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static selvane::Unreducer decoder;
  const int factor = (data[0] & 3) + 1;
  const size_t piece = (data[0] >> 2) == 0 ? 32768 : (data[0] >> 2);
  const uint64_t uncompressed = (data[1] | data[2] << 8 | data[3] << 16) & ((1 << 20) - 1);
  selvane::SpanSource source(std::span<const uint8_t>(data + 4, size - 4), piece);
  selvane::VectorSink sink(uncompressed);
  try {
    decoder.Decode(source, sink, factor, uncompressed);
  } catch (const selvane::EBiggerThanUncompressed&) {
    __builtin_trap();  // the decoder must stop at the uncompressed size by itself
  }
  return 0;
}
