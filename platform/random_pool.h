// Unpredictable bytes for the many small draws of a run (the random part of every entry's
// encryption header): taken from a buffer that one getrandom(2) call fills, instead of one
// system call per draw. Each thread has its own buffer, so draws never wait on each other; a
// child made by fork() never hands out bytes its parent buffered (the parent may hand out the
// same ones), and a buffer is wiped when its thread ends. Keys and salts keep drawing from
// RandomBytes directly.
#pragma once

#include <cstdint>
#include <span>

namespace selvane::platform {

// Fills out from the calling thread's buffer, refilled from getrandom(2) when it runs dry.
// Raises Exception when the system cannot deliver.
void PooledRandomBytes(std::span<uint8_t> out);

}  // namespace selvane::platform
