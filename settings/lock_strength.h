// Which lock a new archive gets, chosen by the "strength" key of setting.ini: 0 the standard
// lock (the archive password every copy of the program knows), 1 the strong lock (AES-256
// under the user's own random archive key). Unlocking needs no choice: each archive shows its
// kind.
#pragma once

#include <cstdint>

namespace selvane::settings {

enum class LockStrength : int32_t { kStandard = 0, kStrong = 1 };

// Any value but 1 is the standard lock: a hand-edited 7 must not turn on what the user did
// not choose, and the standard lock is the default.
LockStrength StrengthOf(int32_t value);
// From "strength" in setting.ini; standard when the file or key is missing or unreadable.
LockStrength ReadLockStrength();
// Throws as WriteSettingInteger does.
void WriteLockStrength(LockStrength strength);

}  // namespace selvane::settings
