// The archive key: the password of every strong archive, and the recovery key the user keeps.
// It is random, made once, and printable ASCII so that it can be typed into any ZIP tool: 32
// characters from a 64-symbol alphabet, 192 bits. The program keeps it only wrapped under the
// access password (archive_key_store.h, key_wrap.h).
#pragma once

#include <string_view>

#include "password/secret_text.h"

namespace selvane::password {

inline constexpr size_t kArchiveKeyLength = 32;
// Letters, digits, '-' and '_': nothing a shell, a dialog or a ZIP tool treats specially inside
// a word, and 64 symbols so that each character is 6 bits.
inline constexpr std::string_view kArchiveKeyAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(kArchiveKeyAlphabet.size() == 64, "a byte's low six bits pick a symbol");
static_assert(kArchiveKeyLength * 6 >= 128, "at least 128 bits");

SecretText NewArchiveKey();

// The shape of an archive key: its length and alphabet. Anything else is no key of ours.
bool LooksLikeArchiveKey(std::string_view text);

}  // namespace selvane::password
