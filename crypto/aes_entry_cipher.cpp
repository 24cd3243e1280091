/*
 * Builds one entry's cipher from derived keys: the AES key schedule for the entry's strength,
 * HMAC-SHA1 keyed with the MAC key, and a copy of the check value. Encrypt and Decrypt run through
 * the data in order, taking bytes from a buffered key stream advanced by counter_ and feeding the
 * encrypted bytes to the MAC. CryptAt takes a byte offset and rebuilds the counter from it,
 * leaving that sequential state untouched. Mac finishes the HMAC.
 */
#include "crypto/aes_entry_cipher.h"

#include <nettle/memxor.h>

#include <algorithm>
#include <cstring>

#include "platform/wipe.h"

namespace selvane::crypto {

AesEntryCipher::AesEntryCipher(const DerivedKeys& keys) : strength_(keys.strength()) {
  const uint8_t* key = keys.AesKey().data();
  switch (strength_) {
    case kStrongAes128:
      aes128_set_encrypt_key(&aes_.aes128, key);
      break;
    case kStrongAes192:
      aes192_set_encrypt_key(&aes_.aes192, key);
      break;
    // Any strength other than 128 or 192 uses the 256-bit schedule.
    default:
      aes256_set_encrypt_key(&aes_.aes256, key);
      break;
  }
  hmac_sha1_set_key(&hmac_, keys.MacKey().size(), keys.MacKey().data());
  std::copy(keys.CheckValue().begin(), keys.CheckValue().end(), check_.begin());
  // The MAC key's pads and the key expansion's temporaries, left below this frame.
  platform::ScrubStack();
}

AesEntryCipher::~AesEntryCipher() {
  Wipe(&aes_, sizeof aes_);
  Wipe(&hmac_, sizeof hmac_);
  Wipe(stream_.data(), stream_.size());
}

namespace {

// The counter is little-endian: the carry runs towards the last byte.
template <size_t N>
void Increment(std::array<uint8_t, N>& counter) {
  // Example: FF 00 … becomes 00 01 …, since the first byte wraps to zero and the carry moves to
  // the next.
  for (uint8_t& byte : counter) {
    if (++byte != 0) break;
  }
}

}  // namespace

void AesEntryCipher::KeyStream(std::array<uint8_t, kBlock> counter, uint8_t* out,
                               size_t blocks) const {
  uint8_t* block = out;
  // Writes successive counter values, then encrypts them all in place with one call, which yields
  // counter-mode key stream.
  for (size_t i = 0; i < blocks; ++i, block += kBlock) {
    std::memcpy(block, counter.data(), kBlock);
    Increment(counter);
  }
  const size_t bytes = blocks * kBlock;
  switch (strength_) {
    case kStrongAes128:
      aes128_encrypt(&aes_.aes128, bytes, out, out);
      break;
    case kStrongAes192:
      aes192_encrypt(&aes_.aes192, bytes, out, out);
      break;
    default:
      aes256_encrypt(&aes_.aes256, bytes, out, out);
      break;
  }
}

void AesEntryCipher::MakeStream() {
  KeyStream(counter_, stream_.data(), kStreamBlocks);
  // Moves counter_ past the 256 blocks just turned into key stream.
  for (size_t i = 0; i < kStreamBlocks; ++i) Increment(counter_);
  stream_used_ = 0;
}

// Example: offset 20 is in block 1, so the counter is 2 and skip is 4; up to 4092 bytes are taken,
// which needs (4+4092+15)/16 = 256 blocks.
void AesEntryCipher::CryptAt(uint64_t offset, uint8_t* data, size_t n) const {
  alignas(16) std::array<uint8_t, kStreamBytes> stream;
  while (n > 0) {
    // Byte `offset` lies in block offset / 16, whose counter is that number plus one.
    std::array<uint8_t, kBlock> counter{};
    uint64_t number = offset / kBlock + 1;
    for (size_t i = 0; i < sizeof number; ++i, number >>= 8) {
      counter[i] = static_cast<uint8_t>(number);
    }
    const size_t skip = static_cast<size_t>(offset % kBlock);
    const size_t take = std::min(n, kStreamBytes - skip);
    KeyStream(counter, stream.data(), (skip + take + kBlock - 1) / kBlock);
    memxor(data, stream.data() + skip, take);
    data += take;
    n -= take;
    offset += take;
  }
  Wipe(stream.data(), stream.size());
}

void AesEntryCipher::Authenticate(const uint8_t* data, size_t n) {
  hmac_sha1_update(&hmac_, n, data);
}

void AesEntryCipher::Crypt(uint8_t* data, size_t n) {
  while (n > 0) {
    // stream_used_ starts at kStreamBytes, so the first call makes a stream.
    if (stream_used_ == kStreamBytes) MakeStream();
    const size_t take = std::min(n, kStreamBytes - stream_used_);
    memxor(data, stream_.data() + stream_used_, take);
    stream_used_ += take;
    data += take;
    n -= take;
  }
}

// Both passes go over one cache-sized piece before the next piece is touched.
void AesEntryCipher::Encrypt(uint8_t* data, size_t n) {
  while (n > 0) {
    const size_t take = std::min(n, kStreamBytes);
    Crypt(data, take);
    hmac_sha1_update(&hmac_, take, data);
    data += take;
    n -= take;
  }
}

void AesEntryCipher::Decrypt(uint8_t* data, size_t n) {
  while (n > 0) {
    const size_t take = std::min(n, kStreamBytes);
    // The MAC covers the encrypted bytes, so here it is updated before they are decrypted.
    hmac_sha1_update(&hmac_, take, data);
    Crypt(data, take);
    data += take;
    n -= take;
  }
}

std::array<uint8_t, kStrongMacSize> AesEntryCipher::Mac() {
  std::array<uint8_t, kStrongMacSize> mac;
  // Asking for kStrongMacSize bytes keeps only the first 10 bytes of the SHA-1 HMAC.
  hmac_sha1_digest(&hmac_, mac.size(), mac.data());
  return mac;
}

}  // namespace selvane::crypto
