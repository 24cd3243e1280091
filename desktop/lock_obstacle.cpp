/*
 * Checks three things in a fixed order: the archive name's length, write access to the folder, and
 * an entry that is not a regular file at the archive's path. It returns the first obstacle found,
 * with the archive name and folder filled in.
 */
#include "desktop/lock_obstacle.h"

#include <sys/stat.h>
#include <unistd.h>

#include "locker/lock_names.h"

namespace selvane::desktop {

std::optional<LockObstacle> FindLockObstacle(const std::string& item, const std::string& folder,
                                             const std::string& display_name) {
  struct stat st;
  // As the operations tell a folder from a file: a link is locked as a file.
  const bool is_folder = ::lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  LockObstacle obstacle{};
  // An empty folder means the current directory, so "." is what pathconf and access test.
  obstacle.folder = folder.empty() ? std::string(".") : folder;
  obstacle.archive_name =
      display_name + std::string(is_folder ? locker::kFolderExtension : locker::kFileExtension);

  long name_max = ::pathconf(obstacle.folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 on error or when there is no limit; 255 is used then.
  if (name_max <= 0) name_max = 255;
  if (obstacle.archive_name.size() > static_cast<size_t>(name_max)) {
    obstacle.kind = LockObstacle::Kind::kNameTooLong;
    obstacle.name_bytes = obstacle.archive_name.size();
    obstacle.name_max = name_max;
    return obstacle;
  }
  // Making an entry in a folder needs both write and search permission on it.
  if (::access(obstacle.folder.c_str(), W_OK | X_OK) != 0) {
    obstacle.kind = LockObstacle::Kind::kFolderReadOnly;
    return obstacle;
  }
  const std::string archive = obstacle.folder + "/" + obstacle.archive_name;
  // A regular file already there is no obstacle here. lstat does not follow links, so a link, a
  // directory or any other kind of entry counts as taken.
  if (::lstat(archive.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    obstacle.kind = LockObstacle::Kind::kNameTaken;
    return obstacle;
  }
  return std::nullopt;
}

}  // namespace selvane::desktop
