// The largest folder or file Lock takes, chosen by the "sizelimit" key of setting.ini: a size
// in bytes, 0 for no limit.
#pragma once

#include <cstdint>
#include <optional>

namespace selvane::settings {

// The limit in bytes, nullopt for none ("sizelimit" 0). A missing or unreadable value gives
// kDefaultSizeLimit: a broken line never lifts the limit.
std::optional<uint64_t> ReadSizeLimit();
// Stores the limit; nullopt stores 0, no limit. Throws as WriteSettingInteger does.
void WriteSizeLimit(std::optional<uint64_t> bytes);

}  // namespace selvane::settings
