/*
 * Walks a folder tree one entry per call to NextMatch, keeping a stack of folder listings with one
 * TSearchData per depth, up to kMaxLevels. A start folder with wildcards is split into a fixed
 * prefix and one pattern per folder segment after it. The first levels descend only into folders
 * that match their segment, and deeper levels match names against name_pattern_. A level stays on
 * the folder it entered until that child's listing is exhausted, and only then moves past it.
 */
#include "zip/dir_search.h"

#include "platform/exception.h"
#include "zip/match.h"

namespace selvane {

TSearchData::TSearchData(std::string folder, std::string pattern, bool no_follow)
    : folder_(std::move(folder)), pattern_(std::move(pattern)) {
  if (no_follow) {
    platform::ListFolderNoFollow(folder_, listing_);
  } else {
    platform::ListFolder(folder_, listing_);
  }
}

TDirSearch::TDirSearch(const std::string& start_folder, bool recurse,
                       const std::string& name_pattern)
    : name_pattern_(name_pattern), recurse_(recurse) {
  std::string start = start_folder;
  if (!start.empty() && start.back() != '/') start += '/';
  std::string fixed = start;
  if (HasWildcards(start)) {
    const size_t first_wild = start.find_first_of("*?<>|");
    const size_t cut = start.rfind('/', first_wild);
    fixed = cut == std::string::npos ? std::string() : start.substr(0, cut + 1);
    size_t from = fixed.size();
    while (from < start.size()) {
      const size_t slash = start.find('/', from);
      // Empty segments from doubled slashes are dropped, and because start always ends in '/',
      // every find here succeeds.
      if (slash > from) folder_patterns_.push_back(start.substr(from, slash - from));
      from = slash + 1;
    }
    folder_pattern_count_ = static_cast<int>(folder_patterns_.size());
  }
  levels_[0] = std::make_unique<TSearchData>(
      fixed, folder_pattern_count_ > 0 ? folder_patterns_[0] : name_pattern_, false);
}

TDirSearch::TDirSearch(const std::string& start_folder, WholeTree)
    : recurse_(true), match_all_(true) {
  std::string start = start_folder;
  if (!start.empty() && start.back() != '/') start += '/';
  levels_[0] = std::make_unique<TSearchData>(start, std::string(), true);
}

TDirSearch::~TDirSearch() = default;

void TDirSearch::ReportTooDeep(const std::string& path) {
  // Without a handler the walk stops with an exception; with one it goes on.
  if (!OnTooDeep) throw Exception("Folder nesting too deep: " + path);
  OnTooDeep(path);
}

bool TDirSearch::Enter(const std::string& path) {
  // At the depth limit nothing changes and the caller must skip the folder.
  if (current_level_ + 1 >= kMaxLevels) return false;
  const int level = current_level_ + 1;
  const bool pattern_level = level < folder_pattern_count_;
  levels_[level] = std::make_unique<TSearchData>(
      path, pattern_level ? folder_patterns_[level] : name_pattern_, true);
  current_level_ = level;
  return true;
}

std::string TDirSearch::NextMatch(uint64_t& size) {
  size = 0;
  for (;;) {
    TSearchData* data = levels_[current_level_].get();
    if (data == nullptr) return std::string();  // the walk is over
    if (data->Exhausted()) {
      levels_[current_level_].reset();
      if (current_level_ == 0) return std::string();
      --current_level_;
      // Back on a pattern level, the index follows the level again, so the next sibling folder is
      // matched against the same segment.
      if (current_level_ < folder_pattern_count_) folder_pattern_index_ = current_level_;
      levels_[current_level_]->Advance();
      continue;
    }
    const platform::DirEntry& item = data->Current();
    const std::string path = data->Folder() + item.name;

    if (current_level_ < folder_pattern_count_) {
      if (item.IsDirectory() && MatchPattern(folder_patterns_[folder_pattern_index_], item.name)) {
        // Files at a pattern level are never returned, only matching folders are entered.
        if (Enter(path + '/')) {
          ++folder_pattern_index_;
        } else {
          // Advancing before the report means a handler that returns does not meet this folder
          // again, and one that throws leaves the walk already past it.
          data->Advance();
          ReportTooDeep(path + '/');
        }
      } else {
        data->Advance();
      }
      continue;
    }

    if (item.IsDirectory()) {
      if (!recurse_) {
        data->Advance();
        continue;
      }
      const std::string folder = path + '/';
      // The level that found the folder moves past it only when the walk comes back up.
      if (Enter(folder)) return folder;
      data->Advance();
      ReportTooDeep(folder);
      continue;
    }

    // A name without an extension is matched with a '.' appended, so "*.*" and "*." take it.
    const bool matches = match_all_ || (item.name.find('.') == std::string::npos
                                            ? MatchPattern(name_pattern_, item.name + '.')
                                            : MatchPattern(name_pattern_, item.name));
    if (!matches) {
      data->Advance();
      continue;
    }
    if (item.IsRegular() || item.IsSymlink()) {
      size = item.size;
      data->Advance();
      return path;
    }
    // Matching entries that are neither regular files nor links are never returned; they only
    // reach OnSkipped, when it is set.
    data->Advance();
    if (OnSkipped) OnSkipped(path);
  }
}

}  // namespace selvane
