// Unpredictable bytes from the system's cryptographic generator, for the random part of the
// encryption header.
#pragma once

#include <cstdint>
#include <span>

namespace selvane::platform {

// Fills out from getrandom(2), waiting for the generator to be seeded. Raises Exception when
// the system cannot deliver.
void RandomBytes(std::span<uint8_t> out);

}  // namespace selvane::platform
