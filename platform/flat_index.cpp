/*
 * Grows and fills FlatIndex's slots, keeping their count a power of two and at most half used, so
 * that probing always meets a free slot.
 */
#include "platform/flat_index.h"

#include <utility>

namespace selvane::platform {

void FlatIndex::Reserve(size_t count) {
  size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  if (slots > slots_.size()) Resize(slots);
}

void FlatIndex::Add(std::string_view key, uint32_t at) {
  // With 16 slots, the ninth key gives 2 * 9 = 18 > 16, so the slots double to 32 before that key
  // is placed.
  if (2 * (used_ + 1) > slots_.size()) Resize(slots_.empty() ? 16 : 2 * slots_.size());
  Place(HashOf(key), at);
  ++used_;
}

void FlatIndex::Clear() {
  slots_.clear();
  used_ = 0;
}

void FlatIndex::Place(uint64_t hash, uint32_t at) {
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (slots_[i].at != kEmpty) i = (i + 1) & mask;
  slots_[i] = Slot{hash, at};
}

void FlatIndex::Resize(size_t slots) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots));
  for (const Slot& slot : old) {
    if (slot.at != kEmpty) Place(slot.hash, slot.at);
  }
}

}  // namespace selvane::platform
