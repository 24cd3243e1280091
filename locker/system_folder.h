// The folders a lock must never touch: the root and the trees the system runs from. Locking
// one would delete what the machine needs to start, so it is refused whatever the user picks.
#pragma once

#include <string>

namespace selvane::locker {

// True for "/" itself and for anything at or below /bin, /boot, /dev, /etc, /lib, /lib32,
// /lib64, /libx32, /proc, /run, /sbin, /srv, /sys, /usr or /var. Compared by whole components
// after resolving ".", ".." and the links of the parent folders, so "/home/u/etc" is allowed
// and "/home/u/link-to-usr/share" is not. The item's own last component is not resolved: a
// link is locked as the link it is.
bool IsSystemFolder(const std::string& path);

}  // namespace selvane::locker
