#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"

namespace selvane::platform {
namespace {

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  const std::string name = ExtractFileName(path);
  if (name.empty()) {
    errno = EINVAL;
    return false;
  }
  const std::string folder = ExtractFileDir(path);
  const std::string prefix = folder.empty() ? std::string() : IncludeTrailingSlash(folder);
  // mkostemp opens with O_EXCL, so a link planted under a guessed name is never followed.
  std::string temp = prefix + "." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;

  bool ok = WriteAll(fd, content) && ::fsync(fd) == 0 && ::fchmod(fd, mode & 07777) == 0;
  int saved_errno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved_errno;
    return false;
  }
  // The new content is in place; a folder that cannot be synced only loses durability of the
  // rename, and reporting a failure now would make callers think the old content is still there.
  CommitFolder(folder);
  return true;
}

}  // namespace selvane::platform
