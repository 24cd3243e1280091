// What would make a lock fail for certain, seen from outside before it starts: a name too long
// for the archive, a folder that takes no new files, something that is not an archive in the
// archive's place. The window names these in words a user can act on, before the operation
// does any work (and leaves anything behind). No Qt here: the window words the reason.
#pragma once

#include <optional>
#include <string>

namespace selvane::desktop {

struct LockObstacle {
  enum class Kind {
    kNameTooLong,     // the archive's name is longer than the folder's file system allows
    kFolderReadOnly,  // the folder takes no new files from this user
    kNameTaken,       // something that is not an archive of ours already has the name
  };
  Kind kind;
  std::string archive_name;  // the name the lock gives the archive
  std::string folder;        // where it goes
  size_t name_bytes = 0;     // kNameTooLong: its length in bytes ...
  long name_max = 0;         // ... and the most the folder allows
};

// The first obstacle to locking `item` into `folder` under the archive name the operations give
// it (`display_name` and the folder or file extension); nullopt when none can be seen.
std::optional<LockObstacle> FindLockObstacle(const std::string& item, const std::string& folder,
                                             const std::string& display_name);

}  // namespace selvane::desktop
