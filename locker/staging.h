// Where an unlock builds its item before the item's name exists, and what a killed run leaves.
//
// An unlock extracts into a staging folder beside the archive (the same file system, so the
// finished item moves into place with one rename), named ".selvane-unlocking-" and six random
// characters: a hidden name no user item takes by accident and that says what it is. The run
// holds an flock on it while it lives; the writer holds one on its temporary archives
// (".selvane-" and six characters) too. A later operation in the same folder removes those
// that nobody holds any more, and nothing else ever removes them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace selvane::locker {

constexpr std::string_view kStagingPrefix = ".selvane-unlocking-";

// Removes leftovers of killed runs from the open folder. Call it only while holding the
// folder's FolderLock, so that no live operation's files are in question.
void RemoveLeftovers(int folder_fd);

// Removes `name` in the open folder `parent_fd` with everything under it, never following a
// link. Best effort: what cannot be removed stays.
void RemoveTree(int parent_fd, const std::string& name);

class StagingFolder {
 public:
  // Creates the folder (mode 0700) in `parent_fd`; raises Exception when it cannot.
  explicit StagingFolder(int parent_fd);
  // Removes the folder and whatever is still in it.
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::string& Name() const { return name_; }
  int Fd() const { return fd_; }
  // Whether the name still leads to the folder this object made.
  bool StillOurs() const;

 private:
  int parent_fd_;
  int fd_ = -1;
  std::string name_;
};

// Moves `name` from the open folder `from_fd` to `to_fd`, where it must not exist yet: one
// rename that never replaces anything (RENAME_NOREPLACE). A folder without write permission
// for its owner is opened up for the move and closed again. False with errno set when the
// rename fails.
bool PlaceNew(int from_fd, int to_fd, const std::string& name);

// Merges the tree `name` of `from_fd` into the tree of the same name in `to_fd`: what is new
// moves by rename; a file that exists is replaced, by the rename of the new one over it, only
// when `replace(path)` says so (`path` is `shown` plus the name inside the tree). Returns
// false when anything stayed behind (a declined replacement, a file where the other side has
// a folder, a failed rename).
bool MergeInto(int from_fd, int to_fd, const std::string& name, const std::string& shown,
               const std::function<bool(const std::string& path)>& replace);

}  // namespace selvane::locker
