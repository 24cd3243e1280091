/*
 * Implements the traditional ZIP cipher's key schedule, its in-place transforms and the 12-byte
 * header that opens each encrypted entry. Encrypt and Decrypt run the same key update and feed it
 * the plain byte, which Encrypt reads before the XOR and Decrypt gets after it. The keys stay in
 * the ZipCipher between calls, so one cipher carries an entry from its header through its data.
 * DecryptTogether interleaves up to four ciphers over separate buffers, and each byte comes out as
 * the per-stream Decrypt would produce it.
 */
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
    // The key-stream byte is the one StreamByte gives, taken from k2 before this byte's update.
    const uint32_t t = (k2 & 0xFFFF) | 2;
    const uint8_t plain = data[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    data[i] = plain;
    // These three lines mirror UpdateKeys on local copies, fed the byte just decrypted.
    k0 = kCrc32Table[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * kMultiplier + 1;
    k2 = kCrc32Table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  // The keys are written back so the next call continues where this one stopped.
  key0 = k0, key1 = k1, key2 = k2;
}

void ZipCipher::Encrypt(uint8_t* data, size_t n) {
  uint32_t k0 = key0, k1 = key1, k2 = key2;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t t = (k2 & 0xFFFF) | 2;
    // The plain byte is read before it is overwritten, because the keys must follow the plain
    // text, not the cipher text.
    const uint8_t plain = data[i];
    data[i] = plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    k0 = kCrc32Table[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * kMultiplier + 1;
    k2 = kCrc32Table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  key0 = k0, key1 = k1, key2 = k2;
}

void DecryptTogether(std::span<const CipherStream> streams) {
  constexpr size_t kLanes = 4;
  struct Lane {
    ZipCipher* cipher = nullptr;
    uint8_t* data = nullptr;
    size_t left = 0;
  };
  std::array<Lane, kLanes> lanes;
  size_t next = 0;
  // Gives every idle lane the next stream with bytes to decrypt; false when a lane stays idle.
  const auto fill = [&]() {
    bool all = true;
    for (Lane& lane : lanes) {
      // The while loop skips streams with no bytes, so a lane keeps left 0 only when no streams
      // remain.
      while (lane.left == 0 && next < streams.size()) {
        lane = Lane{streams[next].cipher, streams[next].data.data(), streams[next].data.size()};
        ++next;
      }
      all = all && lane.left != 0;
    }
    return all;
  };
  while (fill()) {
    // With lanes holding 100, 40, 70 and 300 bytes, step is 40. The second lane then finishes and
    // takes the next stream on the following round.
    size_t step = lanes[0].left;
    for (const Lane& lane : lanes) step = std::min(step, lane.left);
    uint32_t k0[kLanes], k1[kLanes], k2[kLanes];
    uint8_t* data[kLanes];
    for (size_t l = 0; l < kLanes; ++l) {
      k0[l] = lanes[l].cipher->key0;
      k1[l] = lanes[l].cipher->key1;
      k2[l] = lanes[l].cipher->key2;
      data[l] = lanes[l].data;
    }
    for (size_t i = 0; i < step; ++i) {
      // Lanes inside the byte loop give four independent key chains, so one lane's work fills the
      // wait on another's.
      for (size_t l = 0; l < kLanes; ++l) {
        const uint32_t t = (k2[l] & 0xFFFF) | 2;
        const uint8_t plain = data[l][i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
        data[l][i] = plain;
        k0[l] = kCrc32Table[(k0[l] ^ plain) & 0xFF] ^ (k0[l] >> 8);
        k1[l] = (k1[l] + (k0[l] & 0xFF)) * ZipCipher::kMultiplier + 1;
        k2[l] = kCrc32Table[(k2[l] ^ (k1[l] >> 24)) & 0xFF] ^ (k2[l] >> 8);
      }
    }
    for (size_t l = 0; l < kLanes; ++l) {
      lanes[l].cipher->key0 = k0[l];
      lanes[l].cipher->key1 = k1[l];
      lanes[l].cipher->key2 = k2[l];
      lanes[l].data += step;
      lanes[l].left -= step;
    }
  }
  // Too few streams left to fill the lanes: each ends alone.
  for (Lane& lane : lanes) {
    // fill returns false only after every stream has been handed to a lane, so finishing the lanes
    // finishes every stream.
    if (lane.left != 0) lane.cipher->Decrypt(lane.data, lane.left);
  }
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
  // For a crc of 0xAABBCCDD, header[10] is 0xBB and header[11] is 0xAA.
  header[10] = static_cast<uint8_t>(crc >> 16);
  header[11] = static_cast<uint8_t>(crc >> 24);
  // Resetting the keys here means any earlier state of the cipher has no effect.
  cipher.InitKeys(password);
  // Encrypting the header advances the keys over its 12 plain bytes, which is where the entry's
  // data continues.
  cipher.Encrypt(header.data(), header.size());
  return header;
}

uint8_t ReadEncryptionHeader(ZipCipher& cipher, std::string_view password,
                             std::span<uint8_t, 12> header) {
  cipher.InitKeys(password);
  cipher.Decrypt(header.data(), header.size());
  // The caller compares this byte with PasswordCheckByte.
  return header[11];
}

uint8_t PasswordCheckByte(uint16_t flags, uint32_t dos_date_time, uint32_t crc) {
  // With bit 3 set and dos_date_time 0x5A3C1234 the result is 0x12; without it, a crc of
  // 0xAABBCCDD gives 0xAA.
  return (flags & kFlagDataDescriptor) ? static_cast<uint8_t>(dos_date_time >> 8)
                                       : static_cast<uint8_t>(crc >> 24);
}

}  // namespace selvane
