// A mutex that spins for a moment before it sleeps. Meant for a lock that threads take at
// every small item and hold for a few instructions: with a plain mutex, a thread that finds it
// taken goes to sleep and must be woken, two context switches for a wait far shorter than
// either. It is a std::mutex underneath, so std::condition_variable waits on it as on any.
#pragma once

#include <mutex>

namespace selvane::platform {

class SpinningMutex : public std::mutex {
 public:
  SpinningMutex();
};

}  // namespace selvane::platform
