// Strong encryption of entries: AES in the AE-1/AE-2 layout (method 99 with its extra field).
// The engine writes and reads that layout but computes nothing of it itself: the
// implementation lives outside zip/, on a well-kept crypto library, and is handed to the
// writer and the reader through this interface.
//
// An entry's data is: the salt (8, 12 or 16 bytes for AES-128, -192, -256), a 2-byte password
// check value, the encrypted data, and a 10-byte authentication code of the encrypted data.
// Keys come from the password and the salt; deriving them is deliberately slow, so an
// implementation may derive ahead of time, on other threads, the keys it will be asked for.
// Whatever it does there, the engine sees each call answered in order on its own thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace selvane {

// The strength byte of the extra field: 1 AES-128, 2 AES-192, 3 AES-256.
constexpr int kStrongAes128 = 1;
constexpr int kStrongAes192 = 2;
constexpr int kStrongAes256 = 3;
constexpr bool StrongStrengthKnown(int strength) {
  return strength >= kStrongAes128 && strength <= kStrongAes256;
}
// The salt is half the key's length.
constexpr size_t StrongSaltSize(int strength) {
  return 4 + 4 * static_cast<size_t>(strength);
}
constexpr size_t StrongKeySize(int strength) {
  return 2 * StrongSaltSize(strength);
}
static_assert(StrongSaltSize(kStrongAes256) == 16 && StrongKeySize(kStrongAes256) == 32);
constexpr size_t kStrongMaxSaltSize = StrongSaltSize(kStrongAes256);
constexpr size_t kStrongCheckSize = 2;
constexpr size_t kStrongMacSize = 10;

// One entry's keys, in use for that entry's data from its first byte to its last.
class StrongEntryCipher {
 public:
  virtual ~StrongEntryCipher() = default;
  // The password check value stored after the salt.
  virtual std::array<uint8_t, kStrongCheckSize> CheckValue() const = 0;
  // In place; the counter and the authentication run on, so data may come in pieces of any
  // size. Encrypt authenticates what it produces, Decrypt what it is given.
  virtual void Encrypt(uint8_t* data, size_t n) = 0;
  virtual void Decrypt(uint8_t* data, size_t n) = 0;
  // The authentication code of all encrypted bytes so far; the entry ends with it.
  virtual std::array<uint8_t, kStrongMacSize> Mac() = 0;

  // For data reached out of order, as when an archive is written or read inside the entry:
  // lays the key stream of the entry's data from byte `offset` on over `data` (which encrypts
  // and decrypts alike), leaving the running counter and the authentication as they are. Safe
  // to call from several threads at once.
  virtual void CryptAt(uint64_t offset, uint8_t* data, size_t n) const = 0;
  // Authenticates encrypted bytes as they are, in order: what CryptAt wrote is authenticated
  // in one pass over the finished data, before Mac.
  virtual void Authenticate(const uint8_t* data, size_t n) = 0;
};

class StrongCipher {
 public:
  virtual ~StrongCipher() = default;

  // Starts an entry to write: fills salt (StrongSaltSize(strength) bytes) from the system's
  // random source and returns the keys derived from the password and that salt.
  virtual std::unique_ptr<StrongEntryCipher> NewEntry(std::string_view password, int strength,
                                                      std::span<uint8_t> salt) = 0;
  // Starts an entry to read, with the salt stored in it.
  virtual std::unique_ptr<StrongEntryCipher> OpenEntry(std::string_view password, int strength,
                                                       std::span<const uint8_t> salt) = 0;

  // The salts of the entries a reader is about to open, in the order it will open them, so
  // that their keys can be derived ahead of time. Only a hint: OpenEntry must work without it.
  struct ExpectedEntry {
    int strength;
    std::vector<uint8_t> salt;
  };
  virtual void Expect(std::string_view password, std::vector<ExpectedEntry> entries) {
    (void)password;
    (void)entries;
  }
  // Drops every key derived ahead of time (and stops deriving more); the end of a run. Keys
  // kept by KeepWrittenKeys outlive it.
  virtual void Forget() {}
  // While on, the keys of the entries written from now on are kept, so that reading those
  // entries back with the same password opens them without deriving their keys a second time
  // (a writer that checks its archive at once reads every entry it wrote). They survive
  // Forget(); turning it off drops them. Only a saving: a salt or password not kept is derived
  // as always, and the authentication code is checked either way.
  virtual void KeepWrittenKeys(bool keep) { (void)keep; }
};

}  // namespace selvane
