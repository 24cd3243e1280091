// CRC-32 of the ZIP format (ISO 3309 / ITU-T V.42, polynomial 0x04C11DB7 processed least
// significant bit first, the reflected constant 0xEDB88320). The per-byte step also drives the
// traditional cipher's key schedule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace selvane {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320;

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

// The byte-wise table; visible here so that the cipher's key steps inline it.
inline constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096 && kCrc32Table[255] == 0x2D02EF8D);

// One step of the running value.
inline uint32_t Crc32Update(uint32_t crc, uint8_t byte) {
  return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Runs the CRC over a buffer. crc is the running value: start an entry with 0xFFFFFFFF and
// invert the final value; nothing is inverted here. Uses carry-less multiplication where the
// processor has it and eight tables otherwise.
uint32_t Crc32Buffer(uint32_t crc, const uint8_t* data, size_t n);

// The finished CRC-32 of a whole buffer (0 for no bytes; 0xCBF43926 for "123456789").
inline uint32_t Crc32(std::span<const uint8_t> data) {
  return ~Crc32Buffer(0xFFFFFFFFu, data.data(), data.size());
}

// The table path alone, for tests and benchmarks that compare the two paths.
uint32_t Crc32BufferTables(uint32_t crc, const uint8_t* data, size_t n);
// True when Crc32Buffer takes the carry-less multiplication path on this processor.
bool Crc32HasClmul();

}  // namespace selvane
