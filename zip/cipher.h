// The traditional ZIP encryption of the ZIP application note: three 32-bit keys driven by the
// plain text through the CRC-32 step and a linear congruence, and a key-stream byte taken from
// the third key. An encrypted entry's data opens with a 12-byte header whose last byte lets a
// reader test the password.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zip/crc32.h"

namespace selvane {

class ZipCipher {
 public:
  static constexpr uint32_t kInitialKey0 = 0x12345678;
  static constexpr uint32_t kInitialKey1 = 0x23456789;
  static constexpr uint32_t kInitialKey2 = 0x34567890;
  static constexpr uint32_t kMultiplier = 134775813;

  // The keys hold their values between calls: the header's keys run on into the data.
  uint32_t key0 = kInitialKey0;
  uint32_t key1 = kInitialKey1;
  uint32_t key2 = kInitialKey2;

  // Resets the keys and feeds them the password's bytes as they are.
  void InitKeys(std::string_view password);

  void UpdateKeys(uint8_t plain) {
    key0 = Crc32Update(key0, plain);
    key1 = (key1 + (key0 & 0xFF)) * kMultiplier + 1;
    key2 = Crc32Update(key2, static_cast<uint8_t>(key1 >> 24));
  }

  uint8_t StreamByte() const {
    const uint32_t t = (key2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }

  // In place; the keys run on, so a buffer may be handled in pieces of any size.
  void Decrypt(uint8_t* data, size_t n);
  void Encrypt(uint8_t* data, size_t n);
};

// One stream of DecryptTogether: its keys, and the bytes to decrypt in place with them.
struct CipherStream {
  ZipCipher* cipher;
  std::span<uint8_t> data;
};

// Decrypts every stream, as Decrypt would one after the other. Each byte's keys wait on the
// byte before, so a single stream leaves a core idle between its loads: several streams taken
// in step (four lanes, each taking the next stream when its own ends) fill that time.
void DecryptTogether(std::span<const CipherStream> streams);

// Starts an encrypted entry: initialises the keys from the password and returns the encrypted
// header: ten random bytes, then bits 16-23 and 24-31 of the entry's CRC. The keys run on into
// the entry's data.
std::array<uint8_t, 12> MakeEncryptionHeader(ZipCipher& cipher, std::string_view password,
                                             uint32_t crc);
// The same with the ten random bytes drawn beforehand, so that a writer working on several
// entries at once can draw them in the entries' order.
std::array<uint8_t, 12> MakeEncryptionHeader(ZipCipher& cipher, std::string_view password,
                                             uint32_t crc, std::span<const uint8_t, 10> random);

// Initialises the keys from the password, decrypts the header in place and returns its last
// byte, the check byte. The keys run on into the entry's data.
uint8_t ReadEncryptionHeader(ZipCipher& cipher, std::string_view password,
                             std::span<uint8_t, 12> header);

// What the check byte must equal: the high byte of the DOS time for an entry whose CRC follows
// its data (flag bit 3), else the CRC's high byte.
uint8_t PasswordCheckByte(uint16_t flags, uint32_t dos_date_time, uint32_t crc);

}  // namespace selvane
