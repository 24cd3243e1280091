/*
 * Keeps stored relative names from climbing out with ".." and from writing through a symbolic link
 * already on disk, and joins a folder to a relative path.
 */
#include "zip/safe_path.h"

#include <sys/stat.h>

namespace selvane {

bool HasParentComponent(std::string_view path) {
  size_t start = 0;
  // Runs while start is at most size, so a trailing empty component is also visited; e.g. "a/.."
  // checks "a", then ".." at start 2 and returns true.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string JoinPath(const std::string& folder, std::string_view relative) {
  if (folder.empty()) return std::string(relative);
  if (folder.back() == '/') return folder + std::string(relative);
  return folder + "/" + std::string(relative);
}

bool PassesThroughSymlink(const std::string& base, std::string_view relative) {
  size_t end = relative.find('/');
  while (end != std::string_view::npos) {
    // end 0 comes from a leading '/'; its empty prefix would be base itself, which is trusted.
    if (end != 0) {
      const std::string prefix = JoinPath(base, relative.substr(0, end));
      struct stat st;
      if (::lstat(prefix.c_str(), &st) != 0) return false;  // the rest is still to be made
      if (S_ISLNK(st.st_mode)) return true;
    }
    end = relative.find('/', end + 1);
  }
  return false;
}

}  // namespace selvane
