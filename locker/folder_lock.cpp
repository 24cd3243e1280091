#include "locker/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/exception.h"

namespace selvane::locker {
namespace {

constexpr const char* kBusyText =
    "Another Selvane operation is working on this item or the folder that holds it. Try again "
    "when it has finished.";

int OpenFolder(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw Exception(
        Format("Cannot open the folder \"%s\": %s", path.c_str(), std::strerror(errno)));
  }
  return fd;
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, const std::string& tree,
                       std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  try {
    folder_fd_ = OpenFolder(folder);
    held_.push_back(folder_fd_);
    Take(folder_fd_, LOCK_EX, deadline);
    if (!tree.empty()) {
      const int tree_fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (tree_fd >= 0) {
        held_.push_back(tree_fd);
        Take(tree_fd, LOCK_EX, deadline);
      }
    }
    // The folders above, while they are the user's own: a lock of one of them would archive
    // this folder's files. Folders of other users (/, /home) are left alone, so that nobody
    // else can hold the user's operations up by locking them.
    struct stat child;
    if (::fstat(folder_fd_, &child) != 0) return;
    int current = folder_fd_;
    for (;;) {
      const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) break;
      struct stat st;
      if (::fstat(parent, &st) != 0 || (st.st_dev == child.st_dev && st.st_ino == child.st_ino) ||
          st.st_uid != ::geteuid()) {
        ::close(parent);
        break;
      }
      held_.push_back(parent);
      Take(parent, LOCK_SH, deadline);
      child = st;
      current = parent;
    }
  } catch (...) {
    for (int fd : held_) ::close(fd);
    throw;
  }
}

FolderLock::~FolderLock() {
  for (int fd : held_) ::close(fd);
}

void FolderLock::Take(int fd, int how, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, how | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // File systems without flock cannot exclude; the operation goes on as it always could.
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) throw EOperationRunning(kBusyText);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace selvane::locker
