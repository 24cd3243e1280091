#include "settings/view_style.h"

#include "settings/setting_keys.h"

namespace selvane::settings {
namespace {

constexpr ViewStyle kStyles[] = {ViewStyle::kReport, ViewStyle::kIcon, ViewStyle::kList,
                                 ViewStyle::kSmallIcon};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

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
  return kViewReport;
}

std::optional<ViewStyle> WindowViewStyle(std::string_view name) {
  for (const ViewStyle style : kStyles) {
    if (SameIgnoringCase(name, ViewStyleName(style))) return style;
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
