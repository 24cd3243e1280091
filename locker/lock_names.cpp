#include "locker/lock_names.h"

namespace selvane::locker {

LockedKind LockedArchiveKind(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The file extension extends the folder's, so it is tested first. A bare extension is a
  // hidden file's whole name, not an archive of an item.
  if (name.size() > kFileExtension.size() && name.ends_with(kFileExtension)) {
    return LockedKind::kFile;
  }
  if (name.size() > kFolderExtension.size() && name.ends_with(kFolderExtension)) {
    return LockedKind::kFolder;
  }
  return LockedKind::kNone;
}

}  // namespace selvane::locker
