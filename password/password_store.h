// The access password: the user's own password that gates the program (it never enters an
// archive). It is stored as the value `mima` under EncryptedFile\info of the value store, as a
// salted Argon2id hash. An older scrambled value (jiami.h) is still accepted, once: the first
// right entry replaces it with a hash.
//
// A stored value is kept whole with its length, so a scrambled byte of zero (a password
// character equal to its position's key byte) does not cut the password short; hashes are
// ASCII text and typed passwords are hashed with their length, zero bytes included.
#pragma once

#include <string>
#include <string_view>

#include "password/archive_password.h"
#include "password/jiami.h"
#include "password/value_store.h"

namespace selvane::password {

inline constexpr const char* kPasswordValue = "mima";

// Stores a new hash of the password as `mima`, replacing any earlier value. The empty password
// stores an empty value, which means "no password", as it always has. Throws "Failed to set data
// for 'mima'" when the hash or the write fails (the earlier value then stays), and as the
// store's reads do when the store cannot be read.
void AddPassWord(const std::string& password);

// The text AddPassWord stores for `password`: its hash, "" for "". Throws as AddPassWord does
// when the hash fails.
std::string HashPassWord(const std::string& password);

// The stored `mima` as the store holds it: a hash as its text, a scrambled value unscrambled;
// "" when none is stored. Comparing a typed password with it is CheckPassWord's job.
std::string ReadPassWord();

// A non-empty `mima` is stored.
bool HasPassWord();

// Whether `typed` is the access password. A legacy scrambled value that matches is replaced by
// a hash of it (when that write fails the answer is still yes, and the next check tries again);
// a hash made with weaker settings than today's is renewed the same way. False when no password
// is stored. Reads throw as the store's do ("Invalid data type for 'mima'").
bool CheckPassWord(const std::string& typed);

// True for the text of a password hash; false for a legacy scrambled value.
bool IsPasswordHash(std::string_view stored);

}  // namespace selvane::password
