// An index from text keys to positions in a table its owner keeps, where the keys live: one
// array of slots holding each key's hash and position, found by linear probing. Adding a key
// allocates nothing of its own and dropping the index frees one array, where a hash table of
// strings makes and frees a node (and often a string) per key, scattered over the heap: for a
// run over 65,000 entries that was a measurable part of the thread that does everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace selvane::platform {

class FlatIndex {
 public:
  // Room for `count` keys before the slots grow.
  void Reserve(size_t count);
  // Indexes position `at` under `key`. A key added twice is found at either position.
  void Add(std::string_view key, uint32_t at);
  // The position of a key equal to `key`; `key_at(position)` gives the owner's key there.
  template <class KeyAt>
  std::optional<uint32_t> Find(std::string_view key, const KeyAt& key_at) const {
    if (slots_.empty()) return std::nullopt;
    const uint64_t hash = HashOf(key);
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.at == kEmpty) return std::nullopt;
      if (slot.hash == hash && std::string_view(key_at(slot.at)) == key) return slot.at;
    }
  }
  void Clear();
  size_t Size() const { return used_; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint64_t hash = 0;
    uint32_t at = kEmpty;
  };
  static uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
  // Puts a slot's content in the first free slot of its chain; the slots have room.
  void Place(uint64_t hash, uint32_t at);
  void Resize(size_t slots);

  std::vector<Slot> slots_;  // a power of two long, at most half used
  size_t used_ = 0;
};

}  // namespace selvane::platform
