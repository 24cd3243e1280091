// The recovery key is the archive key itself, shown to the user so that strong archives stay
// openable in any ZIP tool that reads AES, whatever becomes of the program or the access
// password. It is shown once by itself, when strong lock is first turned on, and again only
// when asked for (selvane --show-recovery-key).
#pragma once

#include <optional>

#include "password/keyring.h"
#include "password/secret_text.h"

namespace selvane::password {

inline constexpr const char* kRecoveryKeyShownValue = "recoverykeyshown";

// For turning strong lock on: the archive key (made now when none is stored) when the user has
// not been shown it yet, else nullopt. Throws as Keyring::KeyForLock does.
std::optional<SecretText> RecoveryKeyToShow(Keyring& keyring);

// The user has seen the key.
void MarkRecoveryKeyShown();

}  // namespace selvane::password
