/*
 * Decides whether a folder may be locked by comparing device and inode numbers, never path text.
 * The item is refused when it is the folder HOME names, or when it is the configuration folder or
 * any folder above it. HoldsOrIs climbs from the configuration folder through "..", one open
 * descriptor at a time. Anything that is not a folder, or that cannot be examined, gets an empty
 * answer.
 */
#include "locker/protected_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/config_folder.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/terminal_text.h"

namespace selvane::locker {
namespace {

bool Same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `item` is `folder` or one of the folders above it.
bool HoldsOrIs(const struct stat& item, const std::string& folder) {
  // The walk starts at the configuration folder. If that folder cannot be opened, there is no
  // match.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  struct stat current;
  while (!found && ::fstat(fd, &current) == 0) {
    if (Same(current, item)) {
      found = true;
      break;
    }
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat above;
    // The root is reached when ".." is the same folder as the current one. That, or a parent that
    // cannot be opened or examined, ends the walk with no match.
    if (parent < 0 || ::fstat(parent, &above) != 0 || Same(above, current)) {
      if (parent >= 0) ::close(parent);
      break;
    }
    ::close(fd);
    // Only one descriptor stays open at a time: the child is closed before the parent takes its
    // place.
    fd = parent;
  }
  ::close(fd);
  return found;
}

}  // namespace

std::string WhyProtected(const std::string& path) {
  struct stat item;
  // lstat does not follow a link, so a link to a folder is not a directory here and gets an empty
  // answer.
  if (::lstat(path.c_str(), &item) != 0 || !S_ISDIR(item.st_mode)) return std::string();
  const std::string shown = platform::EscapeForTerminal(platform::ExtractFileName(path));
  // An unset or empty HOME skips this check. stat follows links, so a HOME that is a link still
  // matches the folder it leads to.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    struct stat home_st;
    if (::stat(home, &home_st) == 0 && Same(home_st, item)) {
      return Format("\"%s\" can not be locked: it is your home folder.", shown.c_str());
    }
  }
  if (HoldsOrIs(item, platform::ConfigFolder())) {
    return Format(
        "\"%s\" can not be locked: it holds Selvane's own access password and "
        "settings, which the unlock needs.",
        shown.c_str());
  }
  return std::string();
}

}  // namespace selvane::locker
