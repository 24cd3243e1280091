// A sealed archive: a strong archive that shows nothing of its item's tree. It holds one
// entry, "NAME.zip", AES-256 encrypted (AE-2) and stored, whose content is an ordinary ZIP of
// the item (the inner archive, entries named as in any locked archive). Its comment carries
// the wrapped key as in any strong archive (key_comment.h).
//
// The entry is authenticated whole before a byte of it is decrypted for use: nothing of the
// inner archive is parsed unless its MAC is right, so a damaged or forged archive unlocks
// nothing.
#pragma once

#include <string>
#include <string_view>

#include "zip/errors.h"
#include "zip/strong_cipher.h"
#include "zip/unzipper.h"

namespace selvane::locker {

// Raised when the sealed entry is not exactly what its key wrote.
class ESealBroken : public EBadZipFile {
 public:
  using EBadZipFile::EBadZipFile;
};

inline constexpr std::string_view kSealBrokenText =
    "The archive is damaged or was tampered with: its sealed content does not match its "
    "key. Nothing was unlocked, and the archive stays as it is.";

// The one entry's name in the sealed archive of `item_name`.
std::string SealedEntryName(const std::string& item_name);

// `archive` has its directory loaded: whether it is the sealed archive of `item_name` (one
// entry, named SealedEntryName, of the strong method). An archive of the per-file form never
// is: its entries are "NAME" or "NAME/...".
bool IsSealedArchive(const TUnZipper& archive, const std::string& item_name);

// Reads the sealed entry of the archive open as `archive_fd`, whose loaded directory is
// `archive`: a first pass checks the MAC over the whole ciphertext; a second decrypts it into
// `out_fd` (checking the MAC again, so a file that changed between the passes fails too).
// Raises ESealBroken, saying kSealBrokenText, when anything does not match or cannot be read.
void OpenSealed(int archive_fd, const TUnZipper& archive, std::string_view key,
                StrongCipher& cipher, int out_fd);

}  // namespace selvane::locker
