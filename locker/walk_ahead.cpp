/*
 * Starts a ListTree of a folder on its own thread at construction, and hands the result to the one
 * caller that asks for the same path.
 */
#include "locker/walk_ahead.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

namespace selvane::locker {

WalkAhead::WalkAhead(std::string path, int threads) : path_(std::move(path)) {
  struct stat st;
  // A link, a file or a missing path starts no walk. walk_ then stays invalid, and Take returns
  // nullopt.
  if (::lstat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  try {
    walk_ = std::async(std::launch::async,
                       [path = path_, threads]() { return ListTree(path, threads); });
  } catch (const std::system_error&) {
    // No thread to spare: the lock walks by itself.
  }
}

WalkAhead::~WalkAhead() {
  // Waiting here keeps the thread from outliving the object; a result that was never taken is
  // dropped.
  if (walk_.valid()) walk_.wait();
}

std::optional<TreeListing> WalkAhead::Take(const std::string& path) {
  if (!walk_.valid() || path != path_) return std::nullopt;
  try {
    // get can be called only once and leaves walk_ invalid, so a second Take returns nullopt. An
    // exception thrown by the walk also becomes nullopt.
    return walk_.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace selvane::locker
