#include "locker/item_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/exception.h"
#include "platform/scope.h"

namespace selvane::locker {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

// Lists the files, links and folders below an open folder and sums them; closes it. The
// folder's names are read whole before any sub-folder is entered, so one descriptor per level
// stays open. Links,
// FIFOs and devices add nothing to the bytes: the lock stores a link as its text and never
// reads through it.
void ListBelow(int folder_fd, const std::string& path, size_t prefix, dev_t device,
               TreeListing& listing) {
  const platform::ScopeExit close_folder([folder_fd] { ::close(folder_fd); });
  const std::optional<std::vector<platform::TypedName>> names = platform::TypedNamesIn(folder_fd);
  if (!names) {
    throw EReadError(Format("Cannot read folder \"%s\". %s", path.c_str(), Reason().c_str()));
  }
  ItemMeasure& measure = listing.measure;
  for (const platform::TypedName& item : *names) {
    const std::string& name = item.name;
    std::string child = path + "/" + name;
    struct stat st;
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we looked: nothing to lock
      throw EFOpenError(Format("Cannot read \"%s\". %s", child.c_str(), Reason().c_str()));
    }
    const bool is_folder = S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !is_folder) continue;
    if (is_folder && st.st_dev != device) continue;  // a mount point
    const size_t relative_length = prefix + name.size();
    ++measure.entries;
    measure.name_bytes += relative_length + (is_folder ? 1 : 0);
    if (S_ISREG(st.st_mode)) {
      measure.bytes += static_cast<uint64_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      measure.link_bytes += static_cast<uint64_t>(st.st_size);
    }
    if (!is_folder) {
      listing.items.push_back({std::move(child), st});
      continue;
    }
    listing.items.push_back({child + '/', st});
    const int sub =
        ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      throw EFOpenError(Format("Cannot read folder \"%s\". %s", child.c_str(), Reason().c_str()));
    }
    ListBelow(sub, child, relative_length + 1, device, listing);
  }
}

}  // namespace

TListedItem ListFile(const std::string& path) {
  TListedItem listed{path, {}};
  struct stat& st = listed.st;
  if (::lstat(path.c_str(), &st) != 0) {
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), Reason().c_str()));
  }
  if (S_ISLNK(st.st_mode)) return listed;
  if (!S_ISREG(st.st_mode)) {
    throw EFOpenError(Format("Cannot open file \"%s\". It is not a regular file.", path.c_str()));
  }
  // Opened for real, so that a file the lock could not read is refused before anything shows.
  // O_NONBLOCK: a file swapped for a FIFO in the meantime must not hang the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), Reason().c_str()));
  }
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!ok) {
    throw EFOpenError(Format("Cannot open file \"%s\". It is not a regular file.", path.c_str()));
  }
  return listed;
}

uint64_t FileSize(const std::string& path) {
  return static_cast<uint64_t>(ListFile(path).st.st_size);
}

TreeListing ListTree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    throw EFOpenError(Format("Cannot read folder \"%s\". %s", path.c_str(), Reason().c_str()));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const std::string reason = Reason();
    ::close(fd);
    throw EFOpenError(Format("Cannot read folder \"%s\". %s", path.c_str(), reason.c_str()));
  }
  TreeListing listing;
  ListBelow(fd, path, 0, st.st_dev, listing);
  return listing;
}

ItemMeasure MeasureFolder(const std::string& path) {
  return ListTree(path).measure;
}

uint64_t FolderSize(const std::string& path) {
  return MeasureFolder(path).bytes;
}

bool IsEmptyFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  for (const dirent* item = ::readdir(listing); item != nullptr; item = ::readdir(listing)) {
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(listing);
  return empty;
}

}  // namespace selvane::locker
