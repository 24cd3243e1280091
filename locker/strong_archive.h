// Telling a strong archive from a standard one, and finding the key that opens it. A strong
// archive has AES entries (method 99) or the key line in its comment (key_comment.h); its key is
// the keyring's archive key when the comment names that key or names none, else the key its
// comment holds, opened with the access password. So an archive locked before the access
// password changed opens with the stored key, re-wrapped at the change, and one locked before
// the configuration was lost opens with the access password alone.
#pragma once

#include "password/keyring.h"
#include "password/secret_text.h"
#include "zip/unzipper.h"
#include "zip/zip_format.h"

namespace selvane::locker {

// The compression method of entries under strong encryption.
inline constexpr uint16_t kStrongMethod = kMethodAes;

// `archive` has its directory loaded (OpenZip).
bool IsStrongArchive(TUnZipper& archive);

// Throws password::EArchiveKey, saying why, when no key at hand opens the archive.
password::SecretText KeyForArchive(TUnZipper& archive, password::Keyring& keyring);

}  // namespace selvane::locker
