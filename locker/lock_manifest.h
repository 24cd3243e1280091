// What a lock may delete: the record, kept while the archive is written and read back, of the
// items that went into the archive in this run and have not changed since. Deletion asks it
// about every item of the tree; whatever it does not vouch for stays where it is.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locker/verified_entries.h"
#include "platform/flat_index.h"
#include "zip/listed_item.h"

namespace selvane::locker {

class LockManifest {
 public:
  void Clear();

  // What the walk saw of the items the writer is given (a folder's line ends in '/'). Their
  // records stand for the items as the writer takes them: it writes their times and modes,
  // and the deletion holds each file to its record.
  void Listed(const std::vector<TListedItem>& items);
  // The writer has written the line's entry under `stored_name` from `bytes` bytes of it. A
  // listed item is recorded, once; a file only when it gave as many bytes as it was listed
  // with.
  void Written(const std::string& line, const std::string& stored_name, int64_t bytes);
  // The archive has been read back: keep only the items whose entries decrypted with a good
  // CRC, which is kept as the proof of the bytes (folders: whose entries are present).
  void Confirm(const VerifiedEntries& good_entries);

  // A file or link this run archived and the read-back confirmed: how it looked when it was
  // written, and the CRC-32 of the verified entry, which its bytes must still have.
  struct Vouched {
    struct stat identity;
    uint32_t crc = 0;
  };
  // Null when the archive does not vouch for a file or link at `path`.
  const Vouched* File(std::string_view path) const;
  // True when the archive has an entry of its own for the folder at `path`.
  bool HoldsFolder(std::string_view path) const;
  // The same, for askers on several threads at once: each keeps its own `cursor` (0 to begin
  // with) in place of the one shared cursor, so that lookups only read the records.
  const Vouched* File(std::string_view path, size_t& cursor) const;
  bool HoldsFolder(std::string_view path, size_t& cursor) const;
  bool Empty() const { return recorded_ == 0; }

 private:
  enum class State { kListed, kRecorded, kDropped };
  struct Item {
    std::string path;  // without a trailing '/'
    Vouched vouched;
    std::string stored_name;
    bool folder = false;
    State state = State::kListed;
  };
  // Where the item at `path` is in items_, or nullopt. The writer and the deletion ask about the
  // items in the order the walk listed them, so the item after the one found last is compared
  // first, and the index is asked only when it is not the one.
  std::optional<size_t> Position(std::string_view path, size_t& next) const;
  const Item* Recorded(std::string_view path, size_t& cursor) const;

  // One record per item, from its listing to its proof, in the order they were listed.
  std::vector<Item> items_;
  // items_ by path.
  platform::FlatIndex index_;
  size_t written_next_ = 0;
  mutable size_t asked_next_ = 0;
  size_t recorded_ = 0;
};

}  // namespace selvane::locker
