/*
 * Strips the locked-archive extension that LockedArchiveKind reports from a file name, giving the
 * item's name; any other name comes back unchanged.
 */
#include "desktop/locked_item_name.h"

#include "locker/lock_names.h"

namespace selvane::desktop {

QString LockedItemName(const QString& file_name) {
  // chopped removes that many characters from the end.
  switch (locker::LockedArchiveKind(file_name.toStdString())) {
    case locker::LockedKind::kFolder:
      return file_name.chopped(static_cast<qsizetype>(locker::kFolderExtension.size()));
    case locker::LockedKind::kFile:
      return file_name.chopped(static_cast<qsizetype>(locker::kFileExtension.size()));
    case locker::LockedKind::kNone:
      break;
  }
  return file_name;
}

}  // namespace selvane::desktop
