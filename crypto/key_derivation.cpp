#include "crypto/key_derivation.h"

#include <nettle/hmac.h>
#include <nettle/memxor.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <cstring>

#include "platform/wipe.h"

namespace selvane::crypto {
namespace {

thread_local uint64_t derivations = 0;

// Everything one derivation holds: the MAC keyed with the password, the running block U and
// the output block T. The library's own PBKDF2 keeps these on its stack and leaves them there.
struct Pbkdf2State {
  hmac_sha1_ctx mac;
  uint8_t u[SHA1_DIGEST_SIZE];
  uint8_t t[SHA1_DIGEST_SIZE];
};

// PBKDF2 with HMAC-SHA1 (RFC 8018), every intermediate in `state`.
void Pbkdf2HmacSha1(Pbkdf2State& state, std::string_view password, std::span<const uint8_t> salt,
                    unsigned iterations, std::span<uint8_t> out) {
  hmac_sha1_set_key(&state.mac, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
  for (uint32_t block = 1; !out.empty(); ++block) {
    const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    hmac_sha1_update(&state.mac, salt.size(), salt.data());
    hmac_sha1_update(&state.mac, sizeof index, index);
    hmac_sha1_digest(&state.mac, SHA1_DIGEST_SIZE, state.u);
    std::memcpy(state.t, state.u, SHA1_DIGEST_SIZE);
    for (unsigned i = 1; i < iterations; ++i) {
      hmac_sha1_update(&state.mac, SHA1_DIGEST_SIZE, state.u);
      hmac_sha1_digest(&state.mac, SHA1_DIGEST_SIZE, state.u);
      memxor(state.t, state.u, SHA1_DIGEST_SIZE);
    }
    const size_t take = std::min(out.size(), sizeof state.t);
    std::memcpy(out.data(), state.t, take);
    out = out.subspan(take);
  }
}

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
  {
    platform::Wiped<Pbkdf2State> state;
    Pbkdf2HmacSha1(*state, password, salt, kKeyDerivationIterations,
                   std::span(keys.bytes_.data(), 2 * StrongKeySize(strength) + kStrongCheckSize));
  }
  // The hash library's temporaries: the password's HMAC pads, the message schedule.
  platform::ScrubStack();
  return keys;
}

uint64_t DerivationsOnThisThread() {
  return derivations;
}

void Wipe(void* data, size_t n) {
  platform::Wipe(data, n);
}

}  // namespace selvane::crypto
