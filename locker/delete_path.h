// Deleting a locked item once its archive is safe. Only what the lock's manifest vouches for
// goes: a file the archive does not hold (skipped, changed, or created while the lock ran)
// stays, and so does every folder above it.
#pragma once

#include <functional>
#include <string>

#include "locker/lock_manifest.h"

namespace selvane::locker {

// Deletes the file or link at `path`, or the folder with its tree, as far as `manifest`
// allows; true when `path` itself is gone. Every item is reached from a descriptor of its
// folder without following links, so a link swapped in while this runs leads nowhere: the
// link itself may be deleted (if it is what the archive holds), never what it points to.
// A folder is removed when it is left empty and the archive holds it, by an entry of its own
// or through what was deleted inside it. `keep_going` runs before each item, so that the
// windows stay alive on a large tree; when it returns false the deletion stops there.
bool DeleteLockedTree(const std::string& path, const LockManifest& manifest,
                      const std::function<bool()>& keep_going);

}  // namespace selvane::locker
