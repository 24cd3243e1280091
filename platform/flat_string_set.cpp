/*
 * Appends each string to one shared text and indexes it under its number; Contains and At read
 * strings back as slices between the recorded ends.
 */
#include "platform/flat_string_set.h"

namespace selvane::platform {

void FlatStringSet::Reserve(size_t count) {
  ends_.reserve(count);
  index_.Reserve(count);
}

void FlatStringSet::Add(std::string_view text) {
  index_.Add(text, static_cast<uint32_t>(ends_.size()));
  text_ += text;
  ends_.push_back(text_.size());
}

bool FlatStringSet::Insert(std::string_view text) {
  if (Contains(text)) return false;
  Add(text);
  return true;
}

bool FlatStringSet::Contains(std::string_view text) const {
  return index_.Find(text, [this](uint32_t at) { return At(at); }).has_value();
}

std::string_view FlatStringSet::At(size_t at) const {
  // With ends 3 and 5, string 1 is the slice that starts at 3 and is two bytes long.
  const size_t begin = at == 0 ? 0 : ends_[at - 1];
  return std::string_view(text_).substr(begin, ends_[at] - begin);
}

}  // namespace selvane::platform
