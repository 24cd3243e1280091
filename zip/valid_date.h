// DOS date and time, the packed local time of ZIP records: time in the low 16 bits (bits 0-4
// the seconds halved, 5-10 minutes, 11-15 hours), date in the high 16 bits (bits 16-20 day,
// 21-24 month, 25-31 years since 1980).
#pragma once

#include <cstdint>

namespace selvane {

// Clamps out-of-range fields so that every record read carries a usable date: hours above 23
// become 23, minutes and seconds above 59 become 59 (a seconds count of 29), years after 2099
// become 2099, month 0 becomes 1 and months above 12 become 12, day 0 becomes 1. A value that
// needs no clamping comes back unchanged. The day is not tested against the month's length.
uint32_t ValidDosDateTime(uint32_t dos_date_time);

// The DOS date and time as a serial value that orders like the time it stands for: days since
// 30 December 1899, the time of day as the fraction. 0 when the value names no real moment
// (month or day out of range, a day past the month's end, hours, minutes or seconds too big).
double DosDateTimeSerial(uint32_t dos_date_time);

}  // namespace selvane
