// An item that the host has already looked at, for TZipper::ListedItems: the line the writer
// takes for it (a path; a folder's ends in '/') and what lstat told of it then. The writer
// trusts that record instead of looking at the item again.
#pragma once

#include <sys/stat.h>

#include <string>

namespace selvane {

struct TListedItem {
  std::string line;
  struct stat st {};
};

}  // namespace selvane
