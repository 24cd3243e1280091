#include "locker/lock_manifest.h"

namespace selvane::locker {
namespace {

std::string_view WithoutSlash(std::string_view line) {
  while (line.size() > 1 && line.back() == '/') line.remove_suffix(1);
  return line;
}

}  // namespace

void LockManifest::Clear() {
  items_.clear();
  order_.clear();
  written_next_ = 0;
  asked_next_ = 0;
  recorded_ = 0;
}

void LockManifest::Listed(const std::vector<TListedItem>& items) {
  items_.reserve(items_.size() + items.size());
  order_.reserve(order_.size() + items.size());
  for (const TListedItem& item : items) {
    const bool folder = !item.line.empty() && item.line.back() == '/';
    const auto [it, added] = items_.try_emplace(std::string(WithoutSlash(item.line)));
    Item& listed = it->second;
    if (added) {
      listed.order = order_.size();
      order_.emplace_back(&it->first, &listed);
    } else if (listed.state == State::kRecorded) {
      --recorded_;
    }
    listed.vouched = Vouched{item.st, 0};
    listed.stored_name.clear();
    listed.folder = folder;
    listed.state = State::kListed;
  }
}

LockManifest::Item* LockManifest::Find(std::string_view path, size_t& next) const {
  if (next < order_.size() && *order_[next].first == path) return order_[next++].second;
  const auto it = items_.find(path);
  if (it == items_.end()) return nullptr;
  next = it->second.order + 1;
  return order_[it->second.order].second;
}

void LockManifest::Written(const std::string& line, const std::string& stored_name, int64_t bytes) {
  Item* const found = Find(WithoutSlash(line), written_next_);
  if (found == nullptr || found->state != State::kListed) return;
  Item& item = *found;
  const bool folder = !line.empty() && line.back() == '/';
  if (folder != item.folder) return;  // another line than the one listed
  // Whatever happens now, the listing has served: a second entry of the line records nothing.
  item.state = State::kDropped;
  if (folder != S_ISDIR(item.vouched.identity.st_mode)) return;
  // A file that gave other than its listed size changed after the walk: the entry does not
  // hold what the record describes. A change that keeps the size moves the change time, which
  // the deletion compares.
  if (!folder && item.vouched.identity.st_size != bytes) return;
  item.stored_name = stored_name;
  item.state = State::kRecorded;
  ++recorded_;
}

void LockManifest::Confirm(const VerifiedEntries& good_entries) {
  recorded_ = 0;
  size_t next = 0;
  for (const auto& [path, item] : order_) {
    if (item->state != State::kRecorded) continue;
    const uint32_t* const crc = good_entries.Find(item->stored_name, next);
    if (crc == nullptr) {
      item->state = State::kDropped;
    } else {
      item->vouched.crc = *crc;
      ++recorded_;
    }
  }
}

const LockManifest::Item* LockManifest::Recorded(std::string_view path, size_t& cursor) const {
  const Item* item = Find(path, cursor);
  return item != nullptr && item->state == State::kRecorded ? item : nullptr;
}

const LockManifest::Vouched* LockManifest::File(std::string_view path) const {
  return File(path, asked_next_);
}

bool LockManifest::HoldsFolder(std::string_view path) const {
  return HoldsFolder(path, asked_next_);
}

const LockManifest::Vouched* LockManifest::File(std::string_view path, size_t& cursor) const {
  const Item* item = Recorded(path, cursor);
  return item != nullptr && !item->folder ? &item->vouched : nullptr;
}

bool LockManifest::HoldsFolder(std::string_view path, size_t& cursor) const {
  const Item* item = Recorded(path, cursor);
  return item != nullptr && item->folder;
}

}  // namespace selvane::locker
