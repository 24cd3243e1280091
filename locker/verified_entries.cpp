/*
 * Keeps the verified entries in archive order and answers lookups by name. A lookup first tries
 * the position after the last hit, then falls back to a name index that is filled lazily.
 */
#include "locker/verified_entries.h"

#include <optional>

namespace selvane::locker {

VerifiedEntries::VerifiedEntries(std::initializer_list<std::pair<std::string, uint32_t>> entries) {
  for (const auto& [name, crc] : entries) Add(name, crc);
}

void VerifiedEntries::Add(std::string stored_name, uint32_t crc) {
  entries_.emplace_back(std::move(stored_name), crc);
}

const uint32_t* VerifiedEntries::Find(std::string_view stored_name, size_t& next) const {
  // A hit at next costs one comparison and moves next on by one, so lookups in archive order never
  // touch the index.
  if (next < entries_.size() && entries_[next].first == stored_name) {
    return &entries_[next++].second;
  }
  // Entries added since the index was last brought up to date join it now.
  index_.Reserve(entries_.size());
  // index_ holds the first index_.Size() entries, so only newer ones are added here and each entry
  // is indexed once over all calls.
  for (size_t i = index_.Size(); i < entries_.size(); ++i) {
    index_.Add(entries_[i].first, static_cast<uint32_t>(i));
  }
  const std::optional<uint32_t> at = index_.Find(
      stored_name, [this](uint32_t i) -> const std::string& { return entries_[i].first; });
  if (!at) return nullptr;
  // After a miss, the sequential guess restarts just past the entry found.
  next = *at + 1;
  return &entries_[*at].second;
}

}  // namespace selvane::locker
