// Unshrink over arbitrary bytes. The first byte picks the size of the source's pieces so that
// refills land everywhere; output is capped at 1 MiB by the sink.
#include <cstddef>
#include <cstdint>

#include "zip/codec.h"
#include "zip/errors.h"
#include "zip/unshrink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static selvane::Unshrinker decoder;  // reused, as an extraction run reuses it
  const size_t piece = data[0] == 0 ? 32768 : data[0];
  selvane::SpanSource source(std::span<const uint8_t>(data + 1, size - 1), piece);
  selvane::VectorSink sink(1 << 20);
  try {
    decoder.Decode(source, sink);
  } catch (const selvane::EBiggerThanUncompressed&) {
  }
  return 0;
}
