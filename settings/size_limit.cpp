/*
 * Reads "sizelimit" as a plain decimal count of bytes after trimming blanks. Any text from_chars
 * cannot take whole gives kDefaultSizeLimit, including a sign, a unit or an empty value; 0 means
 * no limit.
 */
#include "settings/size_limit.h"

#include <charconv>
#include <string>

#include "settings/setting_file.h"
#include "settings/setting_keys.h"

namespace selvane::settings {

std::optional<uint64_t> ReadSizeLimit() {
  std::string text = ReadSettingString(kSizeLimitKey, "");
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  uint64_t bytes = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, bytes);
  // Example: "300MB" stops at 'M', so stop != end and the default applies.
  if (text.empty() || error != std::errc() || stop != end) return kDefaultSizeLimit;
  if (bytes == 0) return std::nullopt;
  return bytes;
}

void WriteSizeLimit(std::optional<uint64_t> bytes) {
  // No limit is stored as 0, the value ReadSizeLimit turns back into nullopt.
  WriteSettingString(kSizeLimitKey, std::to_string(bytes.value_or(0)));
}

}  // namespace selvane::settings
