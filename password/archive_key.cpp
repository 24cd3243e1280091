/*
 * Makes a new random archive key in the archive key alphabet, and checks whether a text has that
 * shape.
 */
#include "password/archive_key.h"

#include <sodium.h>

#include "password/sodium_init.h"

namespace selvane::password {

SecretText NewArchiveKey() {
  // libsodium is initialised before its random source is used.
  EnsureSodium();
  SecretText key = SecretText::OfSize(kArchiveKeyLength);
  auto* bytes = reinterpret_cast<unsigned char*>(key.Data());
  randombytes_buf(bytes, kArchiveKeyLength);
  // Each random byte is turned in place into a symbol by its low six bits. With 64 symbols, every
  // symbol is equally likely, and the key never leaves its secret buffer.
  for (size_t i = 0; i < kArchiveKeyLength; ++i) bytes[i] = kArchiveKeyAlphabet[bytes[i] & 63];
  return key;
}

bool LooksLikeArchiveKey(std::string_view text) {
  if (text.size() != kArchiveKeyLength) return false;
  for (char c : text) {
    if (kArchiveKeyAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace selvane::password
