/*
 * Lists a folder's items in two ways. List opens the folder by path, reads it as a DIR stream and
 * runs lstat on each item relative to the folder's descriptor. TypedNamesIn and NamesIn read names
 * and dirent types straight from a descriptor the caller already holds. ListFolder and
 * ListFolderNoFollow differ only in the open flag they pass to List.
 */
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace selvane::platform {

bool DirEntry::IsDirectory() const {
  return S_ISDIR(mode);
}
bool DirEntry::IsSymlink() const {
  return S_ISLNK(mode);
}
bool DirEntry::IsRegular() const {
  return S_ISREG(mode);
}
bool DirEntry::IsSpecial() const {
  return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

namespace {

// The type bits the listing itself carries, for an item whose lstat was refused (a folder
// with read but no search permission).
uint32_t ModeFromDirentType(unsigned char type) {
  // DT_UNKNOWN and any other type become 0, for which every DirEntry predicate is false.
  switch (type) {
    case DT_DIR:
      return S_IFDIR;
    case DT_REG:
      return S_IFREG;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      return 0;
  }
}

bool List(const std::string& folder, int open_flags, std::vector<DirEntry>& entries) {
  entries.clear();
  // An empty folder name reads the current directory.
  std::string path = folder.empty() ? std::string(".") : folder;
  // A trailing '/' makes open() resolve a final symlink whatever O_NOFOLLOW says.
  if (open_flags & O_NOFOLLOW) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  // O_DIRECTORY makes a path that is not a folder fail here. With O_NOFOLLOW a final symbolic link
  // fails too, instead of being listed through.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | open_flags);
  if (fd < 0) return false;
  // On success the DIR owns fd and closedir closes it; fd is closed by hand only when fdopendir
  // fails.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart.
    errno = 0;
    const dirent* item = readdir(dir);
    if (item == nullptr) {
      ok = errno == 0;
      break;
    }
    const char* name = item->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    DirEntry entry;
    entry.name = name;
    struct stat st;
    // fstatat relative to fd finds the name inside the folder being read, even if the path has
    // since been renamed or replaced.
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.mode = st.st_mode;
      entry.size = static_cast<uint64_t>(st.st_size);
      entry.device = static_cast<uint64_t>(st.st_dev);
      entry.mtime = st.st_mtim.tv_sec;
    } else if (errno == ENOENT) {
      // The item was removed after readdir listed it.
      continue;
    } else {
      // Any other lstat error keeps the type from the listing; size, device and mtime stay 0.
      entry.mode = ModeFromDirentType(item->d_type);
    }
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  // A read error after some items leaves entries empty, never a partial list.
  if (!ok) entries.clear();
  return ok;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<DirEntry>& entries) {
  return List(folder, 0, entries);
}

bool ListFolderNoFollow(const std::string& folder, std::vector<DirEntry>& entries) {
  return List(folder, O_NOFOLLOW, entries);
}

std::optional<std::vector<TypedName>> TypedNamesIn(int folder_fd) {
  // getdents64 on the descriptor itself: a DIR stream would fstat every folder it opens,
  // which a walk of thousands of folders pays for.
  if (::lseek(folder_fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::vector<TypedName> names;
  // Aligned so that records can be read in place as dirent64; each call fills up to 32 KiB.
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(folder_fd, buffer, sizeof buffer);
    // A call interrupted by a signal is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return names;
    for (ssize_t at = 0; at < got;) {
      // Records vary in length, and d_reclen is the offset of the next one within the bytes
      // returned.
      const auto* item = reinterpret_cast<const dirent64*>(buffer + at);
      at += item->d_reclen;
      const std::string_view name = item->d_name;
      if (name != "." && name != "..") names.push_back({std::string(name), item->d_type});
    }
  }
}

std::optional<std::vector<std::string>> NamesIn(int folder_fd) {
  std::optional<std::vector<TypedName>> typed = TypedNamesIn(folder_fd);
  if (!typed) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(typed->size());
  // Names are moved out of the typed list, which is dropped afterwards.
  for (TypedName& item : *typed) names.push_back(std::move(item.name));
  return names;
}

}  // namespace selvane::platform
