#include "zip/percent.h"

namespace selvane {

int RoundPercent(uint64_t value, uint64_t total) {
  if (total == 0) return 0;
  // 128 bits: value x 100 must not wrap for any 64-bit value.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(value) * 100;
  unsigned __int128 quotient = scaled / total;
  const unsigned __int128 twice_remainder = (scaled % total) * 2;
  if (twice_remainder > total || (twice_remainder == total && (quotient & 1) != 0)) ++quotient;
  return quotient > 100 ? 100 : static_cast<int>(quotient);
}

}  // namespace selvane
