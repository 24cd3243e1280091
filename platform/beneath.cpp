#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/random.h"

namespace selvane::platform {
namespace {

// Folders on the way are held as path descriptors: they serve as the base of the next lookup
// and need no read permission, as a folder that only allows passing through still must work.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Cleared once the kernel (or a filter in front of it) turns openat2 down.
std::atomic<bool> openat2_usable{true};

// A single name that stays in its folder: not empty, not "." or "..", no '/'.
bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The names of a relative path; false when one of them climbs.
bool SplitNames(std::string_view relative, std::vector<std::string>& names) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view name = relative.substr(start, end - start);
    if (name == "..") return false;
    if (!name.empty() && name != ".") names.emplace_back(name);
    start = end + 1;
  }
  return true;
}

// One call for a folder that exists; -1 with errno when it does not, or cannot be reached
// without leaving the root or meeting a link.
int OpenBeneath(int root, const std::string& relative) {
  struct open_how how {};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenNoFollow(int dir, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes the folder `name` in `dir` and opens it. Another maker may win the race; what counts is
// that a folder, not a link, is there afterwards.
UniqueFd MakeFolderAt(int dir, const std::string& name) {
  if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(OpenNoFollow(dir, name, kFolderFlags));
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Beneath Beneath::Open(const std::string& path) {
  Beneath folder;
  folder.root_ =
      UniqueFd(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder;
}

UniqueFd Beneath::OpenFolder(std::string_view relative, bool create) const {
  if (!Valid()) {
    errno = EBADF;
    return UniqueFd();
  }
  std::vector<std::string> names;
  if (!SplitNames(relative, names)) {
    errno = EXDEV;
    return UniqueFd();
  }
  return Reach(names, names.size(), create);
}

UniqueFd Beneath::Reach(const std::vector<std::string>& names, size_t count, bool create) const {
  if (count == 0) return UniqueFd(::fcntl(root_.Get(), F_DUPFD_CLOEXEC, 0));

  if (openat2_usable.load(std::memory_order_relaxed)) {
    std::string joined;
    for (size_t i = 0; i < count; ++i) {
      if (i != 0) joined += '/';
      joined += names[i];
    }
    const int fd = OpenBeneath(root_.Get(), joined);
    if (fd >= 0) return UniqueFd(fd);
    if (errno == ENOSYS || errno == EPERM) {
      openat2_usable.store(false, std::memory_order_relaxed);
    } else if (errno == ENOENT && create) {
      // Usually only the last folder is missing: its parent is reached in one call again.
      const UniqueFd parent = Reach(names, count - 1, create);
      if (!parent.Valid()) return UniqueFd();
      return MakeFolderAt(parent.Get(), names[count - 1]);
    } else if (errno != EAGAIN) {
      // Missing, a link, a file where a folder should be: the walk would meet the same.
      return UniqueFd();
    }
  }

  UniqueFd held;
  int current = root_.Get();
  for (size_t i = 0; i < count; ++i) {
    UniqueFd next(OpenNoFollow(current, names[i], kFolderFlags));
    if (!next.Valid() && errno == ENOENT && create) next = MakeFolderAt(current, names[i]);
    if (!next.Valid()) return UniqueFd();
    held = std::move(next);
    current = held.Get();
  }
  return held;
}

UniqueFd Beneath::OpenFolderToChange(std::string_view relative) const {
  std::vector<std::string> names;
  if (!SplitNames(relative, names) || names.empty()) {
    errno = EINVAL;
    return UniqueFd();
  }
  std::string parent;
  for (size_t i = 0; i + 1 < names.size(); ++i) parent += names[i] + '/';
  const UniqueFd folder = OpenFolder(parent, false);
  if (!folder.Valid()) return UniqueFd();
  return UniqueFd(
      OpenNoFollow(folder.Get(), names.back(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd OpenFolderByPath(const std::string& path, bool create) {
  if (create && !path.empty()) ForceDirectories(path);
  return UniqueFd(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<struct stat> StatAt(int dir, const std::string& name) {
  struct stat st;
  if (!PlainName(name) || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return st;
}

UniqueFd CreateFileAt(int dir, const std::string& name) {
  if (!PlainName(name)) {
    errno = EINVAL;
    return UniqueFd();
  }
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

namespace {

// Tries for a free temporary name; each try draws a new random part.
constexpr int kTempNameTries = 16;

// The prefix followed by 16 hex digits from the system's generator.
std::string TempName(const std::string& prefix) {
  std::array<uint8_t, 8> random{};
  RandomBytes(random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = prefix;
  for (const uint8_t byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return name;
}

}  // namespace

UniqueFd CreateTempFileAt(int dir, const std::string& prefix, std::string& name) {
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    const std::string candidate = TempName(prefix);
    if (!PlainName(candidate)) break;
    int fd;
    do {
      fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      name = candidate;
      return UniqueFd(fd);
    }
    if (errno != EEXIST) return UniqueFd();
  }
  errno = EEXIST;
  return UniqueFd();
}

bool MakeTempLinkAt(int dir, const std::string& prefix, const std::string& text,
                    std::string& name) {
  if (text.empty()) return false;
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    const std::string candidate = TempName(prefix);
    if (!PlainName(candidate)) break;
    if (::symlinkat(text.c_str(), dir, candidate.c_str()) == 0) {
      name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplaceAt(int dir, const std::string& from, const std::string& to) {
  return PlainName(from) && PlainName(to) && ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

bool MoveAt(int from_dir, const std::string& from, int to_dir, const std::string& to,
            bool replace) {
  if (!PlainName(from) || !PlainName(to)) return false;
  if (replace) return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0;
  return ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool NamesDescriptorAt(int dir, const std::string& name, int fd) {
  const auto named = StatAt(dir, name);
  struct stat open_file;
  return named && ::fstat(fd, &open_file) == 0 && named->st_dev == open_file.st_dev &&
         named->st_ino == open_file.st_ino;
}

bool RemoveAt(int dir, const std::string& name) {
  return PlainName(name) && ::unlinkat(dir, name.c_str(), 0) == 0;
}

bool MakeLinkAt(int dir, const std::string& name, const std::string& text) {
  return PlainName(name) && !text.empty() && ::symlinkat(text.c_str(), dir, name.c_str()) == 0;
}

bool SetDosDate(int fd, uint32_t dos_date_time) {
  const auto seconds = DosDateTimeToUnix(dos_date_time);
  return seconds && SetLastWriteTime(fd, *seconds);
}

bool SetLastWriteTime(int fd, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // only the last-write time is part of an entry
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return ::futimens(fd, times) == 0;
}

std::optional<mode_t> ModeFromAttributes(mode_t present, uint32_t external_attributes,
                                         bool unix_host) {
  const uint32_t unix_mode = external_attributes >> 16;
  mode_t mode;
  if (unix_host && unix_mode != 0) {
    mode = static_cast<mode_t>(unix_mode & 0777);
  } else if ((external_attributes & kAttrReadOnly) != 0 && !S_ISDIR(present)) {
    mode = present & 07777 & ~static_cast<mode_t>(0222);
  } else {
    return std::nullopt;
  }
  if ((present & 07777) == mode) return std::nullopt;
  return mode;
}

bool SetAttributes(int fd, uint32_t external_attributes, bool unix_host) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  const auto mode = ModeFromAttributes(st.st_mode, external_attributes, unix_host);
  return !mode || ::fchmod(fd, *mode) == 0;
}

}  // namespace selvane::platform
