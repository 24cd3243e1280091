// One strong entry's cipher: AES in counter mode with the AE-x layout's counter, a 128-bit
// little-endian number starting at 1, and HMAC-SHA1 over the encrypted bytes, cut to 10 bytes.
//
// The library's own counter mode counts big-endian, so the counter blocks are made here and
// encrypted by the library's block cipher, many at a time so that its wide code paths are used;
// the key stream is then laid over the data with the library's XOR.
#pragma once

#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/key_derivation.h"
#include "zip/strong_cipher.h"

namespace selvane::crypto {

class AesEntryCipher final : public StrongEntryCipher {
 public:
  explicit AesEntryCipher(const DerivedKeys& keys);
  ~AesEntryCipher() override;
  AesEntryCipher(const AesEntryCipher&) = delete;
  AesEntryCipher& operator=(const AesEntryCipher&) = delete;

  std::array<uint8_t, kStrongCheckSize> CheckValue() const override { return check_; }
  void Encrypt(uint8_t* data, size_t n) override;
  void Decrypt(uint8_t* data, size_t n) override;
  std::array<uint8_t, kStrongMacSize> Mac() override;
  void CryptAt(uint64_t offset, uint8_t* data, size_t n) const override;
  void Authenticate(const uint8_t* data, size_t n) override;

 private:
  static constexpr size_t kBlock = 16;
  // Key stream made at once: large enough for the block cipher's wide paths, small enough to
  // stay in the first-level cache.
  static constexpr size_t kStreamBlocks = 256;
  static constexpr size_t kStreamBytes = kStreamBlocks * kBlock;

  void Crypt(uint8_t* data, size_t n);
  void MakeStream();
  // Encrypts `blocks` counter blocks, starting at `counter`, into `out`.
  void KeyStream(std::array<uint8_t, kBlock> counter, uint8_t* out, size_t blocks) const;

  int strength_;
  union {
    aes128_ctx aes128;
    aes192_ctx aes192;
    aes256_ctx aes256;
  } aes_;
  hmac_sha1_ctx hmac_;
  std::array<uint8_t, kStrongCheckSize> check_;
  std::array<uint8_t, kBlock> counter_{1};
  alignas(16) std::array<uint8_t, kStreamBytes> stream_;
  size_t stream_used_ = kStreamBytes;
};

}  // namespace selvane::crypto
