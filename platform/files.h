// The file-system services the engine and the program need, over POSIX. Paths are UTF-8 byte
// strings with '/' as separator. Nothing here follows a final symbolic link unless it says so:
// the engine must see links as links, never as what they point to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace selvane::platform {

// DOS attribute bits kept in the low byte of a ZIP entry's external attributes.
constexpr uint32_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrVolume = 0x08,
                   kAttrDirectory = 0x10, kAttrArchive = 0x20;

// External attributes for a file as a Unix-host ZIP entry: st_mode in the high 16 bits; low
// byte: 0x10 folder, 0x20 always, 0x01 when the owner may not write, 0x02 name starting '.'.
// `name` may be a whole path; only its last component counts.
uint32_t ExternalAttributes(uint32_t st_mode, const std::string& name);
std::optional<uint32_t> FileGetAttr(const std::string& path);  // lstat; nullopt if missing

bool FileExists(const std::string& path);       // exists (lstat) and is not a directory
bool DirectoryExists(const std::string& path);  // a directory (lstat: a link to one is not)
bool PathExists(const std::string& path);       // anything at all (lstat)
bool IsSymlink(const std::string& path);

std::optional<uint32_t> FileGetDosDate(const std::string& path);  // last-write, local (lstat)
std::optional<uint32_t> FileGetDosDate(int fd);

bool DeleteFile(const std::string& path);  // unlink; never a folder
// rename(2): an existing file of the target name is replaced; false across file systems.
bool RenameFile(const std::string& from, const std::string& to);
// mkdir -p; true when the path is a folder afterwards.
bool ForceDirectories(const std::string& path);
bool RemoveDir(const std::string& path);  // empty folder only
std::string GetCurrentDir();
std::string TempFolder();  // $TMPDIR when it names a folder, else /tmp
// Creates a new empty file with a unique name "<folder>/<prefix>XXXXXX" (O_EXCL, mode 0600,
// open for reading and writing, close-on-exec), sets `path` to its name and returns the
// descriptor; -1 with errno set on failure. An empty folder means the current directory. The
// file is meant to be used through this descriptor: the name can be changed under it by anyone
// who may write to the folder, the descriptor cannot.
int CreateTempFile(const std::string& folder, const std::string& prefix, std::string& path);
// True while `path` (not followed) still names the file open as `fd`.
bool NamesDescriptor(const std::string& path, int fd);
// fsync of a folder, so that a rename in it is durable. File systems that cannot sync a folder
// count as success; false (errno set) when the folder cannot be opened or the sync fails.
bool CommitFolder(const std::string& folder);
// The permissions a file created with mode 0666 gets under the process's umask.
mode_t NewFileMode();

std::optional<std::string> ReadLink(const std::string& path);
bool CreateSymlink(const std::string& target, const std::string& link_path);

// Path text only; these never touch the file system.
// "" or the part before the last '/', "/" for "/x".
std::string ExtractFileDir(const std::string& path);
std::string ExtractFileName(const std::string& path);  // after the last '/'
// ".ext" of the last component or "". Leading dots start no extension: ".bashrc" has none,
// ".config.tar" has ".tar".
std::string ExtractFileExt(const std::string& path);
// Replaces the extension found by ExtractFileExt with `ext` (which carries its own dot, or is
// "" to drop it); appends when there is none.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// Appends '/' unless the path already ends in one. "" stays "" (the current directory), so
// that joining a name to it never yields a path at the root.
std::string IncludeTrailingSlash(const std::string& path);
std::string ExcludeTrailingSlash(const std::string& path);  // but keeps "/"

std::optional<uint64_t> FreeSpace(const std::string& path);  // statvfs, bytes available

}  // namespace selvane::platform
