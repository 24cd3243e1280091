// setting.ini: the user's view, colour and size-warning choices, in section "setting" of a small
// INI file in the configuration folder. The file is the user's as much as ours, so a write
// changes one line and keeps everything else (other keys, other sections, comments); each
// reader supplies its own default, because the readers disagree on them.
#pragma once

#include <cstdint>
#include <string>

namespace selvane::settings {

std::string SettingFilePath();  // ConfigFolder() + "/setting.ini"

// Keys of section "setting"; names of sections and keys match without regard to case, as they
// always have for this file. A missing or unreadable file, or a missing key, gives the
// fallback; a key present with an empty value gives "".
std::string ReadSettingString(const std::string& key, const std::string& fallback);
// Decimal, or hexadecimal with 0x/0X or $ prefix (see setting_integer.h); anything else gives
// the fallback.
int32_t ReadSettingInteger(const std::string& key, int32_t fallback);

// Set one key of section "setting", creating the folder, the file and the section as needed,
// replacing the file atomically (a crash or a full disk leaves the old file). Integers are
// written in decimal. Throws selvane::Exception("Unable to write to <path>") when the file
// cannot be read whole first (so its other content would be lost), cannot be written, or the
// key or value would break the line structure (a line break, or "=" or "[" in a key).
void WriteSettingString(const std::string& key, const std::string& value);
void WriteSettingInteger(const std::string& key, int32_t value);

}  // namespace selvane::settings
