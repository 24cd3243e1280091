#include "platform/interruption.h"

#include <signal.h>

#include <atomic>

namespace selvane::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written from a signal handler: lock-free atomics only.
std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

int guards = 0;
struct sigaction saved[sizeof kSignals / sizeof kSignals[0]];

extern "C" void OnStopSignal(int signal_number) {
  stop_signal.store(signal_number);
  stop_requested.store(true);
}

}  // namespace

InterruptionGuard::InterruptionGuard() {
  if (guards++ > 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Reads and writes in progress finish or fail with EINTR on their own; restarting them
  // keeps the engine's I/O free of EINTR handling.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &action, &saved[i]);
  }
}

InterruptionGuard::~InterruptionGuard() {
  if (--guards > 0) return;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &saved[i], nullptr);
  }
}

bool StopRequested() {
  return stop_requested.load();
}

int StopSignal() {
  return stop_signal.load();
}

void RequestStop() {
  stop_requested.store(true);
}

void ClearStop() {
  stop_requested.store(false);
  stop_signal.store(0);
}

}  // namespace selvane::platform
