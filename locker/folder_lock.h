// One operation per item at a time, across every Selvane process. An operation locks, with
// flock, the folder its item and archive live in (exclusively), the item itself when it is a
// folder (exclusively, so that no operation runs inside a tree being locked), and each folder
// above that the user owns (shared, so that a lock of an enclosing tree waits for the work
// inside it). The kernel drops the locks when the process ends, however it ends, so a crash
// never leaves a stale lock behind.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace selvane::locker {

// Another operation holds the item or its folder.
class EOperationRunning : public Exception {
 public:
  using Exception::Exception;
};

class FolderLock {
 public:
  // Locks `folder`, and `tree` too when it is not empty. Waits up to `patience` for another
  // operation to finish, then raises EOperationRunning; raises Exception when a folder
  // cannot be opened.
  FolderLock(const std::string& folder, const std::string& tree,
             std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // The locked folder, open: what the operation works relative to.
  int FolderFd() const { return folder_fd_; }

 private:
  void Take(int fd, int how, std::chrono::steady_clock::time_point deadline);

  int folder_fd_ = -1;
  std::vector<int> held_;
};

}  // namespace selvane::locker
