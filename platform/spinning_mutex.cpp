#include "platform/spinning_mutex.h"

#include <pthread.h>

namespace selvane::platform {

SpinningMutex::SpinningMutex() {
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
  // The C library's adaptive kind spins a bounded number of times before it waits in the
  // kernel. The mutex is unused yet, so it may be made again of that kind in place.
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return;
  if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) {
    pthread_mutex_destroy(native_handle());
    pthread_mutex_init(native_handle(), &attr);
  }
  pthread_mutexattr_destroy(&attr);
#endif
}

}  // namespace selvane::platform
