/*
 * Writes and reads the AES extra block of an encrypted entry. MakeAesExtraField fills a block of
 * kAesExtraSize bytes with the id, data size, vendor version, the letters AE, strength and real
 * method, 16-bit values little-endian. FindAesExtra walks an extra field block by block for that
 * id and accepts the block only when its version, letters and strength are known.
 */
#include "zip/aes_extra_field.h"

#include "zip/strong_cipher.h"
#include "zip/zip_format.h"

namespace selvane {

std::vector<uint8_t> MakeAesExtraField(const AesExtra& aes) {
  std::vector<uint8_t> extra(kAesExtraSize);
  StoreLe16(extra.data(), kExtraAes);
  StoreLe16(extra.data() + 2, kAesExtraDataSize);
  StoreLe16(extra.data() + kAesExtraVendorVersion, aes.vendor_version);
  extra[kAesExtraVendorId] = 'A';
  extra[kAesExtraVendorId + 1] = 'E';
  extra[kAesExtraStrength] = static_cast<uint8_t>(aes.strength);
  StoreLe16(extra.data() + kAesExtraMethod, aes.method);
  return extra;
}

std::optional<AesExtra> FindAesExtra(std::span<const uint8_t> extra_field) {
  size_t at = 0;
  // Blocks are stepped by their header's size; a block running past the end gives nullopt,
  // trailing bytes shorter than a header are ignored, and the first AES block decides the answer
  // alone.
  while (at + kExtraHeaderSize <= extra_field.size()) {
    const uint8_t* block = extra_field.data() + at;
    const uint16_t id = LoadLe16(block);
    const size_t size = LoadLe16(block + 2);
    if (at + kExtraHeaderSize + size > extra_field.size()) return std::nullopt;
    if (id == kExtraAes) {
      if (size < kAesExtraDataSize) return std::nullopt;
      const AesExtra aes{LoadLe16(block + kAesExtraVendorVersion), block[kAesExtraStrength],
                         LoadLe16(block + kAesExtraMethod)};
      const bool known =
          (aes.vendor_version == kAesVendorAe1 || aes.vendor_version == kAesVendorAe2) &&
          block[kAesExtraVendorId] == 'A' && block[kAesExtraVendorId + 1] == 'E' &&
          StrongStrengthKnown(aes.strength);
      return known ? std::optional(aes) : std::nullopt;
    }
    at += kExtraHeaderSize + size;
  }
  return std::nullopt;
}

}  // namespace selvane
