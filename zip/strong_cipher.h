// Strong encryption of entries: AES in the AE-1/AE-2 layout (method 99 with its extra field).
// The engine writes and reads that layout but computes nothing of it itself: the
// implementation lives outside zip/, on a well-kept crypto library, and is handed to the
// writer and the reader through this interface.
#pragma once

namespace selvane {

class StrongCipher {
 public:
  virtual ~StrongCipher() = default;
};

}  // namespace selvane
