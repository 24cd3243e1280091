// Where the archive key is kept: wrapped under the access password (key_wrap.h), as the string
// value `strongkey` of the value store, and again in a backup file of its own beside the store
// (`strongkey.backup`), written after the store so that one damaged or lost file never loses
// the key. Neither ever holds the key in the clear.
//
// A key that is stored but does not open with the access password is never replaced by a new
// one: archives may depend on it. Every strong archive also carries a wrapped copy in its
// comment, so losing both files strands no archive that the access password opens.
#pragma once

#include <string>
#include <string_view>

#include "password/secret_text.h"

namespace selvane::password {

inline constexpr const char* kArchiveKeyValue = "strongkey";

std::string ArchiveKeyBackupPath();  // ConfigFolder() + "/strongkey.backup"

enum class StoredKeyStatus {
  kNone,     // neither the store nor the backup holds a key
  kOpened,   // `key` is the archive key, `wrapped` the text it opened from
  kLocked,   // a key is stored, and the access password opens no copy of it
  kDamaged,  // a key is stored, and no copy is a wrapped key this program would open
};

struct StoredKey {
  StoredKeyStatus status = StoredKeyStatus::kNone;
  SecretText key;
  std::string wrapped;
};

// Opens the stored key with the access password: the store's copy, else the backup's. A copy
// that is missing or does not open is written again from the one that did (best effort).
// Throws as the store's reads do.
StoredKey OpenStoredArchiveKey(std::string_view access_password);

// Stores a wrapped key: the store's value (throws "Failed to set data for 'strongkey'" when
// that fails), then the backup file (best effort; the next open writes it again).
void StoreWrappedArchiveKey(const std::string& wrapped);

// Whether any copy of a key is stored, without opening it.
bool HasStoredArchiveKey();

// Changes the access password from `old_password` to `new_password` and re-wraps the stored
// archive key under the new one, both in one write of the store, so the key always opens with
// the password that opens the program. A key that `old_password` does not open is left as it
// is. Throws "Failed to set data for 'mima'" with nothing changed when the write fails.
void ChangeAccessPassword(std::string_view old_password, const std::string& new_password);

}  // namespace selvane::password
