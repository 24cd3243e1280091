// Items a lock refuses because they hold the program itself: the user's home folder, the
// configuration folder with the access password store and the settings, and any folder that
// holds it. Locking one would delete the store the unlock needs, so its unlock would meet a
// new store that does not open the archive.
#pragma once

#include <string>

namespace selvane::locker {

// Why `path` may not be locked, or empty when it may. Compared by device and inode, so no
// spelling of the path (links of its parents, "..", a bind mount's other name) gets past it.
std::string WhyProtected(const std::string& path);

}  // namespace selvane::locker
