#include "crypto/key_derivation.h"

#include <nettle/pbkdf2.h>

#include <cstring>

namespace selvane::crypto {
namespace {

thread_local uint64_t derivations = 0;

}  // namespace

DerivedKeys& DerivedKeys::operator=(const DerivedKeys& other) {
  strength_ = other.strength_;
  bytes_ = other.bytes_;
  return *this;
}

DerivedKeys::~DerivedKeys() {
  Wipe(bytes_.data(), bytes_.size());
}

DerivedKeys DeriveKeys(std::string_view password, int strength, std::span<const uint8_t> salt) {
  ++derivations;
  DerivedKeys keys;
  keys.strength_ = strength;
  pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const uint8_t*>(password.data()),
                   kKeyDerivationIterations, salt.size(), salt.data(),
                   2 * StrongKeySize(strength) + kStrongCheckSize, keys.bytes_.data());
  return keys;
}

uint64_t DerivationsOnThisThread() {
  return derivations;
}

void Wipe(void* data, size_t n) {
  ::explicit_bzero(data, n);
}

}  // namespace selvane::crypto
