/*
 * Judges whether a path names the root or lies in one of the system trees. It resolves the path's
 * parent with realpath and compares the first component of the result with a fixed list.
 */
#include "locker/system_folder.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"

namespace selvane::locker {
namespace {

// Matched against the whole first component only: "usr" matches "/usr/share" but not "/usrx".
constexpr std::string_view kSystemTrees[] = {"bin",   "boot",  "dev",    "etc",  "lib",
                                             "lib32", "lib64", "libx32", "proc", "run",
                                             "sbin",  "srv",   "sys",    "usr",  "var"};

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // Any realpath failure, such as a missing path, gives an empty string, which the caller treats
  // as unresolved.
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

}  // namespace

bool IsSystemFolder(const std::string& path) {
  if (path.empty()) return false;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string name = platform::ExtractFileName(trimmed);
  std::string full;
  if (name.empty() || name == "." || name == "..") {
    // The item is named through its parent: resolve it whole.
    full = Resolved(trimmed);
  } else {
    std::string parent = platform::ExtractFileDir(trimmed);
    // A bare name such as "etc" takes the working folder as its parent, so it is judged where it
    // really is.
    if (parent.empty()) parent = ".";
    const std::string resolved_parent = Resolved(parent);
    if (!resolved_parent.empty()) full = platform::IncludeTrailingSlash(resolved_parent) + name;
  }
  // A parent that cannot be resolved leaves nothing to lock; judge the text as given.
  if (full.empty()) full = trimmed;
  if (full == "/") return true;
  const size_t start = full.find_first_not_of('/');
  // A path made only of slashes counts as the root.
  if (start == std::string::npos) return true;
  const size_t end = full.find('/', start);
  // For "/usr/share", start is 1 and end is 4, so first is "usr". With no further slash, npos
  // keeps the rest of the string.
  const std::string_view first =
      std::string_view(full).substr(start, end == std::string::npos ? end : end - start);
  for (std::string_view tree : kSystemTrees) {
    if (first == tree) return true;
  }
  return false;
}

}  // namespace selvane::locker
