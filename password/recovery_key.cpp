/*
 * Decides whether the archive key should be shown: a key made just now is always shown, and an
 * existing one only until the shown flag is stored as 1.
 */
#include "password/recovery_key.h"

#include "password/value_store.h"

namespace selvane::password {

std::optional<SecretText> RecoveryKeyToShow(Keyring& keyring) {
  bool created = false;
  SecretText key = keyring.KeyForLock(&created);
  if (!created && ReadIntegerValue(kInfoKey, kRecoveryKeyShownValue).value_or(0) == 1) {
    return std::nullopt;
  }
  return key;
}

void MarkRecoveryKeyShown() {
  WriteIntegerValue(kInfoKey, kRecoveryKeyShownValue, 1);
}

}  // namespace selvane::password
