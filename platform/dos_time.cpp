#include "platform/dos_time.h"

#include <ctime>

namespace selvane::platform {
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

uint32_t UnixToDosDateTime(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  // localtime_r fails only for years that do not fit an int, far outside the range anyway.
  if (static_cast<int64_t>(t) != unix_seconds || localtime_r(&t, &local) == nullptr) {
    return unix_seconds < 0 ? kDosDateTimeMin : kDosDateTimeMax;
  }
  const int year = local.tm_year + 1900;
  if (year < 1980) return kDosDateTimeMin;
  if (year > 2107) return kDosDateTimeMax;
  // A leap second (tm_sec 60) still has to fit the 2-second field.
  const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  return (static_cast<uint32_t>(year - 1980) << 25) |
         (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(local.tm_mday) << 16) |
         (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
         static_cast<uint32_t>(seconds / 2);
}

std::optional<int64_t> DosDateTimeToUnix(uint32_t dos) {
  const int year = 1980 + static_cast<int>(dos >> 25);
  const int month = static_cast<int>((dos >> 21) & 0x0F);
  const int day = static_cast<int>((dos >> 16) & 0x1F);
  const int hour = static_cast<int>((dos >> 11) & 0x1F);
  const int minute = static_cast<int>((dos >> 5) & 0x3F);
  const int seconds = static_cast<int>(dos & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || seconds > 58) {
    return std::nullopt;
  }
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = seconds;
  local.tm_isdst = -1;  // let the zone rules decide, as the stored time is wall-clock time
  const time_t t = mktime(&local);
  // Every valid field set lies after 1980, so -1 can only mean failure.
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<int64_t> DosTimeMemo::ToUnix(uint32_t dos) {
  const uint32_t key = dos >> 11;
  Hour& hour = hours_[key % hours_.size()];
  if (hour.key != key) {
    const uint32_t first = key << 11;
    const uint32_t last = first | (59u << 5) | 29u;
    const auto start = DosDateTimeToUnix(first);
    const auto end = DosDateTimeToUnix(last);
    hour.key = key;
    hour.uniform = start && end && *end - *start == 59 * 60 + 58;
    hour.start = hour.uniform ? *start : 0;
  }
  const int minute = static_cast<int>((dos >> 5) & 0x3F);
  const int seconds = static_cast<int>(dos & 0x1F) * 2;
  // Field checks as DosDateTimeToUnix makes them; the date and hour passed them already.
  if (!hour.uniform || minute > 59 || seconds > 58) return DosDateTimeToUnix(dos);
  return hour.start + minute * 60 + seconds;
}

uint32_t NowDosDateTime() {
  return UnixToDosDateTime(static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace selvane::platform
