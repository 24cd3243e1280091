#include "locker/delete_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/files.h"

namespace selvane::locker {
namespace {

class Deleter {
 public:
  Deleter(const LockManifest& manifest, const std::function<bool()>& keep_going)
      : manifest_(manifest), keep_going_(keep_going) {}

  // Deletes `name` in the open folder `parent_fd`; `path` is its full path, the manifest's key.
  bool DeleteItem(int parent_fd, const std::string& name, const std::string& path) {
    if (keep_going_ && !keep_going_()) return false;
    struct stat st;
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      if (!manifest_.HoldsFile(path, st)) return false;
      return ::unlinkat(parent_fd, name.c_str(), 0) == 0;
    }
    const int fd =
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
      ::close(fd);
      return false;
    }
    // A folder without write permission for its owner cannot lose its items; it is opened up
    // for the deletion and closed again if it has to stay.
    const mode_t mode = opened.st_mode & 07777;
    const bool opened_up = (mode & S_IRWXU) != S_IRWXU && ::fchmod(fd, mode | S_IRWXU) == 0;
    bool deleted_inside = false;
    const bool emptied = DeleteChildren(fd, path, deleted_inside);
    bool removed = false;
    if (emptied && (deleted_inside || manifest_.HoldsFolder(path))) {
      removed = ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
    }
    if (!removed && opened_up) ::fchmod(fd, mode);
    ::close(fd);
    return removed;
  }

 private:
  // True when everything in the folder was deleted; deleted_any tells whether anything was.
  bool DeleteChildren(int folder_fd, const std::string& path, bool& deleted_any) {
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) return false;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
      ::close(listing_fd);
      return false;
    }
    // The names are read first: deleting while reading may make the listing skip entries.
    std::vector<std::string> names;
    for (const dirent* item = ::readdir(listing); item != nullptr; item = ::readdir(listing)) {
      const std::string_view name = item->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    bool all = true;
    std::string child = path + '/';
    const size_t prefix = child.size();
    for (const std::string& name : names) {
      child.resize(prefix);
      child += name;
      if (DeleteItem(folder_fd, name, child)) {
        deleted_any = true;
      } else {
        all = false;
      }
    }
    return all;
  }

  const LockManifest& manifest_;
  const std::function<bool()>& keep_going_;
};

}  // namespace

bool DeleteLockedTree(const std::string& path, const LockManifest& manifest,
                      const std::function<bool()>& keep_going) {
  std::string item = path;
  while (item.size() > 1 && item.back() == '/') item.pop_back();
  const std::string name = platform::ExtractFileName(item);
  if (name.empty() || name == "." || name == "..") return false;
  const std::string parent = platform::ExtractFileDir(item);
  const int parent_fd =
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return false;
  Deleter deleter(manifest, keep_going);
  const bool gone = deleter.DeleteItem(parent_fd, name, item);
  // The removals are made durable before the caller reports the item locked.
  ::fsync(parent_fd);
  ::close(parent_fd);
  return gone;
}

}  // namespace selvane::locker
