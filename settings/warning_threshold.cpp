#include "settings/warning_threshold.h"

#include "settings/setting_file.h"
#include "settings/setting_keys.h"

namespace selvane::settings {

std::optional<uint64_t> WarningThreshold(int32_t message) {
  switch (message) {
    case 0:
      return 104857600;
    case 1:
      return 524288000;
    case 2:
      return 1073741824;
    default:
      return std::nullopt;
  }
}

std::optional<uint64_t> ReadWarningThreshold() {
  return WarningThreshold(ReadSettingInteger(kMessageKey, kDefaultMessage));
}

}  // namespace selvane::settings
