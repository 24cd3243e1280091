// The name of the item a locked archive holds: the archive's file name without its lock
// extension. The list shows an archive by it, and an unlock gives back an item of that name.
#pragma once

#include <QString>

namespace selvane::desktop {

// `file_name` less the folder or file lock extension; any other name unchanged.
QString LockedItemName(const QString& file_name);

}  // namespace selvane::desktop
