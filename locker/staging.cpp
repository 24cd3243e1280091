/*
 * Creates, finds and removes the hidden staging folders and temporary archives that runs leave
 * beside an archive, and moves finished items out of staging into place. Each staging folder gets
 * a random name after kStagingPrefix and holds an exclusive flock on its own descriptor while the
 * object lives. RemoveLeftovers removes only names that have the right prefix and random part,
 * belong to this user, are of the right kind, and can be flocked without waiting. RemoveTree
 * deletes depth first through directory descriptors without following links. PlaceNew and
 * MergeInto move entries between two open folders by rename.
 */
#include "locker/staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/exception.h"
#include "platform/random.h"
#include "zip/zipper.h"

namespace selvane::locker {
namespace {

// Count of random characters after either prefix. The name generator and IsRandomPart both use it,
// so a name of any other length is never taken for a leftover.
constexpr size_t kRandomPart = 6;

std::vector<std::string> Names(int folder_fd) {
  // A folder that cannot be listed yields no names, so callers walk nothing rather than fail.
  return platform::NamesIn(folder_fd).value_or(std::vector<std::string>());
}

// Exactly kRandomPart letters or digits: "a1B2c3" passes, while "a1B2c" and "a1B2c-" do not. This
// is the same set StagingFolder draws its names from.
bool IsRandomPart(std::string_view text) {
  if (text.size() != kRandomPart) return false;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// A leftover is ours, unheld, and of the kind its name says.
bool IsUnheldLeftover(int folder_fd, const std::string& name, bool folder) {
  // O_NOFOLLOW refuses a link in place of the leftover, O_NONBLOCK keeps the open from blocking,
  // and O_DIRECTORY makes a folder name that is really a file fail at once.
  const int fd =
      ::openat(folder_fd, name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  struct stat st;
  const bool right_kind = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                          (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  // A non-blocking exclusive lock succeeds only when no live run holds one on the same file. The
  // lock is dropped again at close, so the removal that follows runs with no lock held.
  const bool unheld = right_kind && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return unheld;
}

}  // namespace

void RemoveTree(int parent_fd, const std::string& name) {
  struct stat st;
  // The link itself is examined, so a link is unlinked and never followed. A name that is already
  // gone ends the call quietly.
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(parent_fd, name.c_str(), 0);
    return;
  }
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Extracted folders may carry modes without write permission.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  // Children go first, so the folder is empty when its own removal comes. A child that stays makes
  // that removal fail and leaves the folder in place.
  for (const std::string& child : Names(fd)) RemoveTree(fd, child);
  ::close(fd);
  ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
}

// Each name is judged on its own: a staging folder is removed as a tree, a temporary archive as a
// single file, and anything else in the folder is left alone.
void RemoveLeftovers(int folder_fd) {
  const std::string_view temp_prefix = TZipper::kTempPrefix;
  for (const std::string& name : Names(folder_fd)) {
    const std::string_view view = name;
    if (view.starts_with(kStagingPrefix) && IsRandomPart(view.substr(kStagingPrefix.size())) &&
        IsUnheldLeftover(folder_fd, name, true)) {
      RemoveTree(folder_fd, name);
    } else if (view.starts_with(temp_prefix) && IsRandomPart(view.substr(temp_prefix.size())) &&
               IsUnheldLeftover(folder_fd, name, false)) {
      ::unlinkat(folder_fd, name.c_str(), 0);
    }
  }
}

StagingFolder::StagingFolder(int parent_fd) : parent_fd_(parent_fd) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Up to 100 names are tried. Only a name already taken (EEXIST) moves on to the next attempt;
  // any other mkdirat failure throws at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[kRandomPart];
    platform::RandomBytes(random);
    std::string name(kStagingPrefix);
    // Each random byte picks one of the 62 letters and digits by its remainder, which is the set
    // IsRandomPart accepts.
    for (uint8_t byte : random) name += kAlphabet[byte % (sizeof kAlphabet - 1)];
    if (::mkdirat(parent_fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      throw Exception(Format("Cannot create a folder to unlock into: %s", std::strerror(errno)));
    }
    fd_ = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      // errno is saved before unlinkat can overwrite it, so the message names the open's failure.
      const int error = errno;
      ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
      throw Exception(Format("Cannot open the folder to unlock into: %s", std::strerror(error)));
    }
    // Held while the unlock lives, so that no other run takes it for a leftover.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    // name_ is set only on success, after fd_, and the destructor relies on both.
    name_ = std::move(name);
    return;
  }
  throw Exception("Cannot create a folder to unlock into.");
}

StagingFolder::~StagingFolder() {
  // The tree is removed only when the name still leads to the folder opened here, so anything
  // later put under the same name is left alone.
  if (StillOurs()) RemoveTree(parent_fd_, name_);
  ::close(fd_);
}

bool StagingFolder::StillOurs() const {
  struct stat named, opened;
  // Same device and inode means the same folder. A name that is gone makes fstatat fail, and a
  // link is examined as itself, so either case answers false.
  return ::fstatat(parent_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd_, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

bool PlaceNew(int from_fd, int to_fd, const std::string& name) {
  struct stat st;
  // A missing source returns false with errno set by fstatat.
  if (::fstatat(from_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Moving a folder to another parent rewrites its "..", which needs write permission on it.
  const bool opened_up = S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0 &&
                         ::fchmodat(from_fd, name.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) == 0;
  // RENAME_NOREPLACE makes the rename fail with EEXIST rather than replace something that appeared
  // at the target since the caller looked.
  const bool moved = ::renameat2(from_fd, name.c_str(), to_fd, name.c_str(), RENAME_NOREPLACE) == 0;
  const int error = errno;
  // The mode is restored on whichever side the folder now sits, and the rename's errno is kept
  // across the restore for the caller.
  if (opened_up) ::fchmodat(moved ? to_fd : from_fd, name.c_str(), st.st_mode & 07777, 0);
  errno = error;
  return moved;
}

bool MergeInto(int from_fd, int to_fd, const std::string& name, const std::string& shown,
               const std::function<bool(const std::string& path)>& replace) {
  struct stat source, target;
  if (::fstatat(from_fd, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A missing target (ENOENT) takes the whole source by one PlaceNew. Any other stat error leaves
  // the source where it is and returns false.
  if (::fstatat(to_fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT && PlaceNew(from_fd, to_fd, name);
  }
  // With shown "docs" and name "a.txt" the path passed to replace is "docs/a.txt". At the top,
  // where shown is empty, it is just the name.
  const std::string path = shown.empty() ? name : shown + '/' + name;
  if (S_ISDIR(source.st_mode) && S_ISDIR(target.st_mode)) {
    const int inner_from =
        ::openat(from_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int inner_to =
        ::openat(to_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // all starts false when either side fails to open, and then no child is tried.
    bool all = inner_from >= 0 && inner_to >= 0;
    if (all) {
      for (const std::string& child : Names(inner_from)) {
        // MergeInto is called before the &&, so a child that stays behind does not stop the
        // remaining children from being merged.
        all = MergeInto(inner_from, inner_to, child, path, replace) && all;
      }
    }
    if (inner_from >= 0) ::close(inner_from);
    if (inner_to >= 0) ::close(inner_to);
    return all;
  }
  // A file where the other side has a folder (or the reverse) cannot be merged: both stay.
  if (S_ISDIR(source.st_mode) || S_ISDIR(target.st_mode)) return false;
  // The old file goes only by the rename of the verified new one over it.
  return replace(path) && ::renameat(from_fd, name.c_str(), to_fd, name.c_str()) == 0;
}

}  // namespace selvane::locker
