// What a lock may delete: the record, kept while the archive is written and read back, of the
// items that went into the archive in this run and have not changed since. Deletion asks it
// about every item of the tree; whatever it does not vouch for stays where it is.
#pragma once

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

namespace selvane::locker {

class LockManifest {
 public:
  void Clear();

  // The writer is about to read a source line (a path; a folder's line ends in '/').
  void Starting(const std::string& line);
  // The writer has written the line's entry under `stored_name` from `bytes` bytes of it. The
  // item is recorded only when it still is what it was when the writer opened it.
  void Written(const std::string& line, const std::string& stored_name, int64_t bytes);
  // The archive has been read back: keep only the items whose entries decrypted with a good
  // CRC (folders: whose entries are present).
  void Confirm(const std::set<std::string>& good_entries);

  // True when `path`, as lstat shows it now, is a file or link this run archived, confirmed,
  // and has not changed since (same inode, size, modification and change times).
  bool HoldsFile(const std::string& path, const struct stat& now) const;
  // True when the archive has an entry of its own for the folder at `path`.
  bool HoldsFolder(const std::string& path) const;
  bool Empty() const { return items_.empty(); }

 private:
  struct Item {
    struct stat identity;
    std::string stored_name;
    bool folder = false;
  };
  std::map<std::string, struct stat> starting_;
  std::map<std::string, Item> items_;
};

}  // namespace selvane::locker
