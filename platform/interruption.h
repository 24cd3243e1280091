// SIGINT, SIGTERM and SIGHUP as requests to stop. While a guard lives they only set a flag,
// which long work polls at its safe points (between entries, between deletions), so that an
// interrupted run removes its own temporary files and says what state it left, instead of
// dying halfway through writing a file. Outside a guard the signals do what they did before.
#pragma once

namespace selvane::platform {

class InterruptionGuard {
 public:
  InterruptionGuard();
  ~InterruptionGuard();
  InterruptionGuard(const InterruptionGuard&) = delete;
  InterruptionGuard& operator=(const InterruptionGuard&) = delete;
};

// Whether a stop was asked for (a signal under a guard, or RequestStop) since the last
// ClearStop.
bool StopRequested();
// The signal that asked, 0 when it came from RequestStop or none came.
int StopSignal();
// What a Cancel button does: the same stop as a signal.
void RequestStop();
void ClearStop();

}  // namespace selvane::platform
