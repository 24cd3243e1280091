// The keys of setting.ini and the defaults their readers use. The readers differ on purpose: the
// main window keeps its current view when "view" is missing, while the settings dialog reads a
// default that matches none of its buttons, so it checks none.
#pragma once

#include <cstdint>

namespace selvane::settings {

inline constexpr const char* kViewKey = "view";
inline constexpr const char* kMessageKey = "message";
inline constexpr const char* kColorKey = "color";
inline constexpr const char* kStrengthKey = "strength";
// With "message" at kCustomMessage, the size typed into the settings dialog, in bytes.
inline constexpr const char* kMessageSizeKey = "messagesize";
// The largest item Lock takes, in bytes; 0 for no limit.
inline constexpr const char* kSizeLimitKey = "sizelimit";

// The names written to "view"; the last keeps its lower-case "i".
inline constexpr const char* kViewReport = "vsReport";
inline constexpr const char* kViewIcon = "vsIcon";
inline constexpr const char* kViewList = "vsList";
inline constexpr const char* kViewSmallIcon = "vsSmallicon";

inline constexpr const char* kWindowDefaultView = "";          // keep the current view
inline constexpr const char* kDialogDefaultView = "vsreport";  // matches no button
inline constexpr int32_t kDefaultMessage = 0;                  // "100MB"
inline constexpr int32_t kCustomMessage = 4;                   // the size in "messagesize"
// A system colour reference (high byte 0xFF) to index 24, the info background.
inline constexpr int32_t kDefaultColor = -16777192;
static_assert(static_cast<uint32_t>(kDefaultColor) == 0xFF000018u);
inline constexpr int32_t kDefaultStrength = 0;            // the standard lock
inline constexpr uint64_t kDefaultSizeLimit = 314572800;  // 300 MiB

}  // namespace selvane::settings
