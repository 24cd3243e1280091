#include "zip/cipher.h"

#include <algorithm>

#include "platform/random_pool.h"
#include "zip/zip_format.h"

namespace selvane {

void ZipCipher::InitKeys(std::string_view password) {
  key0 = kInitialKey0;
  key1 = kInitialKey1;
  key2 = kInitialKey2;
  for (char ch : password) UpdateKeys(static_cast<uint8_t>(ch));
}

// The keys live in locals for the whole loop: each byte's keys depend on the previous plain
// byte, so the chain of two table lookups and a multiply per byte is the whole cost.
void ZipCipher::Decrypt(uint8_t* data, size_t n) {
  uint32_t k0 = key0, k1 = key1, k2 = key2;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t t = (k2 & 0xFFFF) | 2;
    const uint8_t plain = data[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    data[i] = plain;
    k0 = kCrc32Table[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * kMultiplier + 1;
    k2 = kCrc32Table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  key0 = k0, key1 = k1, key2 = k2;
}

void ZipCipher::Encrypt(uint8_t* data, size_t n) {
  uint32_t k0 = key0, k1 = key1, k2 = key2;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t t = (k2 & 0xFFFF) | 2;
    const uint8_t plain = data[i];
    data[i] = plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    k0 = kCrc32Table[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * kMultiplier + 1;
    k2 = kCrc32Table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  key0 = k0, key1 = k1, key2 = k2;
}

std::array<uint8_t, 12> MakeEncryptionHeader(ZipCipher& cipher, std::string_view password,
                                             uint32_t crc) {
  std::array<uint8_t, 10> random;
  platform::PooledRandomBytes(random);
  return MakeEncryptionHeader(cipher, password, crc, random);
}

std::array<uint8_t, 12> MakeEncryptionHeader(ZipCipher& cipher, std::string_view password,
                                             uint32_t crc, std::span<const uint8_t, 10> random) {
  static_assert(kEncryptionHeaderSize == 12);
  std::array<uint8_t, 12> header;
  std::copy(random.begin(), random.end(), header.begin());
  header[10] = static_cast<uint8_t>(crc >> 16);
  header[11] = static_cast<uint8_t>(crc >> 24);
  cipher.InitKeys(password);
  cipher.Encrypt(header.data(), header.size());
  return header;
}

uint8_t ReadEncryptionHeader(ZipCipher& cipher, std::string_view password,
                             std::span<uint8_t, 12> header) {
  cipher.InitKeys(password);
  cipher.Decrypt(header.data(), header.size());
  return header[11];
}

uint8_t PasswordCheckByte(uint16_t flags, uint32_t dos_date_time, uint32_t crc) {
  return (flags & kFlagDataDescriptor) ? static_cast<uint8_t>(dos_date_time >> 8)
                                       : static_cast<uint8_t>(crc >> 24);
}

}  // namespace selvane
