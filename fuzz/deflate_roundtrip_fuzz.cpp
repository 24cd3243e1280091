// Deflate then inflate arbitrary bytes. The first byte picks the level (1 to 9), whether the
// entry may be stored whole, and how many bytes the source hands out per read; the second how
// many times the rest is repeated (each copy with one byte changed), so that small inputs reach
// past the 64 KB window. The stream must decode with our inflater to the data again (or be the
// data itself when stored whole), and must not depend on the read pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zip/deflate.h"
#include "zip/inflate.h"

namespace {

constexpr size_t kPieces[] = {SIZE_MAX, 1, 3, 1000};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  static selvane::Deflater deflater;
  const unsigned control = bytes[0];
  const int level = 1 + static_cast<int>(control % 9);
  const bool may_store_whole = (control / 9) % 2 == 0;
  const size_t piece = kPieces[(control / 18) % 4];
  const size_t copies = size_t{1} << (bytes[1] % 6);
  std::vector<uint8_t> data;
  for (size_t i = 0; i < copies; ++i) {
    data.insert(data.end(), bytes + 2, bytes + size);
    if (size > 2 && i > 0)
      data[data.size() - 1 - (i * 131) % (size - 2)] ^= static_cast<uint8_t>(i);
  }

  selvane::SpanDeflateInput input(data, piece);
  selvane::VectorDeflateOutput output;
  const selvane::DeflateResult result = deflater.Compress(input, output, level, may_store_whole);
  const std::vector<uint8_t>& compressed = output.Data();
  Check(result.uncompressed_size == data.size());
  Check(result.compressed_size == compressed.size());
  Check(result.flags == selvane::DeflateLevelFlags(level));

  if (result.stored_whole) {
    Check(may_store_whole);
    Check(compressed.size() == data.size());
    Check(std::equal(compressed.begin(), compressed.end(), data.begin()));
    return 0;
  }
  std::vector<uint8_t> decoded;
  Check(selvane::InflateSpan(compressed, decoded, data.size()) == selvane::CodecStatus::kOk);
  Check(decoded.size() == data.size());
  Check(std::equal(decoded.begin(), decoded.end(), data.begin()));
  // The stream is the same however the source is read.
  Check(compressed == selvane::DeflateSpan(data, level));
  return 0;
}
