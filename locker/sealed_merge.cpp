/*
 * Owns the descriptor of the old sealed archive and the SealedContent authenticated over it. It
 * hands the lock what rebuilding needs: a stream factory over the old inner archive, its size and
 * the old comment. At the end, CheckUnchanged and then ReplaceWith let the new archive take the
 * name only while that name still holds the file that was read. The descriptor is closed after the
 * content, which reads through it.
 */
#include "locker/sealed_merge.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "locker/sealed_archive.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/terminal_text.h"

namespace selvane::locker {

SealedMerge::SealedMerge(const std::string& archive, TUnZipper& outer, std::string_view key,
                         std::shared_ptr<StrongCipher> cipher)
    : cipher_(std::move(cipher)), comment_(outer.ZipComment()) {
  const std::string shown = platform::EscapeForTerminal(platform::ExtractFileName(archive));
  // O_NOFOLLOW refuses a link in the last component. O_NONBLOCK keeps the open from waiting on a
  // FIFO found at the name, which the S_ISREG check below then refuses.
  fd_ = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    throw Exception(Format("Cannot open \"%s\": %s", shown.c_str(), std::strerror(errno)));
  }
  // st_ is the state of the file actually opened, and ReplaceWith compares against it.
  if (::fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode)) {
    ::close(fd_);
    throw Exception(Format("\"%s\" is not a file: nothing was locked.", shown.c_str()));
  }
  // A throwing constructor never runs the destructor, so the descriptor is closed here on any
  // failure of the authentication.
  try {
    content_ = std::make_unique<SealedContent>(fd_, outer, key, *cipher_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

SealedMerge::~SealedMerge() {
  // The content is reset first: its streams read through fd_, so it must not outlive the
  // descriptor.
  content_.reset();
  ::close(fd_);
}

std::function<std::unique_ptr<TStream>()> SealedMerge::Stream() const {
  const SealedContent* content = content_.get();
  // The function holds a raw pointer, so it must not be called after this object is destroyed.
  return [content] { return content->Open(); };
}

uint64_t SealedMerge::InnerSize() const {
  return content_->InnerSize();
}

void SealedMerge::CheckUnchanged() const {
  content_->CheckUnchanged();
}

void SealedMerge::ReplaceWith(int from_fd, int folder_fd, const std::string& name) const {
  const std::string shown = platform::EscapeForTerminal(name);
  // RENAME_EXCHANGE swaps both names in one step, so at no moment is the archive's name empty.
  if (::renameat2(from_fd, name.c_str(), folder_fd, name.c_str(), RENAME_EXCHANGE) != 0) {
    throw Exception(Format("Cannot put the new \"%s\" in place: %s. It stays as it was.",
                           shown.c_str(), std::strerror(errno)));
  }
  // The exchange is one step, so what it took out is what the name held at that moment:
  // anything but the file read, as it was read, goes back.
  struct stat out {};
  // The change time is left out because the exchange itself updates it. A missing file, another
  // inode, or a new size or modification time all mean another file held the name.
  if (::fstatat(from_fd, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
      out.st_dev == st_.st_dev && out.st_ino == st_.st_ino && out.st_size == st_.st_size &&
      out.st_mtim.tv_sec == st_.st_mtim.tv_sec && out.st_mtim.tv_nsec == st_.st_mtim.tv_nsec) {
    return;
  }
  // Exchanging back puts that other file under its name again and returns the new archive to
  // from_fd.
  if (::renameat2(from_fd, name.c_str(), folder_fd, name.c_str(), RENAME_EXCHANGE) != 0) {
    // The private folder goes with the lock: the other file must not go with it.
    const std::string kept = name + ".kept";
    ::renameat2(from_fd, name.c_str(), folder_fd, kept.c_str(), RENAME_NOREPLACE);
  }
  // Reached after the swap back, whether or not that swap succeeded.
  throw Exception(
      Format("\"%s\" was changed or replaced by another program while the lock ran: it stays "
             "as it is, and nothing was locked.",
             shown.c_str()));
}

}  // namespace selvane::locker
