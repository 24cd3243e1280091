// How an integer of setting.ini is spelled. Users edit the file by hand, so the reader takes
// decimal and both common hexadecimal spellings; a value it cannot read whole falls back to
// the reader's default instead of being half-understood ("12abc" is not 12).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace selvane::settings {

// Decimal ("-1", "+5"), or hexadecimal after "0x", "0X" or "$" (an optional sign first).
// Surrounding blanks are ignored. Decimal must fit a 32-bit signed integer; hexadecimal may use
// all 32 bits and wraps, so that a colour written "$FF000018" reads as the reference it means
// (-16777192). Anything else, the empty text included, gives nullopt.
std::optional<int32_t> ParseSettingInteger(std::string_view text);

}  // namespace selvane::settings
