#include "locker/lock_manifest.h"

namespace selvane::locker {
namespace {

std::string WithoutSlash(const std::string& line) {
  std::string path = line;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void LockManifest::Clear() {
  listed_.clear();
  items_.clear();
}

void LockManifest::Listed(const std::vector<TListedItem>& items) {
  listed_.reserve(listed_.size() + items.size());
  for (const TListedItem& item : items) listed_[item.line] = item.st;
}

void LockManifest::Written(const std::string& line, const std::string& stored_name, int64_t bytes) {
  const auto listed = listed_.find(line);
  if (listed == listed_.end()) return;
  const struct stat seen = listed->second;
  listed_.erase(listed);
  const bool folder = !line.empty() && line.back() == '/';
  if (folder != S_ISDIR(seen.st_mode)) return;
  // A file that gave other than its listed size changed after the walk: the entry does not
  // hold what the record describes. A change that keeps the size moves the change time, which
  // the deletion compares.
  if (!folder && seen.st_size != bytes) return;
  items_[WithoutSlash(line)] = Item{Vouched{seen, 0}, stored_name, folder};
}

void LockManifest::Confirm(const std::map<std::string, uint32_t>& good_entries) {
  for (auto it = items_.begin(); it != items_.end();) {
    const auto good = good_entries.find(it->second.stored_name);
    if (good == good_entries.end()) {
      it = items_.erase(it);
    } else {
      it->second.vouched.crc = good->second;
      ++it;
    }
  }
}

const LockManifest::Vouched* LockManifest::File(const std::string& path) const {
  const auto it = items_.find(path);
  return it != items_.end() && !it->second.folder ? &it->second.vouched : nullptr;
}

bool LockManifest::HoldsFolder(const std::string& path) const {
  const auto it = items_.find(path);
  return it != items_.end() && it->second.folder;
}

}  // namespace selvane::locker
