#include "password/password_store.h"

#include <sodium.h>

#include "password/sodium_init.h"
#include "platform/exception.h"

namespace selvane::password {
namespace {

// libsodium's interactive limits: about a tenth of a second and 64 MiB per check on a desktop,
// which a person entering a password does not notice and a guesser pays for every try.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

void Wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

std::string StoredValue() {
  return ReadStringValue(kInfoKey, kPasswordValue).value_or("");
}

// Replaces an accepted legacy or outdated value by a fresh hash. Failing to do so must not
// turn the right password away; the next right entry tries again.
void RestoreHashed(const std::string& typed) {
  try {
    AddPassWord(typed);
  } catch (const Exception&) {
  }
}

}  // namespace

bool IsPasswordHash(std::string_view stored) {
  return stored.starts_with("$argon2id$") || stored.starts_with("$argon2i$");
}

std::string HashPassWord(const std::string& password) {
  if (password.empty()) return std::string();
  EnsureSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) != 0) {
    throw Exception(Format("Failed to set data for '%s'", kPasswordValue));
  }
  return hash;
}

void AddPassWord(const std::string& password) {
  WriteStringValue(kInfoKey, kPasswordValue, HashPassWord(password));
}

std::string ReadPassWord() {
  std::string stored = StoredValue();
  if (stored.empty() || IsPasswordHash(stored)) return stored;
  std::string plain = jiami(stored);
  Wipe(stored);
  return plain;
}

bool HasPassWord() {
  std::string stored = StoredValue();
  const bool has = !stored.empty();
  Wipe(stored);
  return has;
}

bool CheckPassWord(const std::string& typed) {
  std::string stored = StoredValue();
  if (stored.empty()) return false;
  bool right = false;
  if (IsPasswordHash(stored)) {
    EnsureSodium();
    right = crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
    if (right && crypto_pwhash_str_needs_rehash(stored.c_str(), kOpsLimit, kMemLimit) != 0) {
      RestoreHashed(typed);
    }
  } else {
    std::string plain = jiami(stored);
    right = plain.size() == typed.size() &&
            sodium_memcmp(plain.data(), typed.data(), typed.size()) == 0;
    Wipe(plain);
    if (right) RestoreHashed(typed);
  }
  Wipe(stored);
  return right;
}

}  // namespace selvane::password
