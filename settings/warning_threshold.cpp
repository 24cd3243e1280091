/*
 * Turns the "message" choice of setting.ini into a byte threshold, and stores a typed size back.
 * ReadWarningThreshold maps "message" through WarningThreshold, or at kCustomMessage goes to
 * ReadCustomWarningSize. WriteWarningSize stores a fixed choice of equal size rather than
 * kCustomMessage.
 */
#include "settings/warning_threshold.h"

#include <charconv>
#include <string>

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

std::optional<uint64_t> ReadCustomWarningSize() {
  if (ReadSettingInteger(kMessageKey, kDefaultMessage) != kCustomMessage) return std::nullopt;
  const std::string text = ReadSettingString(kMessageSizeKey, "");
  uint64_t bytes = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, bytes);
  // Only the whole text as a plain unsigned decimal is accepted. "", blanks, a sign, a unit as in
  // "50MB" or a value past uint64_t all give nullopt.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return bytes;
}

std::optional<uint64_t> ReadWarningThreshold() {
  const int32_t message = ReadSettingInteger(kMessageKey, kDefaultMessage);
  if (message != kCustomMessage) return WarningThreshold(message);
  if (const std::optional<uint64_t> bytes = ReadCustomWarningSize()) return bytes;
  return WarningThreshold(kDefaultMessage);
}

void WriteWarningSize(uint64_t bytes) {
  // A size equal to a fixed choice is stored as that choice alone, and messagesize is left as it
  // was.
  for (int32_t choice = 0; choice < kCustomMessage; ++choice) {
    if (WarningThreshold(choice) == bytes) {
      WriteSettingInteger(kMessageKey, choice);
      return;
    }
  }
  // The size first: until "message" points at it, the old choice stands.
  WriteSettingString(kMessageSizeKey, std::to_string(bytes));
  WriteSettingInteger(kMessageKey, kCustomMessage);
}

}  // namespace selvane::settings
