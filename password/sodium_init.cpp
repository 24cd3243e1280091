#include "password/sodium_init.h"

#include <sodium.h>

#include "platform/exception.h"

namespace selvane::password {

void EnsureSodium() {
  // A function-local static runs the start once even with threads; sodium_init itself returns
  // 1 when already started, which is as good.
  static const int status = sodium_init();
  if (status < 0) throw Exception("Unable to start the cryptography library");
}

}  // namespace selvane::password
