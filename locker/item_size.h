// Measuring an item before it is locked. Nothing here follows a symbolic link: a link is
// measured as the link it is, never as what it points to, so a link in a tree can neither
// inflate the size nor lead the walk outside the item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip/listed_item.h"

namespace selvane::locker {

// The length of a file. A link counts as its text. Raises selvane::Exception when the item
// cannot be opened for reading or is no file (a FIFO, socket or device has no contents to
// lock).
uint64_t FileSize(const std::string& path);

// The total size of the regular files in a folder's tree. Raises selvane::Exception naming
// the folder that could not be read.
uint64_t FolderSize(const std::string& path);

// What a folder's tree will take in an archive, besides the regular files' bytes: every file,
// link and sub-folder gets an entry, whose name (relative to the folder) goes in twice.
struct ItemMeasure {
  uint64_t bytes = 0;       // regular files, what FolderSize reports
  uint64_t link_bytes = 0;  // link texts, stored as the links' data
  uint64_t entries = 0;     // files, links and sub-folders
  uint64_t name_bytes = 0;  // their names relative to the folder, sub-folders with a '/'
};
ItemMeasure MeasureFolder(const std::string& path);

// A folder's tree walked once for everything a lock needs from it: each file, link and
// sub-folder (a sub-folder's line ends in '/'; parents come before what they hold) with what
// lstat told of it, which the writer and the lock's manifest take instead of looking again,
// and its measure. The walk goes from folder descriptor to folder descriptor without following
// a link, and stays on the folder's file system: a mount point inside is neither listed nor
// entered. FIFOs, sockets and devices are left out: nothing of them is locked. Raises
// selvane::Exception naming what could not be read. The top folder's sub-folders are walked by
// up to `threads` threads at once (0: one for each usable core): the listing, and the error
// raised, are those of one thread.
struct TreeListing {
  ItemMeasure measure;
  std::vector<TListedItem> items;
};
TreeListing ListTree(const std::string& path, int threads = 1);

// A file or link to lock, with what its opened descriptor (a link: lstat) tells of it; the
// checks and errors of FileSize.
TListedItem ListFile(const std::string& path);

// True when the folder holds nothing at all; false when it holds something or cannot be read.
bool IsEmptyFolder(const std::string& path);

}  // namespace selvane::locker
