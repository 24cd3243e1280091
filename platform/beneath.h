// Reaching files below a folder without ever leaving it. The folder is opened once; every
// target below it is then reached from that descriptor, one name at a time, with links never
// followed, and the final item is made, stated, removed, dated and given its mode through
// descriptors of its own folder. The kernel holds the line: no order of entries, no state
// remembered between them and no change made to the folder meanwhile can turn a name below it
// into a place outside it, because no path text is ever resolved again.
//
// Where the kernel has openat2, a folder that already exists is reached in one call with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; the walk of one openat(O_NOFOLLOW | O_DIRECTORY) per
// name is the fallback, and the only way missing folders are made.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::platform {

// An open descriptor, closed when it goes; -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

class Beneath {
 public:
  // Holds no folder: every lookup fails.
  Beneath() = default;
  // Opens the folder at path ("" is the current folder). The path itself may pass through
  // links: choosing it was the caller's decision. Holds no folder when it cannot be opened.
  static Beneath Open(const std::string& path);

  bool Valid() const { return root_.Valid(); }
  int Fd() const { return root_.Get(); }

  // The folder at the '/'-separated relative path ("" is the root itself; empty and "."
  // names are passed over). With create, missing folders are made (mode 0777 less the umask).
  // An invalid descriptor, with errno set, when a name is "..", is a link or is no folder.
  UniqueFd OpenFolder(std::string_view relative, bool create) const;
  // The same folder opened so that its mode can be changed (a path descriptor cannot be);
  // never the root itself, which is not this folder's to change.
  UniqueFd OpenFolderToChange(std::string_view relative) const;

 private:
  // The folder of the first `count` names.
  UniqueFd Reach(const std::vector<std::string>& names, size_t count, bool create) const;

  UniqueFd root_;
};

// A folder named by a path the host gave (it may pass through links: the host's choice),
// made with its missing parents when create is set.
UniqueFd OpenFolderByPath(const std::string& path, bool create);

// The item `name` in the folder `dir`, itself when it is a link; nullopt when there is none.
std::optional<struct stat> StatAt(int dir, const std::string& name);
// A new regular file `name` in `dir`, opened for writing; fails when anything of that name
// exists, a dangling link included, so that nothing is ever written through a link.
UniqueFd CreateFileAt(int dir, const std::string& name);
// A new private file (mode 0600) in `dir`, opened for writing, under a fresh name made of
// `prefix` and a random part, which `name` receives. Like CreateFileAt it never opens anything
// that exists; a taken name (however unlikely) is answered with another random part.
UniqueFd CreateTempFileAt(int dir, const std::string& prefix, std::string& name);
// A new symbolic link holding text in `dir` under a fresh name made like CreateTempFileAt's;
// false for an empty text.
bool MakeTempLinkAt(int dir, const std::string& prefix, const std::string& text, std::string& name);
// Renames `from` over `to` in `dir` in one step: whatever `to` named (a file, a link, not a
// folder) is replaced, never followed.
bool ReplaceAt(int dir, const std::string& from, const std::string& to);
// Renames `from` in `from_dir` to `to` in `to_dir` in one step. With replace, whatever `to`
// named (a file, a link, not a folder) is replaced, never followed; without it the rename
// fails when anything of that name exists. Fails across file systems (EXDEV).
bool MoveAt(int from_dir, const std::string& from, int to_dir, const std::string& to, bool replace);
// True while `name` in `dir` (not followed) is the file open as `fd`.
bool NamesDescriptorAt(int dir, const std::string& name, int fd);
// Removes the non-folder item `name` from `dir` (a link, not what it points to).
bool RemoveAt(int dir, const std::string& name);
// Makes `name` in `dir` a symbolic link holding text; false for an empty text.
bool MakeLinkAt(int dir, const std::string& name, const std::string& text);

// Sets the last-write time of an open file to a DOS date and time; false for a value that is
// no real date.
bool SetDosDate(int fd, uint32_t dos_date_time);
// Sets the last-write time of an open file to seconds since the epoch. The local time zone
// is not consulted, so threads may call it while another converts dates.
bool SetLastWriteTime(int fd, int64_t seconds);
// The permission bits an extracted item gets from an entry's external attributes, given its
// present mode; nullopt when they stay as they are. A Unix-host value with a mode gives
// mode & 0777 (never set-uid, set-gid or sticky); otherwise a DOS read-only bit takes the write
// bits off a file (a folder stays writable: the bit never meant "no new files" there).
std::optional<mode_t> ModeFromAttributes(mode_t present, uint32_t external_attributes,
                                         bool unix_host);
// Applies ModeFromAttributes to an open file or folder; true when nothing needed doing.
bool SetAttributes(int fd, uint32_t external_attributes, bool unix_host);

}  // namespace selvane::platform
