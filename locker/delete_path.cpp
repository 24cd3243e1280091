#include "locker/delete_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/files.h"
#include "zip/crc32.h"

namespace selvane::locker {
namespace {

constexpr const char* kNotHeld =
    "the archive does not hold it (unreadable, special, or new since the lock began)";
constexpr const char* kChanged = "it changed while the lock ran";
constexpr const char* kMountPoint = "it is a mount point; nothing on it was locked";

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The shortcut before the proof. The change time moves with every write, even one that puts the
// modification time back; it also moves when another name of the same file is unlinked,
// which `sibling_unlinked` forgives (the content proof still decides).
bool LooksUnchanged(const struct stat& written, const struct stat& now, bool sibling_unlinked) {
  return written.st_dev == now.st_dev && written.st_ino == now.st_ino &&
         written.st_size == now.st_size && (written.st_mode & S_IFMT) == (now.st_mode & S_IFMT) &&
         SameTime(written.st_mtim, now.st_mtim) &&
         (sibling_unlinked || SameTime(written.st_ctim, now.st_ctim));
}

// The CRC-32 of a link's text as it is now; nullopt when it is not `now.st_size` long.
std::optional<uint32_t> LinkCrcNow(int parent_fd, const std::string& name, const struct stat& now) {
  std::string text(static_cast<size_t>(now.st_size) + 1, '\0');
  const ssize_t got = ::readlinkat(parent_fd, name.c_str(), text.data(), text.size());
  if (got != now.st_size) return std::nullopt;
  return ~Crc32Buffer(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<size_t>(got));
}

// The CRC-32 of the whole of an open file, which must hold `size` bytes; nullopt when it
// cannot be read whole. A read that comes short of what it asked for met the file's end: once
// it brings the total to `size`, no read more is made to see that end, since bytes added after
// it are no different from bytes added after a last empty read, before the unlink.
std::optional<uint32_t> FileCrcNow(int fd, off_t size) {
  static thread_local std::vector<uint8_t> buffer(1 << 20);
  uint32_t crc = 0xFFFFFFFFu;
  off_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    crc = Crc32Buffer(crc, buffer.data(), static_cast<size_t>(got));
    total += got;
    if (total > size) return std::nullopt;
    if (total == size && static_cast<size_t>(got) < buffer.size()) break;
  }
  if (total != size) return std::nullopt;
  return ~crc;
}

// A descriptor that closes itself.
struct OpenFd {
  int fd = -1;
  explicit OpenFd(int value) : fd(value) {}
  ~OpenFd() {
    if (fd >= 0) ::close(fd);
  }
  OpenFd(const OpenFd&) = delete;
  OpenFd& operator=(const OpenFd&) = delete;
};

constexpr int kFileOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Deleter {
 public:
  Deleter(const LockManifest& manifest, const std::function<bool()>& keep_going,
          DeletionReport& report)
      : manifest_(manifest), keep_going_(keep_going), report_(report) {}

  // Deletes `name` in the open folder `parent_fd`; `path` is its full path, the manifest's key.
  // `type` is what the folder's listing says the item is (DT_UNKNOWN when it does not say).
  // Each item is looked at once, through the descriptor that is then used: a file or folder is
  // opened first and its identity read from that descriptor, so what is checked is what is
  // read or emptied.
  bool DeleteItem(int parent_fd, const std::string& name, const std::string& path,
                  unsigned char type) {
    if (report_.stopped || (keep_going_ && !keep_going_())) {
      report_.stopped = true;
      return false;
    }
    if (type == DT_REG) {
      const LockManifest::Vouched* vouched = manifest_.File(path);
      if (vouched == nullptr) return Keep(path, kNotHeld);
      const OpenFd file(::openat(parent_fd, name.c_str(), kFileOpen));
      if (file.fd >= 0) {
        struct stat now;
        if (::fstat(file.fd, &now) != 0) return false;
        if (OnOtherDevice(now)) return Keep(path, kMountPoint);
        return DeleteFile(parent_fd, name, path, *vouched, now, file.fd);
      }
      if (errno == ENOENT) return false;
      // Something else by now (a link, a folder): looked at as it is.
    } else if (type == DT_DIR && manifest_.HoldsFolder(path)) {
      // A folder the walk did not list (a mount point among them) is looked at before it is
      // opened: opening an automount point would mount it.
      const int fd = ::openat(parent_fd, name.c_str(), kFolderOpen);
      if (fd >= 0) return DeleteFolder(parent_fd, name, path, fd);
      if (errno == ENOENT) return false;
    }
    struct stat st;
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (OnOtherDevice(st)) return Keep(path, kMountPoint);
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::openat(parent_fd, name.c_str(), kFolderOpen);
      if (fd < 0) return false;
      return DeleteFolder(parent_fd, name, path, fd);
    }
    const LockManifest::Vouched* vouched = manifest_.File(path);
    if (vouched == nullptr) return Keep(path, kNotHeld);
    if (!S_ISREG(st.st_mode)) return DeleteFile(parent_fd, name, path, *vouched, st, -1);
    const OpenFd file(::openat(parent_fd, name.c_str(), kFileOpen));
    if (file.fd < 0) return Keep(path, kChanged);
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0) return false;
    return DeleteFile(parent_fd, name, path, *vouched, opened, file.fd);
  }

  // Names of files whose last unlinked name was not their last name.
  void ReportNamesOutside() {
    for (const auto& [inode, left] : names_left_) {
      if (left.first > 0) report_.names_outside.push_back(left.second);
    }
  }

 private:
  bool Keep(const std::string& path, const char* why) {
    report_.kept.push_back({path, why});
    return false;
  }

  // True when `st` (the item's own, not its folder's) lies on another file system than the
  // item the deletion started from, whose device the first item looked at sets.
  bool OnOtherDevice(const struct stat& st) {
    if (!have_device_) {
      device_ = st.st_dev;
      have_device_ = true;
    }
    return st.st_dev != device_;
  }

  // Empties and removes the folder open at `fd` (which it closes) as far as the manifest allows.
  bool DeleteFolder(int parent_fd, const std::string& name, const std::string& path, int fd) {
    const OpenFd folder(fd);
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode)) return false;
    if (OnOtherDevice(opened)) return Keep(path, kMountPoint);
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
    return removed;
  }

  // `now` describes the item as it is: for a regular file, the file open at `fd`, whose bytes
  // are the ones proven.
  bool DeleteFile(int parent_fd, const std::string& name, const std::string& path,
                  const LockManifest::Vouched& vouched, const struct stat& now, int fd) {
    const std::pair<dev_t, ino_t> inode{now.st_dev, now.st_ino};
    const bool sibling_unlinked = !names_left_.empty() && names_left_.count(inode) != 0;
    if (!LooksUnchanged(vouched.identity, now, sibling_unlinked)) return Keep(path, kChanged);
    std::optional<uint32_t> crc;
    if (S_ISLNK(now.st_mode)) {
      crc = LinkCrcNow(parent_fd, name, now);
    } else if (S_ISREG(now.st_mode) && fd >= 0) {
      crc = FileCrcNow(fd, now.st_size);
    }
    if (!crc || *crc != vouched.crc) return Keep(path, kChanged);
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return Keep(path, "it could not be removed");
    // A file that had one name left is gone with it: it is recorded only to update the
    // record of a sibling unlinked before.
    if (now.st_nlink > 1 || sibling_unlinked) names_left_[inode] = {now.st_nlink - 1, path};
    return true;
  }

  // True when everything in the folder was deleted; deleted_any tells whether anything was.
  bool DeleteChildren(int folder_fd, const std::string& path, bool& deleted_any) {
    const std::optional<std::vector<platform::TypedName>> names = platform::TypedNamesIn(folder_fd);
    if (!names) return false;
    bool all = true;
    std::string child = path + '/';
    const size_t prefix = child.size();
    for (const platform::TypedName& item : *names) {
      child.resize(prefix);
      child += item.name;
      if (DeleteItem(folder_fd, item.name, child, item.type)) {
        deleted_any = true;
      } else {
        all = false;
      }
    }
    return all;
  }

  const LockManifest& manifest_;
  const std::function<bool()>& keep_going_;
  DeletionReport& report_;
  bool have_device_ = false;
  dev_t device_ = 0;
  // Per file unlinked that had other names: how many it had left then, and the path of the
  // name unlinked.
  std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, std::string>> names_left_;
};

}  // namespace

bool DeleteLockedTree(const std::string& path, const LockManifest& manifest,
                      const std::function<bool()>& keep_going, DeletionReport* report) {
  std::string item = path;
  while (item.size() > 1 && item.back() == '/') item.pop_back();
  const std::string name = platform::ExtractFileName(item);
  if (name.empty() || name == "." || name == "..") return false;
  const std::string parent = platform::ExtractFileDir(item);
  const int parent_fd =
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return false;
  DeletionReport scratch;
  Deleter deleter(manifest, keep_going, report != nullptr ? *report : scratch);
  const bool gone = deleter.DeleteItem(parent_fd, name, item, DT_UNKNOWN);
  deleter.ReportNamesOutside();
  // The removals are made durable before the caller reports the item locked.
  ::fsync(parent_fd);
  ::close(parent_fd);
  return gone;
}

}  // namespace selvane::locker
