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
  recorded_ = 0;
}

void LockManifest::Listed(const std::vector<TListedItem>& items) {
  items_.reserve(items_.size() + items.size());
  for (const TListedItem& item : items) {
    const bool folder = !item.line.empty() && item.line.back() == '/';
    Item& listed = items_[std::string(WithoutSlash(item.line))];
    if (listed.state == State::kRecorded) --recorded_;
    listed = Item{Vouched{item.st, 0}, std::string(), folder, State::kListed};
  }
}

void LockManifest::Written(const std::string& line, const std::string& stored_name, int64_t bytes) {
  const auto it = items_.find(WithoutSlash(line));
  if (it == items_.end() || it->second.state != State::kListed) return;
  Item& item = it->second;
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
  for (auto it = items_.begin(); it != items_.end();) {
    Item& item = it->second;
    const auto good =
        item.state == State::kRecorded ? good_entries.find(item.stored_name) : good_entries.end();
    if (good == good_entries.end()) {
      it = items_.erase(it);
    } else {
      item.vouched.crc = good->second;
      ++recorded_;
      ++it;
    }
  }
}

const LockManifest::Item* LockManifest::Recorded(std::string_view path) const {
  const auto it = items_.find(path);
  return it != items_.end() && it->second.state == State::kRecorded ? &it->second : nullptr;
}

const LockManifest::Vouched* LockManifest::File(std::string_view path) const {
  const Item* item = Recorded(path);
  return item != nullptr && !item->folder ? &item->vouched : nullptr;
}

bool LockManifest::HoldsFolder(std::string_view path) const {
  const Item* item = Recorded(path);
  return item != nullptr && item->folder;
}

}  // namespace selvane::locker
