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

// An item of the folder a walk starts from, with the tree below it when it is a folder.
struct TopItem {
  TListedItem line;
  std::string name;
  bool folder = false;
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
  const std::optional<std::vector<platform::TypedName>> names = platform::TypedNamesIn(folder_fd);
  if (!names) {
    throw EReadError(Format("Cannot read folder \"%s\". %s", path.c_str(), Reason().c_str()));
  }
  ItemMeasure& measure = listing.measure;
  std::vector<TopItem> top;
  std::vector<size_t> folders;  // in top
  // An error among the top folder's own names: nothing after it is looked at.
  std::exception_ptr stopped;
  for (const platform::TypedName& item : *names) {
    const std::string& name = item.name;
    std::string child = path + "/" + name;
    struct stat st;
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      stopped = std::make_exception_ptr(
          EFOpenError(Format("Cannot read \"%s\". %s", child.c_str(), Reason().c_str())));
      break;
    }
    const bool is_folder = S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !is_folder) continue;
    if (is_folder && st.st_dev != device) continue;
    ++measure.entries;
    measure.name_bytes += name.size() + (is_folder ? 1 : 0);
    if (S_ISREG(st.st_mode)) {
      measure.bytes += static_cast<uint64_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      measure.link_bytes += static_cast<uint64_t>(st.st_size);
    }
    TopItem& listed = top.emplace_back();
    if (is_folder) {
      listed.line = {child + '/', st};
      listed.name = name;
      listed.folder = true;
      folders.push_back(top.size() - 1);
    } else {
      listed.line = {std::move(child), st};
    }
  }

  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i; (i = next.fetch_add(1)) < folders.size();) {
      TopItem& folder = top[folders[i]];
      try {
        const std::string child = path + "/" + folder.name;
        const int sub = ::openat(folder_fd, folder.name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          throw EFOpenError(
              Format("Cannot read folder \"%s\". %s", child.c_str(), Reason().c_str()));
        }
        ListBelow(sub, child, folder.name.size() + 1, device, folder.below);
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

  size_t count = listing.items.size() + top.size();
  for (const TopItem& item : top) count += item.below.items.size();
  listing.items.reserve(count);
  for (TopItem& item : top) {
    listing.items.push_back(std::move(item.line));
    if (!item.folder) continue;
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
