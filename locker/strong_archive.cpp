/*
 * Decides whether an opened archive is a strong one, and picks the key that opens it: either the
 * keyring's stored key or the wrapped key carried in the archive's comment.
 */
#include "locker/strong_archive.h"

#include "locker/key_comment.h"
#include "password/key_wrap.h"

namespace selvane::locker {

// A single entry with the strong method is enough. An archive with no such entry still counts when
// its comment carries the key line.
bool IsStrongArchive(TUnZipper& archive) {
  for (int i = 0; i < archive.Count(); ++i) {
    if (archive.Entry(i).CompressionMethod == kStrongMethod) return true;
  }
  return ParseKeyComment(archive.ZipComment()).marked;
}

password::SecretText KeyForArchive(TUnZipper& archive, password::Keyring& keyring) {
  const CommentKey comment = ParseKeyComment(archive.ZipComment());
  std::optional<password::SecretText> stored;
  bool stored_locked = false;
  // A stored key that fails to open is tolerated only while the keyring is open, since the
  // comment's wrapped key may still serve. Otherwise the error goes to the caller.
  try {
    stored = keyring.StoredKey();
  } catch (const password::EArchiveKey&) {
    if (!keyring.IsOpen()) throw;
    stored_locked = true;
  }
  password::SecretId named{};
  // With no wrapped key in the comment, or one whose id cannot be read, only the stored key can
  // serve.
  if (!comment.wrapped || !password::WrappedId(*comment.wrapped, named)) {
    if (stored) return std::move(*stored);
    throw password::EArchiveKey(stored_locked
                                    ? "The stored archive key does not open with the access "
                                      "password."
                                    : "No archive key is stored for this strong archive.");
  }
  // When the comment names the stored key by its id, the stored key is used without opening the
  // wrapped copy.
  if (stored && password::IdOf(stored->View()) == named) return std::move(*stored);
  // A comment naming another key has its wrapped copy opened through the keyring.
  if (std::optional<password::SecretText> opened = keyring.OpenWrapped(*comment.wrapped)) {
    return std::move(*opened);
  }
  throw password::EArchiveKey(
      "This archive was locked under another access password and another archive key: its "
      "recovery key opens it in any ZIP tool that reads AES.");
}

}  // namespace selvane::locker
