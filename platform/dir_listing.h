// One folder's items as the file system lists them, each with its lstat data. Links are never
// followed: a symbolic link is listed as a link, whatever it points to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selvane::platform {

struct DirEntry {
  std::string name;     // no path
  uint32_t mode = 0;    // st_mode from lstat (links are not followed); 0 when it could not be read
  uint64_t size = 0;    // st_size
  int64_t mtime = 0;    // seconds
  uint64_t device = 0;  // st_dev; 0 when it could not be read

  bool IsDirectory() const;
  bool IsSymlink() const;
  bool IsRegular() const;
  bool IsSpecial() const;  // FIFO, socket, device
};

// Lists a folder with lstat, without "." and "..", in the order the system gives; false when it
// cannot be opened or read (entries is then empty). An empty folder name means the current
// directory. An item removed between the listing and its lstat is left out; one whose lstat is
// refused keeps the type the listing gave and size 0.
bool ListFolder(const std::string& folder, std::vector<DirEntry>& entries);

// ListFolder for a folder that a listing has just called a folder: it is not opened when its
// last component has been turned into a symbolic link since, so a walk never follows one.
// The names in the open folder, without "." and "..", read whole from its start before the
// caller changes the folder (deleting while reading may make a listing skip entries); nullopt
// when it cannot be read. The descriptor stays the caller's; its position in the folder moves.
std::optional<std::vector<std::string>> NamesIn(int folder_fd);

// A name in an open folder with the type the listing gives for it, a DT_* value (DT_UNKNOWN
// where the file system does not tell): enough to choose how to open it without a stat.
struct TypedName {
  std::string name;
  unsigned char type = 0;
};
// NamesIn with each name's type.
std::optional<std::vector<TypedName>> TypedNamesIn(int folder_fd);

bool ListFolderNoFollow(const std::string& folder, std::vector<DirEntry>& entries);

}  // namespace selvane::platform
