/*
 * Seals a secret under a password into one line of Base64 text, and opens such lines again.
 * WrapSecret writes the header (version, algorithm, cost), a random salt and nonce, and the
 * secret's identifier. It then derives a key from the password and salt with Argon2id through
 * Derive, and seals the secret after them. UnwrapSecret reverses this through Decode: it rejects
 * other versions, and costs beyond kMostWrapCost, before any derivation work, then opens the seal
 * and checks that the unsealed identifier names what came out. WrappedId reads the identifier
 * alone, and every entry point starts the library with EnsureSodium first.
 */
#include "password/key_wrap.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "password/sodium_init.h"
#include "platform/exception.h"
#include "platform/wipe.h"

namespace selvane::password {
namespace {

constexpr uint8_t kVersion = 1;
// Bytes 0-9 hold the version, the algorithm and two 4-byte cost fields, so the salt starts at 10.
constexpr size_t kSaltOffset = 10;
constexpr size_t kNonceOffset = kSaltOffset + crypto_pwhash_SALTBYTES;
constexpr size_t kIdOffset = kNonceOffset + crypto_secretbox_NONCEBYTES;
constexpr size_t kSealOffset = kIdOffset + sizeof(SecretId);
// 10 + 16 salt + 24 nonce + 8 identifier bytes puts the seal at 58; a library with other sizes
// stops the build here.
static_assert(kSealOffset == 58, "the layout in key_wrap.h");
// An archive key is 32 characters; nothing this program seals is near this.
constexpr size_t kMostSecret = 1024;

// Hashed ahead of the secret, so that its identifier differs from a plain hash of the same bytes.
constexpr char kIdPurpose[] = "selvane archive key identifier";

// Appends the value low byte first: 131072 KiB (0x00020000) becomes 00 00 02 00.
void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The inverse of PutLe32; the caller must supply four readable bytes, which Decode's length check
// guarantees for offsets 2 and 6.
uint32_t GetLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// The sealing key, wiped when it goes.
struct DerivedKey {
  uint8_t bytes[crypto_secretbox_KEYBYTES];
  ~DerivedKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Fills the whole key from the password and salt at the given cost. Returns false when the library
// fails, for example when the memory cannot be had; memory_kib is converted to bytes here.
bool Derive(DerivedKey& key, std::string_view password, const uint8_t* salt, WrapCost cost) {
  return crypto_pwhash(key.bytes, sizeof key.bytes, password.data(), password.size(), salt,
                       cost.passes, static_cast<size_t>(cost.memory_kib) * 1024,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// Turns the text into bytes. Returns false for empty or invalid Base64, or for fewer bytes than
// the header plus a 16-byte authenticator, so callers may index any header offset.
bool Decode(std::string_view text, std::vector<uint8_t>& bytes) {
  // An empty text would hand the decoder null pointers; it holds no layout anyway.
  if (text.empty()) return false;
  // Decoded bytes never outnumber the characters, so the text's length is room enough.
  bytes.assign(text.size(), 0);
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  bytes.resize(length);
  return bytes.size() >= kSealOffset + crypto_secretbox_MACBYTES;
}

}  // namespace

SecretId IdOf(std::string_view secret) {
  EnsureSodium();
  crypto_generichash_state state;
  // Unkeyed, with a 16-byte output, of which the first 8 bytes become the identifier.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MIN);
  // sizeof counts the trailing NUL, so that byte is hashed too; changing this would change every
  // identifier already written.
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(kIdPurpose),
                            sizeof kIdPurpose);
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
  uint8_t hash[crypto_generichash_BYTES_MIN];
  crypto_generichash_final(&state, hash, sizeof hash);
  // The state has seen the secret, so it is wiped before it leaves the stack.
  sodium_memzero(&state, sizeof state);
  SecretId id;
  std::memcpy(id.data(), hash, id.size());
  return id;
}

std::string WrapSecret(std::string_view secret, std::string_view password, WrapCost cost) {
  EnsureSodium();
  // The same limit makes UnwrapSecret refuse any longer seal.
  if (secret.size() > kMostSecret) throw Exception("The secret is too long to seal");
  std::vector<uint8_t> out;
  out.push_back(kVersion);
  out.push_back(crypto_pwhash_ALG_ARGON2ID13);
  PutLe32(out, cost.passes);
  PutLe32(out, cost.memory_kib);
  // Sizes the buffer for header, authenticator and secret at once, so the fills below write in
  // place; a 32-character key gives 58 + 16 + 32 = 106 bytes.
  out.resize(kSealOffset + crypto_secretbox_MACBYTES + secret.size());
  // A fresh salt and nonce on every call, so sealing the same secret twice gives different texts.
  randombytes_buf(out.data() + kSaltOffset, crypto_pwhash_SALTBYTES);
  randombytes_buf(out.data() + kNonceOffset, crypto_secretbox_NONCEBYTES);
  const SecretId id = IdOf(secret);
  std::memcpy(out.data() + kIdOffset, id.data(), id.size());
  DerivedKey key;
  if (!Derive(key, password, out.data() + kSaltOffset, cost)) {
    throw Exception("Not enough memory to seal the archive key");
  }
  // Writes the authenticator and then the ciphertext from offset 58, the order open_easy expects.
  crypto_secretbox_easy(out.data() + kSealOffset, reinterpret_cast<const uint8_t*>(secret.data()),
                        secret.size(), out.data() + kNonceOffset, key.bytes);
  // ENCODED_LEN includes room for a terminating NUL, which the strlen resize below trims off.
  std::string text(sodium_base64_ENCODED_LEN(out.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), out.data(), out.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

Unwrapped UnwrapSecret(std::string_view wrapped, std::string_view password) {
  EnsureSodium();
  Unwrapped result;
  std::vector<uint8_t> bytes;
  // The result still says kMalformed.
  if (!Decode(wrapped, bytes)) return result;
  if (bytes[0] != kVersion || bytes[1] != crypto_pwhash_ALG_ARGON2ID13) {
    result.status = UnwrapStatus::kUnsupported;
    return result;
  }
  // Read before any derivation, so a hostile cost is turned away without being paid.
  const WrapCost cost{GetLe32(&bytes[2]), GetLe32(&bytes[6])};
  // Decode's length check keeps this at 16 or more, so the subtraction below cannot wrap.
  const size_t sealed = bytes.size() - kSealOffset;
  if (cost.passes < crypto_pwhash_OPSLIMIT_MIN || cost.passes > kMostWrapCost.passes ||
      cost.memory_kib < crypto_pwhash_MEMLIMIT_MIN / 1024 ||
      cost.memory_kib > kMostWrapCost.memory_kib ||
      sealed - crypto_secretbox_MACBYTES > kMostSecret) {
    result.status = UnwrapStatus::kTooCostly;
    return result;
  }
  // From here on every failure is kRefused, a wrong password or an altered text, not damage.
  result.status = UnwrapStatus::kRefused;
  DerivedKey key;
  const bool derived = Derive(key, password, bytes.data() + kSaltOffset, cost);
  // The hash's states of the password, left on the stack by the library.
  platform::ScrubStack();
  if (!derived) return result;
  // Sized exactly for the plaintext and held in guarded memory, so the opened secret never sits in
  // an ordinary buffer.
  SecretText secret = SecretText::OfSize(sealed - crypto_secretbox_MACBYTES);
  const bool opened = crypto_secretbox_open_easy(reinterpret_cast<uint8_t*>(secret.Data()),
                                                 bytes.data() + kSealOffset, sealed,
                                                 bytes.data() + kNonceOffset, key.bytes) == 0;
  platform::ScrubStack();
  if (!opened) return result;
  // The identifier is outside the seal: it must name what the seal holds.
  const SecretId id = IdOf(secret.View());
  // Compared in constant time; a mismatch is kRefused too.
  if (sodium_memcmp(id.data(), bytes.data() + kIdOffset, id.size()) != 0) return result;
  result.status = UnwrapStatus::kOpened;
  result.secret = std::move(secret);
  return result;
}

bool WrappedId(std::string_view wrapped, SecretId& id) {
  EnsureSodium();
  std::vector<uint8_t> bytes;
  // Checks the version only: no password and no derivation cost are needed to read the identifier.
  if (!Decode(wrapped, bytes) || bytes[0] != kVersion) return false;
  std::memcpy(id.data(), bytes.data() + kIdOffset, id.size());
  return true;
}

}  // namespace selvane::password
