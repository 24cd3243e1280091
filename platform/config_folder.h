// Where the program keeps its per-user files: the settings file and the value store that holds
// the access password. Both live in one folder of the user's configuration directory, never in
// the current directory, which for a desktop program is the home folder or "/".
#pragma once

#include <string>

namespace selvane::platform {

// $XDG_CONFIG_HOME/selvane when XDG_CONFIG_HOME is set and absolute (a relative value is
// ignored, as the base directory rules ask), else $HOME/.config/selvane; when HOME is unset
// too, the home folder from the user database.
std::string ConfigFolder();

// mkdir -p; folders it creates get mode 0700 (the store below holds a password hash, so no one
// else should even list it). True when the path is a folder afterwards. A folder that exists
// keeps its mode.
bool EnsureFolder(const std::string& path);
bool EnsureConfigFolder();

}  // namespace selvane::platform
