/*
 * Holds the access password for the session, together with the archive key and its wrapped text,
 * which are loaded lazily. Open starts from a cleared state. Every key accessor calls Load first,
 * which reads the stored key once and keeps the answer until Close or a forced reload. KeyForLock
 * makes, wraps and stores a key when none exists, and OpenWrapped adopts the key from an archive's
 * comment when the store has none. SessionKeyring returns the one instance shared by the program
 * run.
 */
#include "password/keyring.h"

#include "password/archive_key.h"
#include "password/archive_key_store.h"
#include "password/key_wrap.h"

namespace selvane::password {

void Keyring::Open(std::string_view access_password) {
  // Clears any earlier password and key, so a key opened under another password is not kept.
  Close();
  access_password_ = SecretText(access_password);
  open_ = true;
}

void Keyring::Close() {
  open_ = false;
  loaded_ = false;
  access_password_ = SecretText();
  key_.reset();
  wrapped_.clear();
}

void Keyring::Load() {
  if (!open_) throw EArchiveKey("The access password has not been given.");
  // A stored key is read once; the absence of a key is remembered too, as loaded_ with key_ empty.
  if (loaded_) return;
  password::StoredKey stored = OpenStoredArchiveKey(access_password_.View());
  if (stored.status == StoredKeyStatus::kLocked) {
    throw EArchiveKey("The stored archive key does not open with the access password.");
  }
  if (stored.status == StoredKeyStatus::kDamaged) {
    throw EArchiveKey("The stored wrapped archive key is damaged or was not made by this program.");
  }
  if (stored.status == StoredKeyStatus::kOpened) {
    key_ = std::move(stored.key);
    wrapped_ = std::move(stored.wrapped);
  }
  loaded_ = true;
}

std::optional<SecretText> Keyring::StoredKey() {
  Load();
  return key_;
}

SecretText Keyring::KeyForLock(bool* created) {
  Load();
  if (created != nullptr) *created = false;
  if (key_) return *key_;
  // Another run of the program may have made one since this keyring looked.
  if (HasStoredArchiveKey()) {
    // Forces Load to read the store again, rather than repeat its earlier empty answer.
    loaded_ = false;
    Load();
    if (key_) return *key_;
  }
  SecretText key = NewArchiveKey();
  std::string wrapped = WrapSecret(key.View(), access_password_.View());
  StoreWrappedArchiveKey(wrapped);
  key_ = key;
  wrapped_ = std::move(wrapped);
  if (created != nullptr) *created = true;
  return key;
}

const std::string& Keyring::WrappedKey() {
  Load();
  return wrapped_;
}

std::optional<SecretText> Keyring::OpenWrapped(std::string_view wrapped) {
  if (!open_) throw EArchiveKey("The access password has not been given.");
  Unwrapped opened = UnwrapSecret(wrapped, access_password_.View());
  if (WrappedTextDamaged(opened.status)) {
    throw EArchiveKey(
        "The wrapped archive key in this archive's comment is damaged or was not made by this "
        "program.");
  }
  if (opened.status != UnwrapStatus::kOpened) return std::nullopt;
  try {
    Load();
    // Adopts the key only while the store is still empty, so an existing stored key is never
    // overwritten.
    if (!key_ && !HasStoredArchiveKey()) {
      StoreWrappedArchiveKey(std::string(wrapped));
      key_ = opened.secret;
      wrapped_ = std::string(wrapped);
    }
  } catch (const Exception&) {
    // Keeping it is a convenience; the archive opens all the same.
  }
  return std::move(opened.secret);
}

void Keyring::ChangeAccessPassword(const std::string& new_password) {
  if (!open_) throw EArchiveKey("The access password has not been given.");
  password::ChangeAccessPassword(access_password_.View(), new_password);
  // Opening again with the new password also drops the loaded key, so it is next read under the
  // new one.
  Open(new_password);
}

Keyring& SessionKeyring() {
  static Keyring keyring;
  return keyring;
}

}  // namespace selvane::password
