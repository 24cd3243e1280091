// Which list view a "view" name of setting.ini stands for. Its two readers match differently:
// the main window ignores case (so "vsSmallicon", as the dialog writes it, is the small-icon
// style), the settings dialog checks a button only for one of the four names it writes, exactly.
#pragma once

#include <optional>
#include <string_view>

namespace selvane::settings {

enum class ViewStyle { kReport, kIcon, kList, kSmallIcon };

// The main window's reading; nullopt (keep the current view) for any other name, "" included.
std::optional<ViewStyle> WindowViewStyle(std::string_view name);
// The dialog's reading; nullopt (check no button) for any other name, "vsreport" included.
std::optional<ViewStyle> DialogViewStyle(std::string_view name);
// The name the dialog writes for a style.
const char* ViewStyleName(ViewStyle style);

}  // namespace selvane::settings
