// What makes a locked item's archive recognisable: the two extensions, compared
// case-sensitively (a file that merely looks like one in other case is no archive of ours),
// and the limits a lock holds to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace selvane::locker {

constexpr std::string_view kFolderExtension = ".DirectoryOrFileEncrypeName";
constexpr std::string_view kFileExtension = ".DirectoryOrFileEncrypeName1";

// Items above this many bytes are refused (300 MiB).
constexpr uint64_t kSizeLimit = 314572800;

enum class LockedKind { kNone, kFolder, kFile };

// Which lock extension the path's last component ends with, if any.
LockedKind LockedArchiveKind(std::string_view path);
inline bool IsLockedArchive(std::string_view path) {
  return LockedArchiveKind(path) != LockedKind::kNone;
}

}  // namespace selvane::locker
