/*
 * Converts the "strength" setting to a LockStrength and back. Reading goes through StrengthOf, so
 * only a stored 1 selects the strong lock; writing stores the enum's integer value.
 */
#include "settings/lock_strength.h"

#include "settings/setting_file.h"
#include "settings/setting_keys.h"

namespace selvane::settings {

LockStrength StrengthOf(int32_t value) {
  return value == 1 ? LockStrength::kStrong : LockStrength::kStandard;
}

LockStrength ReadLockStrength() {
  return StrengthOf(ReadSettingInteger(kStrengthKey, kDefaultStrength));
}

void WriteLockStrength(LockStrength strength) {
  WriteSettingInteger(kStrengthKey, static_cast<int32_t>(strength));
}

}  // namespace selvane::settings
