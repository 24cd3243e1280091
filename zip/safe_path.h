// Guards that keep extraction inside its destination: stored names are relative, never climb
// with "..", and never write through a symbolic link that is already on disk.
#pragma once

#include <string>
#include <string_view>

namespace selvane {

// True when any '/'-separated component of path is "..".
bool HasParentComponent(std::string_view path);

// True when a folder on the way from base to base/relative (relative's own last component
// excluded) exists as a symbolic link. base itself is the caller's choice and is trusted.
bool PassesThroughSymlink(const std::string& base, std::string_view relative);

// Joins a folder (possibly empty: the current folder) and a relative path.
std::string JoinPath(const std::string& folder, std::string_view relative);

}  // namespace selvane
