// Explode over arbitrary bytes. Byte 0 gives the flags (bits 1 and 2), the distance table's
// root (bit 0: a compressed size above 200000) and the source's piece size; bytes 1 to 3 the
// uncompressed size (at most 1 MiB); the rest is the compressed data.
#include <cstddef>
#include <cstdint>

#include "zip/codec.h"
#include "zip/errors.h"
#include "zip/explode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static selvane::Exploder decoder;
  const uint16_t flags = data[0] & 0x06;
  const uint64_t compressed = (data[0] & 1) ? 300000 : size - 4;
  const size_t piece = (data[0] >> 3) == 0 ? 32768 : (data[0] >> 3);
  const uint64_t uncompressed = (data[1] | data[2] << 8 | data[3] << 16) & ((1 << 20) - 1);
  selvane::SpanSource source(std::span<const uint8_t>(data + 4, size - 4), piece);
  selvane::VectorSink sink(uncompressed);
  try {
    decoder.Decode(source, sink, flags, uncompressed, compressed);
  } catch (const selvane::EBiggerThanUncompressed&) {
    __builtin_trap();  // the decoder must stop at the uncompressed size by itself
  }
  return 0;
}
