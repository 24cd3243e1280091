// A sealed archive: a strong archive that shows nothing of its item's tree. It holds one
// entry, "NAME.zip", AES-256 encrypted (AE-2) and stored, whose content is an ordinary ZIP of
// the item (the inner archive, entries named as in any locked archive). Its comment carries
// the wrapped key as in any strong archive (key_comment.h).
//
// The entry is authenticated whole before a byte of it is decrypted for use: nothing of the
// inner archive is parsed unless its MAC is right, and nothing unlocked is placed unless the
// file is still the one the MAC was computed over, so a damaged or forged archive unlocks
// nothing.
#pragma once

#include <sys/stat.h>

#include <memory>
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

// The sealed entry of an archive, authenticated and open for reading. The archive's content
// is never decrypted to a file or to memory whole: the inner archive is read in place, through
// a stream that decrypts what it reads at any position.
class SealedContent {
 public:
  // The archive open as `archive_fd`, whose loaded directory is `archive`: checks the MAC over
  // the whole ciphertext first, and notes the file's state (size, modification and change
  // times) as it was before that pass. Raises ESealBroken, saying kSealBrokenText, when
  // anything does not match or cannot be read. The descriptor must stay open while this lives.
  SealedContent(int archive_fd, const TUnZipper& archive, std::string_view key,
                StrongCipher& cipher);
  ~SealedContent();
  SealedContent(const SealedContent&) = delete;
  SealedContent& operator=(const SealedContent&) = delete;

  // A stream over the inner archive, for TUnZipper::ArchiveStream: each byte is read from the
  // archive and decrypted as it is read. Read errors show as the stream ending.
  std::unique_ptr<TStream> Open() const;
  // The MAC vouches for the bytes it was computed over: a file that changed since, even with
  // its size kept, may hold anything. ESealBroken, saying kSealBrokenText, unless the file is
  // as it was before the MAC pass.
  void CheckUnchanged() const;
  uint64_t InnerSize() const { return length_; }

 private:
  int fd_;
  uint64_t start_ = 0;   // the inner archive's first byte in the file
  uint64_t length_ = 0;  // its length
  std::unique_ptr<StrongEntryCipher> entry_;
  struct stat state_ {};
};

}  // namespace selvane::locker
