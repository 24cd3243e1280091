// The one rounding rule for every percentage the engine reports or sorts by.
#pragma once

#include <cstdint>

namespace selvane {

// value x 100 / total, rounded to the nearest integer with halves to even, at most 100; 0 when
// total is 0.
int RoundPercent(uint64_t value, uint64_t total);

}  // namespace selvane
