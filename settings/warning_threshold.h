// The size above which Lock asks before going on, chosen by the "message" key of setting.ini.
#pragma once

#include <cstdint>
#include <optional>

namespace selvane::settings {

// 0 -> 100 MiB, 1 -> 500 MiB, 2 -> 1 GiB; any other value (3 "Skip", -1 "none selected", or a
// hand-edited 7) means no question at all.
std::optional<uint64_t> WarningThreshold(int32_t message);
// From "message" in setting.ini, 0 when the file or key is missing or unreadable.
std::optional<uint64_t> ReadWarningThreshold();

}  // namespace selvane::settings
