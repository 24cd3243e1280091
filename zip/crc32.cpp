// CRC-32 over buffers, two ways.
//
// Tables: "slicing by eight" reads eight bytes per step and looks each up in its own table,
// table k holding the CRC of a byte followed by k zero bytes, so the eight lookups are
// independent and the loop runs at about a byte per cycle.
//
// Carry-less multiplication (x86-64 with PCLMULQDQ, chosen at run time): the buffer is folded
// 64 bytes at a time into four 128-bit accumulators by multiplying each with x^k mod P for the
// distance it travels, then folded to 128 and 64 bits and reduced to 32 with Barrett's method.
// The constants are powers of x modulo the polynomial, bit-reflected like the CRC itself
// (the method of Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ").
#include "zip/crc32.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace selvane {
namespace {

using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  t[0] = kCrc32Table;
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr SliceTables kSlice = MakeSliceTables();

inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

#if defined(__x86_64__)
#define SELVANE_CLMUL __attribute__((target("pclmul,sse4.1")))

SELVANE_CLMUL inline __m128i Load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Moves x forward by the distance k stands for and adds the block found there: the low half is
// multiplied by one constant, the high half by the other.
SELVANE_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Needs at least 64 bytes; n a multiple of 16.
SELVANE_CLMUL uint32_t ClmulFold(uint32_t crc, const uint8_t* p, size_t n) {
  alignas(16) static constexpr uint64_t kFold4[2] = {0x154442BD4, 0x1C6E41596};  // 512 bits
  alignas(16) static constexpr uint64_t kFold1[2] = {0x1751997D0, 0x0CCAA009E};  // 128 bits
  alignas(16) static constexpr uint64_t kFold64[2] = {0x163CD6124, 0};
  alignas(16) static constexpr uint64_t kBarrett[2] = {0x1DB710641, 0x1F7011641};  // P', mu

  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  n -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  while (n >= 64) {
    x1 = Fold(x1, k, Load(p));
    x2 = Fold(x2, k, Load(p + 16));
    x3 = Fold(x3, k, Load(p + 32));
    x4 = Fold(x4, k, Load(p + 48));
    p += 64;
    n -= 64;
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  while (n >= 16) {
    x1 = Fold(x1, k, Load(p));
    p += 16;
    n -= 16;
  }

  // 128 -> 64 bits.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x00), x2b);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2b = _mm_and_si128(x1, low32);
  x2b = _mm_clmulepi64_si128(x2b, k, 0x10);
  x2b = _mm_and_si128(x2b, low32);
  x2b = _mm_clmulepi64_si128(x2b, k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool DetectClmul() {
  // The probe may run before the runtime's own start-up code has filled in the CPU model.
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
const bool kHaveClmul = DetectClmul();
#else
const bool kHaveClmul = false;
#endif

// Below this the setup of the folding path costs more than it saves.
constexpr size_t kClmulMinimum = 128;

}  // namespace

uint32_t Crc32BufferTables(uint32_t crc, const uint8_t* data, size_t n) {
  while (n != 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0) {
    crc = Crc32Update(crc, *data++);
    --n;
  }
  while (n >= 8) {
    const uint32_t a = LoadLe32(data) ^ crc;
    const uint32_t b = LoadLe32(data + 4);
    crc = kSlice[7][a & 0xFF] ^ kSlice[6][(a >> 8) & 0xFF] ^ kSlice[5][(a >> 16) & 0xFF] ^
          kSlice[4][a >> 24] ^ kSlice[3][b & 0xFF] ^ kSlice[2][(b >> 8) & 0xFF] ^
          kSlice[1][(b >> 16) & 0xFF] ^ kSlice[0][b >> 24];
    data += 8;
    n -= 8;
  }
  while (n-- != 0) crc = Crc32Update(crc, *data++);
  return crc;
}

uint32_t Crc32Buffer(uint32_t crc, const uint8_t* data, size_t n) {
#if defined(__x86_64__)
  if (n >= kClmulMinimum && kHaveClmul) {
    const size_t folded = n & ~size_t{15};
    crc = ClmulFold(crc, data, folded);
    data += folded;
    n -= folded;
  }
#endif
  return Crc32BufferTables(crc, data, n);
}

bool Crc32HasClmul() {
  return kHaveClmul;
}

}  // namespace selvane
