/*
 * Checks and converts the packed DOS date and time of ZIP records. Unpack and Pack split and
 * rebuild the bit fields, doubling and halving the seconds. ValidDosDateTime clamps fields and
 * repacks only when something changed; DosDateTimeSerial turns a fully valid value into a day
 * count with the time as a fraction.
 */
#include "zip/valid_date.h"

#include "platform/dos_time.h"

namespace selvane {
namespace {

struct DosFields {
  uint32_t year, month, day, hour, minute, second;
};

DosFields Unpack(uint32_t v) {
  return {1980 + (v >> 25), (v >> 21) & 0x0F, (v >> 16) & 0x1F,
          (v >> 11) & 0x1F, (v >> 5) & 0x3F,  (v & 0x1F) * 2};
}

uint32_t Pack(const DosFields& f) {
  return ((f.year - 1980) << 25) | (f.month << 21) | (f.day << 16) | (f.hour << 11) |
         (f.minute << 5) | (f.second / 2);
}

}  // namespace

uint32_t ValidDosDateTime(uint32_t dos_date_time) {
  DosFields f = Unpack(dos_date_time);
  bool clamped = false;
  const auto clamp_above = [&](uint32_t& field, uint32_t limit) {
    if (field > limit) field = limit, clamped = true;
  };
  const auto raise_zero = [&](uint32_t& field) {
    if (field == 0) field = 1, clamped = true;
  };
  clamp_above(f.hour, 23);
  clamp_above(f.minute, 59);
  clamp_above(f.second, 59);
  // The year field reaches 1980 + 127 = 2107, so anything past 2099 is pulled back.
  clamp_above(f.year, 2099);
  clamp_above(f.month, 12);
  raise_zero(f.month);
  raise_zero(f.day);
  // An untouched value keeps its exact bits rather than being repacked.
  return clamped ? Pack(f) : dos_date_time;
}

double DosDateTimeSerial(uint32_t dos_date_time) {
  const DosFields f = Unpack(dos_date_time);
  if (f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > static_cast<uint32_t>(
                  platform::DaysInMonth(static_cast<int>(f.year), static_cast<int>(f.month))) ||
      f.hour > 23 || f.minute > 59 || f.second > 59) {
    return 0;
  }
  // Days from the civil calendar (proleptic Gregorian), counted from 1 March of year 0 so that
  // the leap day falls at the end of the counting year.
  const uint32_t y = f.month <= 2 ? f.year - 1 : f.year;
  // Shifts March to month 0 and February to 11, so (153 * m + 2) / 5 gives the days before the
  // month. Example: 1 January 1980 becomes y 1979, m 10, 723120 days; less the epoch's 693899 that
  // is serial 29221.
  const uint32_t m = f.month <= 2 ? f.month + 9 : f.month - 3;
  const int64_t days_from_march_0 =
      int64_t{365} * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + (f.day - 1);
  // 30 December 1899 counted the same way.
  constexpr int64_t kEpoch =
      int64_t{365} * 1899 + 1899 / 4 - 1899 / 100 + 1899 / 400 + (153 * 9 + 2) / 5 + (30 - 1);
  const double seconds = f.hour * 3600.0 + f.minute * 60.0 + f.second;
  return static_cast<double>(days_from_march_0 - kEpoch) + seconds / 86400.0;
}

}  // namespace selvane
