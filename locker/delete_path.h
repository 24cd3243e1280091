// Deleting a locked item once its archive is safe. Only what the lock's manifest vouches for
// goes, and each file only once its bytes are proven: read again, right before the unlink,
// through a descriptor whose identity is checked, their CRC-32 must equal the verified
// entry's. Timestamps only spare the read of what has plainly changed; they never stand for
// the bytes, since coarse or restored times and shared writable mappings can hide a change.
// Whatever is not proven stays, and so does every folder above it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "locker/lock_manifest.h"

namespace selvane::locker {

// What the deletion left, and why: the lock's notice names it.
struct DeletionReport {
  struct Kept {
    std::string path;
    std::string why;
  };
  std::vector<Kept> kept;
  // Files whose content stays readable through names outside the tree (hard links).
  std::vector<std::string> names_outside;
  bool stopped = false;
};

// Deletes the file or link at `path`, or the folder with its tree, as far as `manifest`
// allows; true when `path` itself is gone. Every item is reached from a descriptor of its
// folder without following links, so a link swapped in while this runs leads nowhere: the
// link itself may be deleted (if it is what the archive holds), never what it points to. The
// walk stays on the item's file system: a mount point inside is neither entered nor removed.
// A folder is removed when it is left empty and the archive holds it, by an entry of its own
// or through what was deleted inside it.
//
// With `threads` above 1, that many threads (the calling one among them) empty separate
// folders at once; each item is proven just as strictly. `keep_going` runs on the calling
// thread only: before each item that thread deletes, and every few milliseconds while it
// waits for the others, so that the windows stay alive on a large tree. It is given how many
// items were begun since its last call, for the progress. When it returns false, every thread
// stops before its next item; they have all stopped when this returns. `report` lists the
// items kept by path, whatever the order they were met in.
bool DeleteLockedTree(const std::string& path, const LockManifest& manifest,
                      const std::function<bool(uint64_t items_begun)>& keep_going,
                      DeletionReport* report = nullptr, int threads = 1);

}  // namespace selvane::locker
