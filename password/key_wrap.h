// A secret kept under a password: the password and a random salt go through Argon2id into a
// key for XSalsa20-Poly1305 (libsodium's crypto_pwhash and crypto_secretbox), which seals the
// secret. The result is one line of Base64 text, fit for the value store and for an archive
// comment, and carries everything needed to open it again but the password:
//
//   byte  0      format version, 1
//   byte  1      algorithm, crypto_pwhash_ALG_ARGON2ID13
//   bytes 2-5    Argon2id passes, little-endian
//   bytes 6-9    Argon2id memory in KiB, little-endian
//   bytes 10-25  salt
//   bytes 26-49  nonce
//   bytes 50-57  the secret's identifier (SecretId)
//   bytes 58-    the sealed secret: 16 bytes of authenticator, then the secret
//
// The cost travels with the text, so it can rise later without stranding older texts. It is
// authenticated through the key it derives: a changed cost, salt, nonce or seal opens to
// nothing. The identifier lets a reader tell which secret a text holds without the password;
// it is a hash of a random key of 192 bits, and names it without helping anyone guess it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "password/secret_text.h"

namespace selvane::password {

struct WrapCost {
  uint32_t passes;
  uint32_t memory_kib;
};

// About a third of a second and 128 MiB here: paid once per session by the user, and by a
// guesser for every password tried against a stolen archive, where nothing else slows them.
inline constexpr WrapCost kKeyWrapCost{3, 128 * 1024};
// What a text may ask for before it is refused unopened: the cost this program writes, with
// room for it to double once. Anything dearer is no text of ours, and a hostile archive must not
// make the program spend seconds and gigabytes on each attempt at one comment.
inline constexpr WrapCost kMostWrapCost{2 * kKeyWrapCost.passes, 2 * kKeyWrapCost.memory_kib};

using SecretId = std::array<uint8_t, 8>;

// The identifier of a secret: an unkeyed BLAKE2b hash of it under a purpose of its own,
// cut to 8 bytes.
SecretId IdOf(std::string_view secret);

// Seals `secret` under `password` with a fresh salt and nonce. Throws selvane::Exception when
// the cryptography library cannot (memory for the cost).
std::string WrapSecret(std::string_view secret, std::string_view password,
                       WrapCost cost = kKeyWrapCost);

enum class UnwrapStatus {
  kOpened,
  kMalformed,    // not a text of this layout
  kUnsupported,  // another version or algorithm
  kTooCostly,    // asks for more than kMostWrapCost
  kRefused,      // wrong password, or the text was changed
};

// A text that is not one this program would open: damaged, or made by something else. The
// password is not at fault, and the user is not told that it is.
inline bool WrappedTextDamaged(UnwrapStatus status) {
  return status == UnwrapStatus::kMalformed || status == UnwrapStatus::kUnsupported ||
         status == UnwrapStatus::kTooCostly;
}

struct Unwrapped {
  UnwrapStatus status = UnwrapStatus::kMalformed;
  SecretText secret;  // set when kOpened
};

Unwrapped UnwrapSecret(std::string_view wrapped, std::string_view password);

// The identifier a wrapped text names, without opening it; false when it is no such text.
bool WrappedId(std::string_view wrapped, SecretId& id);

}  // namespace selvane::password
