/*
 * Keeps the wrapped archive key in two copies, a store value and a backup file. It opens whichever
 * copy the access password opens and rewrites the other copy from it. Changing the access password
 * re-wraps the key in the same store write that changes the password hash, and then writes the
 * backup.
 */
#include "password/archive_key_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "password/key_wrap.h"
#include "password/password_store.h"
#include "password/value_store.h"
#include "platform/atomic_file.h"
#include "platform/config_folder.h"
#include "platform/exception.h"

namespace selvane::password {
namespace {

// A wrapped key is about a hundred bytes; anything far larger is no backup of ours.
constexpr size_t kMostBackupSize = 4096;

// The backup's text, or nullopt when there is none (or it is a link, or no file of ours).
std::optional<std::string> ReadBackup() {
  // O_NOFOLLOW makes a link at the backup's path fail to open, which counts as no backup.
  const int fd = ::open(ArchiveKeyBackupPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte more than the limit is read, so an oversized file is detected: 4097 bytes read means
  // too large.
  std::string text(kMostBackupSize + 1, '\0');
  size_t length = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
    // A read interrupted by a signal is retried; an error or end of file stops the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (length == text.size()) break;
  }
  ::close(fd);
  if (length > kMostBackupSize) return std::nullopt;
  text.resize(length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

bool WriteBackup(const std::string& wrapped) {
  // The text is written with a trailing line end, which ReadBackup trims. Returns false when the
  // config folder or the file cannot be written.
  return platform::EnsureConfigFolder() &&
         platform::WriteFileAtomically(ArchiveKeyBackupPath(), wrapped + "\n", 0600);
}

}  // namespace

std::string ArchiveKeyBackupPath() {
  return platform::ConfigFolder() + "/strongkey.backup";
}

StoredKey OpenStoredArchiveKey(std::string_view access_password) {
  const std::optional<std::string> primary = ReadStringValue(kInfoKey, kArchiveKeyValue);
  const std::optional<std::string> backup = ReadBackup();
  const bool have_primary = primary && !primary->empty();
  StoredKey result;
  // When neither copy is present, the result stays kNone with an empty key.
  if (!have_primary && !backup) return result;
  // Damaged only when no copy could have opened with another password.
  result.status = StoredKeyStatus::kDamaged;
  // The store's copy is tried first, so when both copies open, the store's is the one kept.
  for (const std::optional<std::string>* copy : {&primary, &backup}) {
    if (!*copy || (*copy)->empty()) continue;
    Unwrapped opened = UnwrapSecret(**copy, access_password);
    if (!WrappedTextDamaged(opened.status)) result.status = StoredKeyStatus::kLocked;
    if (opened.status != UnwrapStatus::kOpened) continue;
    result.status = StoredKeyStatus::kOpened;
    result.key = std::move(opened.secret);
    result.wrapped = **copy;
    break;
  }
  if (result.status != StoredKeyStatus::kOpened) return result;
  // Mend the other copy, so that each alone still holds the key tomorrow.
  try {
    // Each copy that differs from the one that opened is rewritten, including a store copy that
    // was present but could not be opened.
    if (!have_primary || *primary != result.wrapped) {
      WriteStringValue(kInfoKey, kArchiveKeyValue, result.wrapped);
    }
    if (!backup || *backup != result.wrapped) WriteBackup(result.wrapped);
  } catch (const Exception&) {
  }
  return result;
}

void StoreWrappedArchiveKey(const std::string& wrapped) {
  WriteStringValue(kInfoKey, kArchiveKeyValue, wrapped);
  // The backup's result is ignored, because the next OpenStoredArchiveKey rewrites a missing or
  // stale backup.
  WriteBackup(wrapped);
}

bool HasStoredArchiveKey() {
  const std::optional<std::string> primary = ReadStringValue(kInfoKey, kArchiveKeyValue);
  return (primary && !primary->empty()) || ReadBackup().has_value();
}

void ChangeAccessPassword(std::string_view old_password, const std::string& new_password) {
  // The hash is made first, so a failure there stops before anything is read or written.
  const std::string hash = HashPassWord(new_password);
  StoredKey stored = OpenStoredArchiveKey(old_password);
  // When the old password opens no key, or the new password is empty, only the password hash
  // changes and any stored key stays wrapped as it was.
  if (stored.status != StoredKeyStatus::kOpened || new_password.empty()) {
    WriteStringValue(kInfoKey, kPasswordValue, hash);
    return;
  }
  const std::string wrapped = WrapSecret(stored.key.View(), new_password);
  // The hash and the wrapped key go into one store write. The backup follows and may lag behind,
  // which the next open with the new password mends from the store.
  WriteStringValues(kInfoKey, {{kPasswordValue, hash}, {kArchiveKeyValue, wrapped}});
  WriteBackup(wrapped);
}

}  // namespace selvane::password
