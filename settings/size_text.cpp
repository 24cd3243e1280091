/*
 * Converts between byte counts and short texts in KB, MB or GB, each a power of 1024.
 * ParseSizeText reads a number with up to six decimals and a unit in any letter case, and refuses
 * anything at or above 1 PiB. SizeText chooses a unit by the value's size and prints at most two
 * decimals, dropping trailing zeros.
 */
#include "settings/size_text.h"

#include <cctype>
#include <cstdio>

namespace selvane::settings {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * 1024;
constexpr uint64_t kGiB = kMiB * 1024;
constexpr uint64_t kLimit = kGiB * 1024 * 1024;  // 1 PiB
constexpr int kMaxDecimals = 6;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

std::optional<uint64_t> UnitOf(std::string_view unit) {
  const struct {
    const char* a;
    const char* b;
    const char* c;
    uint64_t bytes;
  } units[] = {{"k", "kb", "kib", kKiB}, {"m", "mb", "mib", kMiB}, {"g", "gb", "gib", kGiB}};
  for (const auto& u : units) {
    if (SameLetters(unit, u.a) || SameLetters(unit, u.b) || SameLetters(unit, u.c)) return u.bytes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> ParseSizeText(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);

  uint64_t whole = 0;
  size_t i = 0;
  size_t whole_digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after each digit, so a long run of digits stops before whole can overflow.
    if (whole >= kLimit) return std::nullopt;
    ++whole_digits;
  }
  uint64_t fraction = 0;
  uint64_t scale = 1;
  size_t decimals = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      // More than six decimals are refused, not rounded; this keeps scale at most 10^6.
      if (++decimals > kMaxDecimals) return std::nullopt;
      fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
      scale *= 10;
    }
    // "5." and "." say no number.
    if (decimals == 0) return std::nullopt;
  }
  if (whole_digits == 0 && decimals == 0) return std::nullopt;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // Blanks between number and unit are skipped, so "1.5 GB" and "1.5gb" both parse. An empty or
  // unknown unit is refused, so a bare number gives nullopt.
  const std::optional<uint64_t> unit = UnitOf(text.substr(i));
  if (!unit) return std::nullopt;
  // whole < 1 PiB and unit <= 1 GiB: the product fits 64 bits with room to spare.
  const uint64_t bytes = whole * *unit + fraction * *unit / scale;
  // Checks the combined result, because whole was bounded only before the unit was applied.
  if (bytes >= kLimit) return std::nullopt;
  return bytes;
}

std::string SizeText(uint64_t bytes) {
  const char* name = "KB";
  uint64_t unit = kKiB;
  if (bytes >= kGiB) {
    name = "GB";
    unit = kGiB;
  } else if (bytes >= kMiB || bytes == 0) {
    name = "MB";
    unit = kMiB;
  }
  // Hundredths of the unit, rounded to nearest.
  const auto hundredths =
      static_cast<uint64_t>((static_cast<unsigned __int128>(bytes) * 100 + unit / 2) / unit);
  char text[48];
  // Trailing zeros are dropped: 1.5 MiB is 150 hundredths and prints "1.5MB", while 1.25 MiB
  // prints "1.25MB".
  if (hundredths % 100 == 0) {
    std::snprintf(text, sizeof text, "%llu%s", static_cast<unsigned long long>(hundredths / 100),
                  name);
  } else if (hundredths % 10 == 0) {
    std::snprintf(text, sizeof text, "%llu.%llu%s",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100 / 10), name);
  } else {
    std::snprintf(text, sizeof text, "%llu.%02llu%s",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100), name);
  }
  return text;
}

}  // namespace selvane::settings
