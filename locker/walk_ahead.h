// The walk of a folder to lock, begun on a thread of its own before the lock, while the calling
// thread does something that needs no files: checking the access password takes a core for a
// moment. The lock of that very path takes the walk in place of its own.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "locker/item_size.h"

namespace selvane::locker {

class WalkAhead {
 public:
  // Begins walking `path` (as ListTree does, on up to `threads` threads) when it is a folder;
  // anything else is left to the lock.
  WalkAhead(std::string path, int threads);
  // Waits for the walk, which reads the folder: nothing is left reading behind.
  ~WalkAhead();
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // The walk, when it was begun for this very `path` and went through; nullopt otherwise, and
  // the lock walks itself, meeting any error where it would have.
  std::optional<TreeListing> Take(const std::string& path);

 private:
  std::string path_;
  std::future<TreeListing> walk_;
};

}  // namespace selvane::locker
