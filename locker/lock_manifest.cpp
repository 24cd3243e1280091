#include "locker/lock_manifest.h"

namespace selvane::locker {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The change time moves with every write, rename or chmod, even one that restores the
// modification time, so together these tell whether the bytes can still be what was read.
bool SameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && SameTime(a.st_mtim, b.st_mtim) &&
         SameTime(a.st_ctim, b.st_ctim);
}

std::string WithoutSlash(const std::string& line) {
  std::string path = line;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void LockManifest::Clear() {
  starting_.clear();
  items_.clear();
}

void LockManifest::Starting(const std::string& line) {
  struct stat st;
  if (::lstat(WithoutSlash(line).c_str(), &st) == 0) starting_[line] = st;
}

void LockManifest::Written(const std::string& line, const std::string& stored_name, int64_t bytes) {
  const auto start = starting_.find(line);
  if (start == starting_.end()) return;
  const struct stat before = start->second;
  starting_.erase(start);
  const std::string path = WithoutSlash(line);
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0) return;
  const bool folder = !line.empty() && line.back() == '/';
  if (folder) {
    if (!S_ISDIR(now.st_mode) || now.st_ino != before.st_ino || now.st_dev != before.st_dev) {
      return;
    }
  } else if (!SameItem(before, now) || now.st_size != bytes) {
    return;  // changed while it was read: the entry may not hold what is there now
  }
  items_[path] = Item{Vouched{now, 0}, stored_name, folder};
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
