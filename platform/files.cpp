/*
 * Wraps POSIX calls as the file and path services of the engine: existence and attribute queries,
 * creating, deleting and renaming, temporary files, folder syncs and link reading, plus path-text
 * helpers. Most queries go through LinkStat, which is lstat giving nullopt for an empty path or
 * any failure, so a final symbolic link is reported as itself. ExtractFileExt and ChangeFileExt
 * share ExtensionDot.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/dos_time.h"

namespace selvane::platform {
namespace {

// An empty path is refused before the system call. nullopt stands for every failure, not only a
// missing path.
std::optional<struct stat> LinkStat(const std::string& path) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// stat, unlike LinkStat, follows links, so a link to a folder counts as a folder.
bool IsFolderFollowingLinks(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Index of the extension's dot in path, or npos.
size_t ExtensionDot(const std::string& path) {
  // Examples: ".config.tar" has its first non-dot at 1 and its last dot at 7, so 7 is returned.
  // ".bashrc" has its only dot at 0, before the first non-dot, so the result is npos. In
  // "x.d/file" the dot lies before the name and is ignored.
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start) return std::string::npos;
  const size_t first_other = path.find_first_not_of('.', name_start);
  // A name made only of dots, such as "..", has no extension.
  if (first_other == std::string::npos || dot < first_other) return std::string::npos;
  return dot;
}

}  // namespace

uint32_t ExternalAttributes(uint32_t st_mode, const std::string& name) {
  // Example: a regular file with mode 0100644 named ".x" gives 0x81A4 << 16 | 0x20 | 0x02 =
  // 0x81A40022. The owner write bit 0200 is set, so there is no read-only bit.
  uint32_t attributes = ((st_mode & 0xFFFFu) << 16) | kAttrArchive;
  if (S_ISDIR(st_mode)) attributes |= kAttrDirectory;
  if ((st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  // Trailing slashes are stripped first, so "dir/.git/" is still seen as a name starting with '.'.
  const std::string base = ExtractFileName(ExcludeTrailingSlash(name));
  if (!base.empty() && base[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

std::optional<uint32_t> FileGetAttr(const std::string& path) {
  const auto st = LinkStat(path);
  if (!st) return std::nullopt;
  return ExternalAttributes(st->st_mode, path);
}

bool FileExists(const std::string& path) {
  const auto st = LinkStat(path);
  // A symbolic link, even one to a folder, counts as a file here.
  return st && !S_ISDIR(st->st_mode);
}

bool DirectoryExists(const std::string& path) {
  const auto st = LinkStat(path);
  return st && S_ISDIR(st->st_mode);
}

bool PathExists(const std::string& path) {
  return LinkStat(path).has_value();
}

bool IsSymlink(const std::string& path) {
  const auto st = LinkStat(path);
  return st && S_ISLNK(st->st_mode);
}

std::optional<uint32_t> FileGetDosDate(const std::string& path) {
  const auto st = LinkStat(path);
  if (!st) return std::nullopt;
  // Only the whole seconds of the modification time are used, and UnixToDosDateTime then rounds
  // odd seconds down.
  return UnixToDosDateTime(st->st_mtim.tv_sec);
}

std::optional<uint32_t> FileGetDosDate(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return UnixToDosDateTime(st.st_mtim.tv_sec);
}

bool DeleteFile(const std::string& path) {
  const auto st = LinkStat(path);
  // The check uses lstat, so a link is removed itself and a folder is refused before unlink is
  // called.
  if (!st || S_ISDIR(st->st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  const std::string target = ExcludeTrailingSlash(path);
  // Usually only the last folder is missing: one mkdir makes it. Otherwise the parents are
  // made first, from the nearest existing one down.
  if (::mkdir(target.c_str(), 0777) == 0) return true;
  // ENOENT means a parent is missing. The parents are made by recursion, then the target is tried
  // again. A slash at index 0 stops the recursion at the root.
  if (errno == ENOENT) {
    const size_t slash = target.find_last_of('/');
    // Example: for "/a/b/c" with only "/a" present, the call recurses on "/a/b", makes it, then
    // makes "/a/b/c".
    if (slash != std::string::npos && slash != 0 && ForceDirectories(target.substr(0, slash))) {
      ::mkdir(target.c_str(), 0777);
    }
  }
  // Errors along the way (EEXIST, or EACCES on a parent that exists) do not matter: only
  // whether the whole path is a folder at the end does.
  return IsFolderFollowingLinks(target);
}

bool RemoveDir(const std::string& path) {
  return !path.empty() && ::rmdir(path.c_str()) == 0;
}

std::string GetCurrentDir() {
  // With a null buffer and size 0, getcwd allocates a buffer of the needed size, which is freed
  // after copying. Failure gives "".
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::string();
  std::string result(cwd);
  std::free(cwd);
  return result;
}

std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  // stat follows links, so TMPDIR may name a link to a folder. Trailing slashes are dropped.
  if (tmpdir != nullptr && IsFolderFollowingLinks(tmpdir)) return ExcludeTrailingSlash(tmpdir);
  return "/tmp";
}

int CreateTempFile(const std::string& folder, const std::string& prefix, std::string& path) {
  path.clear();
  // A prefix holding '/' is refused with EINVAL, and no file is made.
  if (prefix.find('/') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  // mkostemp replaces the six X characters in place, so pattern is a writable copy that then
  // becomes path. IncludeTrailingSlash keeps an empty folder empty, so the file lands in the
  // current directory.
  std::string pattern = IncludeTrailingSlash(folder) + prefix + "XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // Held while the file is open, so that a later run can tell a killed run's leftover (which
  // nobody holds) from a temporary file still being written.
  ::flock(fd, LOCK_EX | LOCK_NB);
  path = std::move(pattern);
  return fd;
}

bool NamesDescriptor(const std::string& path, int fd) {
  struct stat open_file;
  const auto named = LinkStat(path);
  // The same device and inode means the same file. A path that no longer exists, or that names
  // another file, gives false.
  return named && ::fstat(fd, &open_file) == 0 && named->st_dev == open_file.st_dev &&
         named->st_ino == open_file.st_ino;
}

bool CommitFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result = ::fsync(fd);
  // File systems that cannot sync a folder have nothing to make durable there.
  if (result != 0 && (errno == EINVAL || errno == EROFS)) result = 0;
  // errno is saved before close, which can change it, so the caller sees the error from fsync.
  const int error = errno;
  ::close(fd);
  errno = error;
  return result == 0;
}

mode_t NewFileMode() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once. Example:
  // mask 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::optional<std::string> ReadLink(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::vector<char> buffer(256);
  for (;;) {
    // readlink neither ends the text with NUL nor reports that it cut it short. A result that
    // fills the buffer may be truncated, so the buffer doubles (256, 512, and so on) until one
    // read comes back shorter.
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

bool CreateSymlink(const std::string& target, const std::string& link_path) {
  return !target.empty() && !link_path.empty() && ::symlink(target.c_str(), link_path.c_str()) == 0;
}

std::string ExtractFileDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // The root keeps its slash: "/x" gives "/", not "".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
  const size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const size_t dot = ExtensionDot(path);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + ext;
}

std::string IncludeTrailingSlash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

std::string ExcludeTrailingSlash(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

std::optional<uint64_t> FreeSpace(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(path.empty() ? "." : path.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

}  // namespace selvane::platform
