// Inflate over arbitrary bytes: it must end with a status or the sink's size exception, never
// crash or hang, and give the same result whether the input arrives whole or in small pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zip/errors.h"
#include "zip/inflate.h"

namespace {

constexpr size_t kMaxOut = 1 << 20;

struct Outcome {
  bool too_big = false;
  selvane::CodecStatus status = selvane::CodecStatus::kOk;
  std::vector<uint8_t> out;
};

Outcome Run(selvane::Inflater& inflater, std::span<const uint8_t> in, size_t piece) {
  Outcome o;
  selvane::SpanSource source(in, piece);
  selvane::VectorSink sink(kMaxOut);
  try {
    o.status = inflater.Decode(source, sink);
  } catch (const selvane::EBiggerThanUncompressed&) {
    o.too_big = true;
  }
  o.out = std::move(sink.Data());
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  try {
    selvane::InflateSpan({data, size}, out, kMaxOut);
  } catch (const selvane::EBiggerThanUncompressed&) {
  }
  if (out.size() > kMaxOut) std::abort();

  // Pieces of 1 to 64 bytes, chosen by the first byte, must not change anything.
  static selvane::Inflater inflater;
  const size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  const Outcome whole = Run(inflater, {data, size}, size + 1);
  const Outcome pieces = Run(inflater, {data, size}, piece);
  if (whole.too_big != pieces.too_big || whole.status != pieces.status || whole.out != pieces.out) {
    std::abort();
  }
  return 0;
}
