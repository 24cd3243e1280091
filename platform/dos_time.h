// The packed local date and time of ZIP records. Time sits in the low 16 bits (2-second count
// in bits 0-4, minutes 5-10, hours 11-15), the date in the high 16 (day 16-20, month 21-24,
// years since 1980 25-31). The fields are local time, so conversions go through the process's
// time zone (localtime_r / mktime).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace selvane::platform {

// The earliest and latest values the format can hold: 1980-01-01 00:00:00 and
// 2107-12-31 23:59:58.
constexpr uint32_t kDosDateTimeMin = (1u << 21) | (1u << 16);
constexpr uint32_t kDosDateTimeMax =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

// Odd seconds round down (the format has 2-second steps). Times before 1980 give
// kDosDateTimeMin, times after 2107 give kDosDateTimeMax.
uint32_t UnixToDosDateTime(int64_t unix_seconds);
// nullopt when the fields name no real date or time: month 0 or above 12, day 0 or past the
// month's end (leap years counted), hour above 23, minute above 59, seconds above 58.
std::optional<int64_t> DosDateTimeToUnix(uint32_t dos);
uint32_t NowDosDateTime();

// DosDateTimeToUnix for many values in a row, as an extraction run converts its entries'
// dates: the system's conversion checks the zone file again on every call, so the zone is asked
// once per date and hour and the minutes and seconds added here. An hour the zone shifts in is
// converted value by value. Held for one run, so a zone changed later is seen by the next.
class DosTimeMemo {
 public:
  std::optional<int64_t> ToUnix(uint32_t dos);

 private:
  struct Hour {
    uint32_t key = UINT32_MAX;  // the value's date and hour bits
    bool uniform = false;       // no shift of the zone inside the hour
    int64_t start = 0;          // the hour's first second, when uniform
  };
  std::array<Hour, 64> hours_{};
};

// Days of a month (1 to 12) of the Gregorian calendar.
int DaysInMonth(int year, int month);

}  // namespace selvane::platform
