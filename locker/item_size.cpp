#include "locker/item_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/exception.h"
#include "platform/scope.h"
#include "platform/usable_cores.h"

namespace selvane::locker {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

// The names in an open folder, read whole.
std::vector<platform::TypedName> NamesIn(int folder_fd, const std::string& path) {
  std::optional<std::vector<platform::TypedName>> names = platform::TypedNamesIn(folder_fd);
  if (!names) {
    throw EReadError(Format("Cannot read folder \"%s\". %s", path.c_str(), Reason().c_str()));
  }
  return std::move(*names);
}

// What lstat tells of `name` in the open folder, `child` being its path and `relative_length`
// the length of its name relative to the walk's top, counted into `measure`; nullopt for what
// the walk leaves out (gone meanwhile, FIFOs, sockets, devices, mount points). Links, FIFOs
// and devices add nothing to the bytes: the lock stores a link as its text and never reads
// through it.
std::optional<struct stat> LookAt(int folder_fd, const std::string& name, const std::string& child,
                                  size_t relative_length, dev_t device, ItemMeasure& measure) {
  struct stat st;
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;  // removed while we looked: nothing to lock
    throw EFOpenError(Format("Cannot read \"%s\". %s", child.c_str(), Reason().c_str()));
  }
  const bool is_folder = S_ISDIR(st.st_mode);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !is_folder) return std::nullopt;
  if (is_folder && st.st_dev != device) return std::nullopt;  // a mount point
  ++measure.entries;
  measure.name_bytes += relative_length + (is_folder ? 1 : 0);
  if (S_ISREG(st.st_mode)) {
    measure.bytes += static_cast<uint64_t>(st.st_size);
  } else if (S_ISLNK(st.st_mode)) {
    measure.link_bytes += static_cast<uint64_t>(st.st_size);
  }
  return st;
}

int OpenSubFolder(int folder_fd, const std::string& name, const std::string& child) {
  const int sub =
      ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) {
    throw EFOpenError(Format("Cannot read folder \"%s\". %s", child.c_str(), Reason().c_str()));
  }
  return sub;
}

// Lists the files, links and folders below an open folder and sums them; closes it. The
// folder's names are read whole before any sub-folder is entered, so one descriptor per level
// stays open.
void ListBelow(int folder_fd, const std::string& path, size_t prefix, dev_t device,
               TreeListing& listing) {
  const platform::ScopeExit close_folder([folder_fd] { ::close(folder_fd); });
  for (const platform::TypedName& item : NamesIn(folder_fd, path)) {
    const std::string& name = item.name;
    std::string child = path + "/" + name;
    const size_t relative_length = prefix + name.size();
    const std::optional<struct stat> st =
        LookAt(folder_fd, name, child, relative_length, device, listing.measure);
    if (!st) continue;
    if (!S_ISDIR(st->st_mode)) {
      listing.items.push_back({std::move(child), *st});
      continue;
    }
    listing.items.push_back({child + '/', *st});
    ListBelow(OpenSubFolder(folder_fd, name, child), child, relative_length + 1, device, listing);
  }
}

// An item of the folder a walk starts from, with the tree below it when it is a folder.
struct TopItem {
  TListedItem line;
  std::string name;  // a folder's, to open it by
  TreeListing below;
  std::exception_ptr error;  // what stopped the walk of its tree
};

// ListBelow with the top folder's sub-folders walked by up to `threads` threads at once (the
// calling one among them), each tree into a listing of its own; the listings are then joined
// in the order one thread makes them, and the first error in that order is the one raised. A
// sub-folder is opened only when a thread takes it, so each thread holds one descriptor per
// level, as one thread does.
void ListBelowInParallel(int folder_fd, const std::string& path, dev_t device, int threads,
                         TreeListing& listing) {
  const platform::ScopeExit close_folder([folder_fd] { ::close(folder_fd); });
  std::vector<TopItem> top;
  std::vector<size_t> folders;  // in top
  // An error among the top folder's own names: nothing after it is looked at.
  std::exception_ptr stopped;
  for (const platform::TypedName& item : NamesIn(folder_fd, path)) {
    const std::string& name = item.name;
    std::string child = path + "/" + name;
    std::optional<struct stat> st;
    try {
      st = LookAt(folder_fd, name, child, name.size(), device, listing.measure);
    } catch (...) {
      stopped = std::current_exception();
      break;
    }
    if (!st) continue;
    TopItem& listed = top.emplace_back();
    if (S_ISDIR(st->st_mode)) {
      listed.line = {child + '/', *st};
      listed.name = name;
      folders.push_back(top.size() - 1);
    } else {
      listed.line = {std::move(child), *st};
    }
  }

  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i; (i = next.fetch_add(1)) < folders.size();) {
      TopItem& folder = top[folders[i]];
      try {
        const std::string child = path + "/" + folder.name;
        ListBelow(OpenSubFolder(folder_fd, folder.name, child), child, folder.name.size() + 1,
                  device, folder.below);
      } catch (...) {
        folder.error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  // No more threads than folders, the calling one among them.
  const size_t wanted =
      folders.empty() ? 0 : std::min(static_cast<size_t>(threads - 1), folders.size() - 1);
  for (size_t i = 0; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: this one does the rest
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();

  ItemMeasure& measure = listing.measure;
  size_t count = listing.items.size() + top.size();
  for (const TopItem& item : top) count += item.below.items.size();
  listing.items.reserve(count);
  for (TopItem& item : top) {
    const bool folder = S_ISDIR(item.line.st.st_mode);
    listing.items.push_back(std::move(item.line));
    if (!folder) continue;
    if (item.error) std::rethrow_exception(item.error);
    const ItemMeasure& below = item.below.measure;
    measure.bytes += below.bytes;
    measure.link_bytes += below.link_bytes;
    measure.entries += below.entries;
    measure.name_bytes += below.name_bytes;
    std::move(item.below.items.begin(), item.below.items.end(), std::back_inserter(listing.items));
  }
  if (stopped) std::rethrow_exception(stopped);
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

TreeListing ListTree(const std::string& path, int threads) {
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
  if (threads <= 0) threads = platform::UsableCores();
  if (threads > 1) {
    ListBelowInParallel(fd, path, st.st_dev, threads, listing);
  } else {
    ListBelow(fd, path, 0, st.st_dev, listing);
  }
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
