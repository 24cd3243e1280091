// The size above which Lock asks before going on, chosen by the "message" key of setting.ini.
#pragma once

#include <cstdint>
#include <optional>

namespace selvane::settings {

// 0 -> 100 MiB, 1 -> 500 MiB, 2 -> 1 GiB; any other value (3 "Skip", -1 "none selected", or a
// hand-edited 7) means no question at all. kCustomMessage is read by ReadWarningThreshold.
std::optional<uint64_t> WarningThreshold(int32_t message);
// From "message" in setting.ini, 0 when the file or key is missing or unreadable. With
// "message" at kCustomMessage, the size in "messagesize"; when that is missing or unreadable,
// the default's (100 MiB), so that a broken line never silences the question.
std::optional<uint64_t> ReadWarningThreshold();

// The size typed in the settings dialog that "message" points at, nullopt when it points at
// one of the choices or the size cannot be read.
std::optional<uint64_t> ReadCustomWarningSize();
// Stores a size typed in the settings dialog: as the choice of the same size when there is one,
// else as kCustomMessage with the size. Throws as WriteSettingInteger does.
void WriteWarningSize(uint64_t bytes);

}  // namespace selvane::settings
