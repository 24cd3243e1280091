// The strong entry cipher the engine is given: AES (128, 192 or 256 bits) in the AE-1/AE-2
// layout, on Nettle, with key derivation spread over every core.
#pragma once

#include <memory>

#include "zip/strong_cipher.h"

namespace selvane::crypto {

std::shared_ptr<StrongCipher> NewAesCipher();

}  // namespace selvane::crypto
