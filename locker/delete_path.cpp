#include "locker/delete_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/files.h"
#include "zip/crc32.h"

namespace selvane::locker {
namespace {

constexpr const char* kNotHeld =
    "the archive does not hold it (unreadable, special, or new since the lock began)";
constexpr const char* kChanged = "it changed while the lock ran";
constexpr const char* kMountPoint = "it is a mount point; nothing on it was locked";

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The shortcut before the proof. The change time moves with every write, even one that puts the
// modification time back; it also moves when another name of the same file is unlinked,
// which `sibling_unlinked` forgives (the content proof still decides).
bool LooksUnchanged(const struct stat& written, const struct stat& now, bool sibling_unlinked) {
  return written.st_dev == now.st_dev && written.st_ino == now.st_ino &&
         written.st_size == now.st_size && (written.st_mode & S_IFMT) == (now.st_mode & S_IFMT) &&
         SameTime(written.st_mtim, now.st_mtim) &&
         (sibling_unlinked || SameTime(written.st_ctim, now.st_ctim));
}

// The CRC-32 of a link's text as it is now; nullopt when it is not `now.st_size` long.
std::optional<uint32_t> LinkCrcNow(int parent_fd, const std::string& name, const struct stat& now) {
  std::string text(static_cast<size_t>(now.st_size) + 1, '\0');
  const ssize_t got = ::readlinkat(parent_fd, name.c_str(), text.data(), text.size());
  if (got != now.st_size) return std::nullopt;
  return ~Crc32Buffer(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<size_t>(got));
}

// The CRC-32 of the whole of an open file, which must hold `size` bytes; nullopt when it
// cannot be read whole. A read that comes short of what it asked for met the file's end: once
// it brings the total to `size`, no read more is made to see that end, since bytes added after
// it are no different from bytes added after a last empty read, before the unlink.
std::optional<uint32_t> FileCrcNow(int fd, off_t size) {
  static thread_local std::vector<uint8_t> buffer(1 << 20);
  uint32_t crc = 0xFFFFFFFFu;
  off_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    crc = Crc32Buffer(crc, buffer.data(), static_cast<size_t>(got));
    total += got;
    if (total > size) return std::nullopt;
    if (total == size && static_cast<size_t>(got) < buffer.size()) break;
  }
  if (total != size) return std::nullopt;
  return ~crc;
}

// A descriptor that closes itself.
struct OpenFd {
  int fd = -1;
  explicit OpenFd(int value) : fd(value) {}
  ~OpenFd() {
    if (fd >= 0) ::close(fd);
  }
  OpenFd(const OpenFd&) = delete;
  OpenFd& operator=(const OpenFd&) = delete;
};

constexpr int kFileOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Past a few threads, the folders' own locks in the kernel bound the gain.
constexpr int kMaxThreads = 16;
// How often the calling thread, when it has no folder to empty, lets `keep_going` run.
constexpr std::chrono::milliseconds kPollSlice{10};
// How many items a thread begins before it adds them to the count the progress reads.
constexpr uint64_t kBegunBatch = 64;

// A folder being emptied. Its descriptor stays open until everything in it is dealt with: the
// items in it are unlinked through it, and it is then removed through its parent's.
struct Folder {
  Folder* parent = nullptr;  // null for the folder that holds the item itself
  int fd = -1;
  std::string name;
  std::string path;
  mode_t mode = 0;
  bool opened_up = false;
  // Its own listing, and each folder in it that is not finished yet. Whichever thread takes it
  // to zero finishes the folder.
  std::atomic<int> pending{1};
  std::atomic<bool> all_gone{true};
  std::atomic<bool> deleted_any{false};
};

// What one thread keeps for itself.
struct Worker {
  bool calling = false;  // the thread that called DeleteLockedTree, the only one to ask keep_going
  size_t cursor = 0;     // its own place in the manifest
  uint64_t begun = 0;    // items begun not yet added to the shared count
};

enum class Outcome { kGone, kStays, kLater };

class Deleter {
 public:
  Deleter(const LockManifest& manifest, const std::function<bool(uint64_t)>& keep_going,
          DeletionReport& report, int threads)
      : manifest_(manifest),
        keep_going_(keep_going),
        report_(report),
        threads_(std::clamp(threads, 1, kMaxThreads)),
        pooled_(threads_ > 1),
        queue_limit_(static_cast<size_t>(2 * threads_)) {}

  ~Deleter() { Join(); }
  Deleter(const Deleter&) = delete;
  Deleter& operator=(const Deleter&) = delete;

  // Deletes `name` in the open folder `parent_fd`, `path` being its full path; true when it is
  // gone. Every thread has stopped when this returns.
  bool Run(int parent_fd, const std::string& name, const std::string& path) {
    top_.fd = parent_fd;
    // Only the item itself stands in it: it is finished when the item is.
    top_.pending.store(0, std::memory_order_relaxed);
    Worker self{true, 0};
    const Outcome outcome = DeleteItem(self, top_, name, path, DT_UNKNOWN);
    if (outcome == Outcome::kLater) WorkUntilDone(self);
    Join();
    report_.stopped = stop_.load(std::memory_order_relaxed);
    ReportNamesOutside();
    // Threads meet the items in no fixed order: the report is in one all the same.
    std::stable_sort(report_.kept.begin(), report_.kept.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    std::sort(report_.names_outside.begin(), report_.names_outside.end());
    if (outcome == Outcome::kLater) return top_.deleted_any.load(std::memory_order_relaxed);
    return outcome == Outcome::kGone;
  }

 private:
  // Whether the thread may begin one more item. The calling thread asks keep_going; the others
  // see its answer through stop_.
  bool Going(Worker& worker) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    if (worker.calling) Flush(worker);
    if (worker.calling && !KeepGoing()) return false;
    // Counted by each thread for itself, and added up now and then: one counter written by
    // every thread at every item would move between their caches all the time.
    if (++worker.begun == kBegunBatch) Flush(worker);
    return true;
  }

  // Asks keep_going, on the calling thread only; a no stops every thread before its next item.
  bool KeepGoing() {
    if (!keep_going_ || keep_going_(BegunSinceAsked())) return true;
    stop_.store(true, std::memory_order_relaxed);
    return false;
  }

  void Flush(Worker& worker) {
    if (worker.begun == 0) return;
    begun_.fetch_add(worker.begun, std::memory_order_relaxed);
    worker.begun = 0;
  }

  uint64_t BegunSinceAsked() {
    const uint64_t begun = begun_.load(std::memory_order_relaxed);
    const uint64_t since = begun - reported_;
    reported_ = begun;
    return since;
  }

  // Deletes `name` in the open folder `parent`; `path` is its full path, the manifest's key.
  // `type` is what the folder's listing says the item is (DT_UNKNOWN when it does not say).
  // Each item is looked at once, through the descriptor that is then used: a file or folder is
  // opened first and its identity read from that descriptor, so what is checked is what is
  // read or emptied. A folder's outcome comes later, when everything in it is dealt with.
  Outcome DeleteItem(Worker& worker, Folder& parent, const std::string& name,
                     const std::string& path, unsigned char type) {
    if (!Going(worker)) return Outcome::kStays;
    const int parent_fd = parent.fd;
    if (type == DT_REG) {
      const LockManifest::Vouched* vouched = manifest_.File(path, worker.cursor);
      if (vouched == nullptr) return Keep(path, kNotHeld);
      const OpenFd file(::openat(parent_fd, name.c_str(), kFileOpen));
      if (file.fd >= 0) {
        struct stat now;
        if (::fstat(file.fd, &now) != 0) return Outcome::kStays;
        if (OnOtherDevice(now)) return Keep(path, kMountPoint);
        return DeleteFile(parent_fd, name, path, *vouched, now, file.fd);
      }
      if (errno == ENOENT) return Outcome::kStays;
      // Something else by now (a link, a folder): looked at as it is.
    } else if (type == DT_DIR && manifest_.HoldsFolder(path, worker.cursor)) {
      // A folder the walk did not list (a mount point among them) is looked at before it is
      // opened: opening an automount point would mount it.
      const int fd = ::openat(parent_fd, name.c_str(), kFolderOpen);
      if (fd >= 0) return EnterFolder(worker, parent, name, path, fd);
      if (errno == ENOENT) return Outcome::kStays;
    }
    struct stat st;
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Outcome::kStays;
    if (OnOtherDevice(st)) return Keep(path, kMountPoint);
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::openat(parent_fd, name.c_str(), kFolderOpen);
      if (fd < 0) return Outcome::kStays;
      return EnterFolder(worker, parent, name, path, fd);
    }
    const LockManifest::Vouched* vouched = manifest_.File(path, worker.cursor);
    if (vouched == nullptr) return Keep(path, kNotHeld);
    if (!S_ISREG(st.st_mode)) return DeleteFile(parent_fd, name, path, *vouched, st, -1);
    const OpenFd file(::openat(parent_fd, name.c_str(), kFileOpen));
    if (file.fd < 0) return Keep(path, kChanged);
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0) return Outcome::kStays;
    return DeleteFile(parent_fd, name, path, *vouched, opened, file.fd);
  }

  Outcome Keep(const std::string& path, const char* why) {
    std::unique_lock<std::mutex> hold(kept_mutex_, std::defer_lock);
    if (pooled_) hold.lock();
    report_.kept.push_back({path, why});
    return Outcome::kStays;
  }

  // True when `st` (the item's own, not its folder's) lies on another file system than the
  // item the deletion started from, whose device the first item looked at sets, on the calling
  // thread before any other thread runs.
  bool OnOtherDevice(const struct stat& st) {
    if (!have_device_) {
      device_ = st.st_dev;
      have_device_ = true;
    }
    return st.st_dev != device_;
  }

  // Takes the folder open at `fd` (which it closes when done) to be emptied and removed as far
  // as the manifest allows: by another thread, when the queue has room for it, or here and now.
  Outcome EnterFolder(Worker& worker, Folder& parent, const std::string& name,
                      const std::string& path, int fd) {
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
      ::close(fd);
      return Outcome::kStays;
    }
    if (OnOtherDevice(opened)) {
      ::close(fd);
      return Keep(path, kMountPoint);
    }
    auto* folder = new Folder;
    folder->parent = &parent;
    folder->fd = fd;
    folder->name = name;
    folder->path = path;
    // A folder without write permission for its owner cannot lose its items; it is opened up
    // for the deletion and closed again if it has to stay.
    folder->mode = opened.st_mode & 07777;
    folder->opened_up =
        (folder->mode & S_IRWXU) != S_IRWXU && ::fchmod(fd, folder->mode | S_IRWXU) == 0;
    parent.pending.fetch_add(1, std::memory_order_relaxed);
    if (pooled_ && parent.parent == nullptr) StartWorkers();
    if (!Offer(folder)) EmptyFolder(worker, folder);
    return Outcome::kLater;
  }

  // Deletes what is in the folder, then lets go of its listing's share of it.
  void EmptyFolder(Worker& worker, Folder* folder) {
    std::optional<std::vector<platform::TypedName>> names;
    if (!stop_.load(std::memory_order_relaxed)) names = platform::TypedNamesIn(folder->fd);
    if (!names) {
      folder->all_gone.store(false, std::memory_order_relaxed);
    } else {
      std::string child = folder->path + '/';
      const size_t prefix = child.size();
      for (const platform::TypedName& item : *names) {
        child.resize(prefix);
        child += item.name;
        switch (DeleteItem(worker, *folder, item.name, child, item.type)) {
          case Outcome::kGone:
            folder->deleted_any.store(true, std::memory_order_relaxed);
            break;
          case Outcome::kStays:
            folder->all_gone.store(false, std::memory_order_relaxed);
            break;
          case Outcome::kLater:
            break;
        }
      }
    }
    Flush(worker);
    Release(worker, folder);
  }

  // One share of the folder is done; the last one removes it, when it was left empty and the
  // archive holds it, and tells its parent, which may then be finished in turn.
  void Release(Worker& worker, Folder* folder) {
    while (folder->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Folder* const parent = folder->parent;
      if (parent == nullptr) {
        const std::lock_guard<std::mutex> hold(queue_mutex_);
        done_ = true;
        queue_ready_.notify_all();
        return;
      }
      bool removed = false;
      if (folder->all_gone.load(std::memory_order_relaxed) &&
          (folder->deleted_any.load(std::memory_order_relaxed) ||
           manifest_.HoldsFolder(folder->path, worker.cursor))) {
        removed = ::unlinkat(parent->fd, folder->name.c_str(), AT_REMOVEDIR) == 0;
      }
      if (!removed && folder->opened_up) ::fchmod(folder->fd, folder->mode);
      ::close(folder->fd);
      delete folder;
      if (removed) {
        parent->deleted_any.store(true, std::memory_order_relaxed);
      } else {
        parent->all_gone.store(false, std::memory_order_relaxed);
      }
      folder = parent;
    }
  }

  // Hands the folder to the queue when other threads run and the queue has room; false when
  // the caller is to empty it itself. The queue's bound bounds the descriptors held open.
  bool Offer(Folder* folder) {
    if (!pooled_) return false;
    const std::lock_guard<std::mutex> hold(queue_mutex_);
    if (workers_started_ == 0 || queue_.size() >= queue_limit_ ||
        stop_.load(std::memory_order_relaxed)) {
      return false;
    }
    queue_.push_back(folder);
    queue_ready_.notify_one();
    return true;
  }

  void StartWorkers() {
    for (int i = 1; i < threads_; ++i) {
      try {
        workers_.emplace_back([this]() { WorkLoop(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the calling one does the rest
      }
      const std::lock_guard<std::mutex> hold(queue_mutex_);
      ++workers_started_;
    }
  }

  void WorkLoop() {
    Worker worker;
    for (;;) {
      Folder* folder = nullptr;
      {
        std::unique_lock<std::mutex> hold(queue_mutex_);
        queue_ready_.wait(hold, [this]() { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        folder = queue_.front();
        queue_.pop_front();
      }
      EmptyFolder(worker, folder);
    }
  }

  // The calling thread's share: folders from the queue, and keep_going every few
  // milliseconds while there are none.
  void WorkUntilDone(Worker& self) {
    for (;;) {
      Folder* folder = nullptr;
      {
        std::unique_lock<std::mutex> hold(queue_mutex_);
        if (queue_.empty() && !done_) queue_ready_.wait_for(hold, kPollSlice);
        if (!queue_.empty()) {
          folder = queue_.front();
          queue_.pop_front();
        } else if (done_) {
          return;
        }
      }
      if (folder != nullptr) {
        EmptyFolder(self, folder);
      } else if (!stop_.load(std::memory_order_relaxed)) {
        KeepGoing();
      }
    }
  }

  void Join() {
    if (workers_.empty()) return;
    {
      const std::lock_guard<std::mutex> hold(queue_mutex_);
      // Reached with work left only when the calling thread failed: the others stop too.
      if (!done_) stop_.store(true, std::memory_order_relaxed);
      done_ = true;
      queue_ready_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  // `now` describes the item as it is: for a regular file, the file open at `fd`, whose bytes
  // are the ones proven.
  Outcome DeleteFile(int parent_fd, const std::string& name, const std::string& path,
                     const LockManifest::Vouched& vouched, const struct stat& seen, int fd) {
    const std::pair<dev_t, ino_t> inode{seen.st_dev, seen.st_ino};
    struct stat now = seen;
    std::unique_lock<std::mutex> links(links_mutex_, std::defer_lock);
    // Until a file with several names goes, no record can concern this one: the lock is taken
    // only then. Whoever unlinks such a file says so before its unlink, which this file's look
    // came after if it was one of its names.
    if (pooled_ && (seen.st_nlink > 1 || any_links_.load())) {
      links.lock();
      if (seen.st_nlink > 1) {
        any_links_.store(true);
        // Another thread may be unlinking another name of the file. Its proof and unlink are
        // made under the lock, from the file as it is once no other name can go meanwhile, so
        // that the names left are counted right.
        const int got = fd >= 0 ? ::fstat(fd, &now)
                                : ::fstatat(parent_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW);
        if (got != 0) return Keep(path, kChanged);
      }
    }
    const bool records = !pooled_ || links.owns_lock();
    const bool sibling_unlinked = records && !names_left_.empty() && names_left_.count(inode) != 0;
    if (links.owns_lock() && now.st_nlink <= 1) links.unlock();
    if (!LooksUnchanged(vouched.identity, now, sibling_unlinked)) return Keep(path, kChanged);
    std::optional<uint32_t> crc;
    if (S_ISLNK(now.st_mode)) {
      crc = LinkCrcNow(parent_fd, name, now);
    } else if (S_ISREG(now.st_mode) && fd >= 0) {
      crc = FileCrcNow(fd, now.st_size);
    }
    if (!crc || *crc != vouched.crc) return Keep(path, kChanged);
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return Keep(path, "it could not be removed");
    // A file that had one name left is gone with it: it is recorded only to update the
    // record of a sibling unlinked before.
    if (now.st_nlink > 1 || sibling_unlinked) {
      if (pooled_ && !links.owns_lock()) links.lock();
      names_left_[inode] = {now.st_nlink - 1, path};
    }
    return Outcome::kGone;
  }

  // Names of files whose last unlinked name was not their last name.
  void ReportNamesOutside() {
    for (const auto& [inode, left] : names_left_) {
      if (left.first > 0) report_.names_outside.push_back(left.second);
    }
  }

  const LockManifest& manifest_;
  const std::function<bool(uint64_t)>& keep_going_;
  DeletionReport& report_;
  const int threads_;
  const bool pooled_;  // other threads may run: shared records go under their locks
  const size_t queue_limit_;
  // Set on the calling thread by the first item, before any other thread starts.
  bool have_device_ = false;
  dev_t device_ = 0;

  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> begun_{0};
  uint64_t reported_ = 0;  // calling thread only

  std::mutex kept_mutex_;  // report_.kept

  std::mutex links_mutex_;
  std::atomic<bool> any_links_{false};  // a file with several names is being unlinked or was
  // Per file unlinked that had other names: how many it had left then, and the path of the
  // name unlinked.
  std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, std::string>> names_left_;

  // The folder the item is in. A member, not the caller's local: should the calling thread
  // fail, the others may still finish the item until they are joined.
  Folder top_;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<Folder*> queue_;
  bool done_ = false;
  int workers_started_ = 0;
  std::vector<std::thread> workers_;  // calling thread only
};

}  // namespace

bool DeleteLockedTree(const std::string& path, const LockManifest& manifest,
                      const std::function<bool(uint64_t)>& keep_going, DeletionReport* report,
                      int threads) {
  std::string item = path;
  while (item.size() > 1 && item.back() == '/') item.pop_back();
  const std::string name = platform::ExtractFileName(item);
  if (name.empty() || name == "." || name == "..") return false;
  const std::string parent = platform::ExtractFileDir(item);
  const int parent_fd =
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return false;
  DeletionReport scratch;
  bool gone = false;
  {
    Deleter deleter(manifest, keep_going, report != nullptr ? *report : scratch, threads);
    gone = deleter.Run(parent_fd, name, item);
  }
  // The removals are made durable before the caller reports the item locked.
  ::fsync(parent_fd);
  ::close(parent_fd);
  return gone;
}

}  // namespace selvane::locker
