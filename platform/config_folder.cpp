/*
 * Works out the per-user settings folder, and creates it and any missing parents with owner-only
 * permissions. ConfigFolder reads the environment on each call and builds the path without
 * touching the disk. EnsureConfigFolder passes that path to EnsureFolder, which makes only the
 * parts that are missing.
 */
#include "platform/config_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace selvane::platform {
namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset and falls back to the user database. "/" is the last resort,
  // which gives "/.config/selvane".
  if (home != nullptr && home[0] != '\0') return home;
  const passwd* entry = ::getpwuid(::getuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ConfigFolder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute value is taken; a relative one falls back to the home folder.
  if (config_home != nullptr && config_home[0] == '/') {
    base = config_home;
  } else {
    base = HomeFolder();
    if (base.empty() || base.back() != '/') base += '/';
    base += ".config";
  }
  // Drops one trailing '/' so that the join below does not double it: "/home/u/cfg/" gives
  // "/home/u/cfg/selvane".
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/selvane";
}

bool EnsureFolder(const std::string& path) {
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  // Create each missing component from the top down; a component that appears meanwhile
  // (another instance starting) is as good as one made here.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    // The search starts at index 1, so an absolute path's leading '/' is never a prefix on its
    // own. A prefix ending in '/' comes from a doubled slash and names a folder already handled.
    // For "/a/b" the prefixes are "/a", then "/a/b".
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0700) != 0 &&
        errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes back when the name is a file, so the whole path is checked once more.
  return IsFolder(path);
}

bool EnsureConfigFolder() { return EnsureFolder(ConfigFolder()); }

}  // namespace selvane::platform
