// The cryptography library must be started once before its first use; every user of it in the
// program calls this first.
#pragma once

namespace selvane::password {

// Throws selvane::Exception when the library cannot start (no entropy source).
void EnsureSodium();

}  // namespace selvane::password
