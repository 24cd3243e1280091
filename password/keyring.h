// The session keyring: what a front end holds once the user has passed the access-password
// gate. It keeps the typed access password in guarded memory (secret_text.h) for as long as the
// program runs, so that strong locks and unlocks need no second question, and opens the archive
// key with it when first needed. Closing it, or the program ending, wipes both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "password/secret_text.h"
#include "platform/exception.h"

namespace selvane::password {

// The archive key cannot be had: the keyring is not open, or the stored key does not open with
// the access password. Its message is the sentence for the user.
class EArchiveKey : public Exception {
 public:
  using Exception::Exception;
};

class Keyring {
 public:
  // After the gate: `access_password` is the one the user typed and the store accepted.
  void Open(std::string_view access_password);
  void Close();
  bool IsOpen() const { return open_; }
  std::string_view AccessPassword() const { return access_password_.View(); }

  // The stored archive key, or nullopt when none is stored yet. Throws EArchiveKey when the
  // keyring is closed or the stored key does not open, with a message that tells a wrong
  // password from a damaged wrapped key.
  std::optional<SecretText> StoredKey();
  // The archive key for a strong lock: the stored one, or a new one made and stored now (then
  // `created` is set). Throws EArchiveKey as StoredKey does, and as the store's writes do.
  SecretText KeyForLock(bool* created = nullptr);
  // The stored key's wrapped text, for an archive's comment; "" when none is stored.
  const std::string& WrappedKey();

  // Opens a wrapped text of an archive with the access password; nullopt when the password does
  // not open it. Throws EArchiveKey, saying so, when the text is damaged or no text of ours (its
  // layout, version or cost).
  // When no key is stored yet, a key that opens is kept as the archive key, so that archives
  // locked before the configuration was lost and those locked after share one recovery key.
  std::optional<SecretText> OpenWrapped(std::string_view wrapped);

  // Changes the access password (archive_key_store.h: ChangeAccessPassword from the one held)
  // and holds the new one.
  void ChangeAccessPassword(const std::string& new_password);

 private:
  void Load();

  bool open_ = false;
  bool loaded_ = false;
  SecretText access_password_;
  std::optional<SecretText> key_;
  std::string wrapped_;
};

// The keyring of this program run.
Keyring& SessionKeyring();

}  // namespace selvane::password
