// The AES extra field (id 0x9901) of a strongly encrypted entry: which AE version wrote it,
// the AES strength, and the compression method of the data under the encryption. The local
// header and the central record carry the same field.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace selvane {

struct AesExtra {
  uint16_t vendor_version;  // kAesVendorAe1 or kAesVendorAe2
  int strength;             // kStrongAes128 .. kStrongAes256
  uint16_t method;          // the real compression method
};

// The whole field, header included.
std::vector<uint8_t> MakeAesExtraField(const AesExtra& aes);

// Finds the field among an extra field's blocks; nullopt when it is missing, malformed or of
// a version, vendor or strength this reader does not know.
std::optional<AesExtra> FindAesExtra(std::span<const uint8_t> extra_field);

}  // namespace selvane
