/*
 * Maps the four list-view styles to the names written in setting.ini and back. Both readers walk
 * kStyles and compare each style's name from ViewStyleName: the window's reading ignores ASCII
 * case, and the dialog's compares byte for byte.
 */
#include "settings/view_style.h"

#include "platform/ascii_case.h"
#include "settings/setting_keys.h"

namespace selvane::settings {
namespace {

constexpr ViewStyle kStyles[] = {ViewStyle::kReport, ViewStyle::kIcon, ViewStyle::kList,
                                 ViewStyle::kSmallIcon};

}  // namespace

const char* ViewStyleName(ViewStyle style) {
  switch (style) {
    case ViewStyle::kReport:
      return kViewReport;
    case ViewStyle::kIcon:
      return kViewIcon;
    case ViewStyle::kList:
      return kViewList;
    case ViewStyle::kSmallIcon:
      return kViewSmallIcon;
  }
  // This is reached only for a value outside the four enumerators, such as one cast from an int,
  // and it falls back to the report name.
  return kViewReport;
}

std::optional<ViewStyle> WindowViewStyle(std::string_view name) {
  for (const ViewStyle style : kStyles) {
    if (platform::EqualsIgnoringAsciiCase(name, ViewStyleName(style))) return style;
  }
  return std::nullopt;
}

std::optional<ViewStyle> DialogViewStyle(std::string_view name) {
  for (const ViewStyle style : kStyles) {
    if (name == ViewStyleName(style)) return style;
  }
  return std::nullopt;
}

}  // namespace selvane::settings
