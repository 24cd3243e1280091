// The directory walk that gathers files for the archive writer: one call at a time it returns
// the files of a folder that match a name pattern and, when recursing, every sub-folder
// followed at once by its own contents (depth first). A start path may hold wildcards in its
// folder components ("/data/a*/b/"): the walk then enters the matching sub-folders without
// returning them and gathers from the folders they lead to. A walk of a whole tree takes its
// start folder and every name below it literally instead: nothing in it is a pattern.
//
// Symbolic links are never followed: a link, whatever it points to, is returned like a file
// (its size is the length of its text, as lstat gives it) and never entered. FIFOs, sockets and
// devices are never returned; those whose names match are reported through OnSkipped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dir_listing.h"

namespace selvane {

// One open folder of a walk: its listing, read whole when the folder is entered, and the item
// at which the walk stands in it.
class TSearchData {
 public:
  // Lists the folder (a path ending in '/', or "" for the current directory) and stands on its
  // first item. A folder that cannot be listed is exhausted at once. no_follow refuses a folder
  // that has become a symbolic link since its parent was listed.
  TSearchData(std::string folder, std::string pattern, bool no_follow);

  const std::string& Folder() const { return folder_; }
  const std::string& Pattern() const { return pattern_; }
  bool Exhausted() const { return index_ >= listing_.size(); }
  const platform::DirEntry& Current() const { return listing_[index_]; }
  void Advance() {
    if (index_ < listing_.size()) ++index_;
  }

 private:
  std::string folder_;
  std::string pattern_;
  std::vector<platform::DirEntry> listing_;
  size_t index_ = 0;
};

class TDirSearch {
 public:
  // The start folder, and the folder of every level, count as the start folder and 20 folders
  // nested below it.
  static constexpr int kMaxLevels = 21;

  // start_folder gets a trailing '/' when it lacks one; an empty one is the current directory
  // and the paths returned are then relative to it.
  TDirSearch(const std::string& start_folder, bool recurse, const std::string& name_pattern);
  // Every file, link and folder below start_folder (recursing), with no character of the start
  // folder or of any name below it taken as a wildcard. The start folder is not entered when
  // it has become a symbolic link since the caller saw a folder there.
  struct WholeTree {};
  TDirSearch(const std::string& start_folder, WholeTree);
  ~TDirSearch();
  TDirSearch(const TDirSearch&) = delete;
  TDirSearch& operator=(const TDirSearch&) = delete;

  // The next item as a full path, or "" once the walk is over (and on every call after). A file
  // or link comes as folder + name with its size; a folder as folder + name + '/' with size 0.
  //
  // A folder that would need a 22nd level is neither entered nor returned, and none of its
  // contents are: the walk reports it through OnTooDeep (its path, ending in '/') and goes on.
  // Without an OnTooDeep handler NextMatch throws Exception("Folder nesting too deep: PATH")
  // instead, so that a caller can never lose files without learning of it; the walk stands
  // past that folder, so a caller that catches the exception may go on calling.
  std::string NextMatch(uint64_t& size);

  std::function<void(const std::string& folder)> OnTooDeep;
  // A FIFO, socket or device (or an item whose type cannot be read) that matches the name
  // pattern and is not returned.
  std::function<void(const std::string& path)> OnSkipped;

 private:
  // Opens a level below the current one on the folder at `path`; false (after reporting) when
  // the table is full.
  bool Enter(const std::string& path);
  void ReportTooDeep(const std::string& path);

  std::array<std::unique_ptr<TSearchData>, kMaxLevels> levels_;
  int current_level_ = 0;
  std::string name_pattern_;
  bool recurse_ = false;
  bool match_all_ = false;
  std::vector<std::string> folder_patterns_;
  int folder_pattern_count_ = 0;
  int folder_pattern_index_ = 0;
};

}  // namespace selvane
