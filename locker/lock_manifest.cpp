#include "locker/lock_manifest.h"

namespace selvane::locker {
namespace {

std::string_view WithoutSlash(std::string_view line) {
  while (line.size() > 1 && line.back() == '/') line.remove_suffix(1);
  return line;
}

}  // namespace

void LockManifest::Clear() {
  items_.clear();
  index_.Clear();
  written_next_ = 0;
  asked_next_ = 0;
  recorded_ = 0;
}

void LockManifest::Listed(const std::vector<TListedItem>& items) {
  // Every pointer handed out points into items_: it is sized once, before any is.
  items_.reserve(items_.size() + items.size());
  index_.Reserve(items_.size() + items.size());
  size_t next = items_.size();
  for (const TListedItem& item : items) {
    const bool folder = !item.line.empty() && item.line.back() == '/';
    const std::string_view path = WithoutSlash(item.line);
    const std::optional<size_t> at = Position(path, next);
    Item* listed = nullptr;
    if (at) {
      listed = &items_[*at];
      if (listed->state == State::kRecorded) --recorded_;
    } else {
      index_.Add(path, static_cast<uint32_t>(items_.size()));
      listed = &items_.emplace_back();
      listed->path = path;
      next = items_.size();
    }
    listed->vouched = Vouched{item.st, 0};
    listed->stored_name.clear();
    listed->folder = folder;
    listed->state = State::kListed;
  }
}

std::optional<size_t> LockManifest::Position(std::string_view path, size_t& next) const {
  if (next < items_.size() && items_[next].path == path) return next++;
  const std::optional<uint32_t> at =
      index_.Find(path, [this](uint32_t i) -> const std::string& { return items_[i].path; });
  if (!at) return std::nullopt;
  next = *at + 1;
  return *at;
}

void LockManifest::Written(const std::string& line, const std::string& stored_name, int64_t bytes) {
  const std::optional<size_t> at = Position(WithoutSlash(line), written_next_);
  if (!at || items_[*at].state != State::kListed) return;
  Item& item = items_[*at];
  const bool folder = !line.empty() && line.back() == '/';
  if (folder != item.folder) return;  // another line than the one listed
  // Whatever happens now, the listing has served: a second entry of the line records nothing.
  item.state = State::kDropped;
  if (folder != S_ISDIR(item.vouched.identity.st_mode)) return;
  // A file that gave other than its listed size changed after the walk: the entry does not
  // hold what the record describes. A change that keeps the size moves the change time, which
  // the deletion compares.
  if (!folder && item.vouched.identity.st_size != bytes) return;
  item.stored_name = stored_name;
  item.state = State::kRecorded;
  ++recorded_;
}

void LockManifest::Confirm(const VerifiedEntries& good_entries) {
  recorded_ = 0;
  size_t next = 0;
  for (Item& item : items_) {
    if (item.state != State::kRecorded) continue;
    const uint32_t* const crc = good_entries.Find(item.stored_name, next);
    if (crc == nullptr) {
      item.state = State::kDropped;
    } else {
      item.vouched.crc = *crc;
      ++recorded_;
    }
  }
}

const LockManifest::Item* LockManifest::Recorded(std::string_view path, size_t& cursor) const {
  const std::optional<size_t> at = Position(path, cursor);
  return at && items_[*at].state == State::kRecorded ? &items_[*at] : nullptr;
}

const LockManifest::Vouched* LockManifest::File(std::string_view path) const {
  return File(path, asked_next_);
}

bool LockManifest::HoldsFolder(std::string_view path) const {
  return HoldsFolder(path, asked_next_);
}

const LockManifest::Vouched* LockManifest::File(std::string_view path, size_t& cursor) const {
  const Item* item = Recorded(path, cursor);
  return item != nullptr && !item->folder ? &item->vouched : nullptr;
}

bool LockManifest::HoldsFolder(std::string_view path, size_t& cursor) const {
  const Item* item = Recorded(path, cursor);
  return item != nullptr && item->folder;
}

}  // namespace selvane::locker
