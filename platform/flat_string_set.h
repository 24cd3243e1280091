// A set of strings kept end to end in one text and found through a FlatIndex: tens of thousands
// of names cost a few allocations, where a hash set of strings makes a node and often a string
// for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flat_index.h"

namespace selvane::platform {

class FlatStringSet {
 public:
  // Room for `count` strings before the index grows.
  void Reserve(size_t count);
  // Adds `text` without looking for it first: a string added twice is held twice.
  void Add(std::string_view text);
  // Adds `text` unless it is held already; false when it was.
  bool Insert(std::string_view text);
  bool Contains(std::string_view text) const;
  size_t Size() const { return ends_.size(); }
  // The string added at position `at`, in the order of adding.
  std::string_view At(size_t at) const;

 private:
  std::string text_;
  std::vector<size_t> ends_;  // where each string ends in text_
  FlatIndex index_;
};

}  // namespace selvane::platform
