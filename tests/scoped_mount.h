// Mounts for the bad-day tests: a tiny tmpfs that fills up, or a folder made read-only under
// its own path. Permissions do not stop root, which these tests run as, but a full or
// read-only file system stops everyone. Each mount is undone when its object goes.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace selvane::test {

class ScopedMount {
 public:
  // nullptr when the mount is not allowed here (the caller skips its test).
  static std::unique_ptr<ScopedMount> Tmpfs(const std::string& folder, const std::string& size) {
    const std::string options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
    return std::unique_ptr<ScopedMount>(new ScopedMount(folder));
  }
  static std::unique_ptr<ScopedMount> ReadOnly(const std::string& folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
    auto mounted = std::unique_ptr<ScopedMount>(new ScopedMount(folder));
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return nullptr;
    }
    return mounted;
  }
  ~ScopedMount() { ::umount2(folder_.c_str(), MNT_DETACH); }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

 private:
  explicit ScopedMount(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

// Writes one file until the file system refuses more; the file is kept so it stays full.
inline void FillFileSystem(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // A last partial block may still fit.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

}  // namespace selvane::test
