// The entries of an archive that read back whole, each with the CRC-32 of its decrypted data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/flat_index.h"

namespace selvane::locker {

class VerifiedEntries {
 public:
  VerifiedEntries() = default;
  VerifiedEntries(std::initializer_list<std::pair<std::string, uint32_t>> entries);

  // Entries are added in the archive's order. A name the archive holds twice answers with the
  // CRC of either of its entries, both of which read back whole under that name: the deletion
  // removes a file only when its bytes still have the CRC it is given.
  void Add(std::string stored_name, uint32_t crc);
  // The CRC of the entry stored as `stored_name`, or null. The manifest asks in the order it
  // wrote the entries, which is the archive's for a new archive: the entry after the one found
  // last is compared first, and only a miss builds the index of every name.
  const uint32_t* Find(std::string_view stored_name, size_t& next) const;

 private:
  std::vector<std::pair<std::string, uint32_t>> entries_;
  // entries_ by name: the first index_.Size() of them, brought up to date at a miss.
  mutable platform::FlatIndex index_;
};

}  // namespace selvane::locker
