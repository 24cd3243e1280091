#include "locker/verified_entries.h"

namespace selvane::locker {

VerifiedEntries::VerifiedEntries(std::initializer_list<std::pair<std::string, uint32_t>> entries) {
  for (const auto& [name, crc] : entries) Add(name, crc);
}

void VerifiedEntries::Add(std::string stored_name, uint32_t crc) {
  index_.clear();
  entries_.emplace_back(std::move(stored_name), crc);
}

const uint32_t* VerifiedEntries::Find(std::string_view stored_name, size_t& next) const {
  if (next < entries_.size() && entries_[next].first == stored_name) {
    return &entries_[next++].second;
  }
  if (index_.empty()) {
    index_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) index_.try_emplace(entries_[i].first, i);
  }
  const auto it = index_.find(stored_name);
  if (it == index_.end()) return nullptr;
  next = it->second + 1;
  return &entries_[it->second].second;
}

}  // namespace selvane::locker
