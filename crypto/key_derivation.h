// Keys of one strong entry from the password and the entry's salt: PBKDF2 with HMAC-SHA1 and
// 1000 iterations, as the AE-x layout fixes, producing the AES key, then the HMAC key of the
// same length, then the 2-byte password check value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zip/strong_cipher.h"

namespace selvane::crypto {

constexpr unsigned kKeyDerivationIterations = 1000;

// Holds key material, so it wipes itself and is never copied by accident.
class DerivedKeys {
 public:
  DerivedKeys() = default;
  DerivedKeys(const DerivedKeys& other) { *this = other; }
  DerivedKeys& operator=(const DerivedKeys& other);
  ~DerivedKeys();

  int strength() const { return strength_; }
  std::span<const uint8_t> AesKey() const { return {bytes_.data(), StrongKeySize(strength_)}; }
  std::span<const uint8_t> MacKey() const {
    return {bytes_.data() + StrongKeySize(strength_), StrongKeySize(strength_)};
  }
  std::span<const uint8_t, kStrongCheckSize> CheckValue() const {
    return std::span<const uint8_t, kStrongCheckSize>(bytes_.data() + 2 * StrongKeySize(strength_),
                                                      kStrongCheckSize);
  }

 private:
  friend DerivedKeys DeriveKeys(std::string_view, int, std::span<const uint8_t>);
  static constexpr size_t kMaxBytes = 2 * StrongKeySize(kStrongAes256) + kStrongCheckSize;
  int strength_ = kStrongAes256;
  std::array<uint8_t, kMaxBytes> bytes_{};
};

// The salt must be StrongSaltSize(strength) bytes long.
DerivedKeys DeriveKeys(std::string_view password, int strength, std::span<const uint8_t> salt);

// How many derivations the calling thread has made, so that tests can see which answers were
// derived and which were handed out from keys at hand.
uint64_t DerivationsOnThisThread();

// Overwrites secrets in a way the compiler may not drop.
void Wipe(void* data, size_t n);

}  // namespace selvane::crypto
