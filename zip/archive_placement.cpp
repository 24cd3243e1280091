// Putting a finished archive under its name. The archive was written to a temporary file -
// beside the target when its folder takes one, otherwise in TempPath or the system's temporary
// folder - and is committed to disk before anything happens to the name. rename(2) then
// replaces the old archive in one step, so at every moment one whole archive exists under the
// name, and a crash leaves either the old archive or the new one.
//
// When the rename is refused (the temporary file is on another file system) or the temporary
// name no longer leads to the file written, the archive is copied from its open descriptor into
// a second temporary file beside the target, committed and renamed in turn. Nothing ever
// writes to the live archive. When neither way works the run fails with the old archive as it
// was, and the complete new archive is kept under its temporary name, which the message gives.
//
// An update checks, right before each rename, that the name still leads to the very archive it
// read (device and inode, the name not followed). Another program that replaced or removed the
// archive meanwhile made a file the run knows nothing of: that file stays, and the run fails
// and deletes its own temporary archive. What this cannot close is the moment between the
// check and the rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "zip/errors.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

// Copies the whole of `from` (read by offset, so its position does not matter) to `to`.
bool CopyContent(int from, int to) {
  std::vector<char> buffer(TZipper::kBlockSize);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    offset += n;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        return false;
      }
      done += w;
    }
  }
}

// Writes the content of `file` to a new temporary file in `folder`, committed and with the
// same permissions; its name, or "" with errno set.
std::string CopyBeside(const TArchiveOutput& file, const std::string& folder) {
  std::string copy;
  const int fd = platform::CreateTempFile(folder, TZipper::kTempPrefix, copy);
  if (fd < 0) return std::string();
  struct stat st {};
  bool ok = ::fstat(file.Handle(), &st) == 0 && CopyContent(file.Handle(), fd) &&
            ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) return copy;
  platform::DeleteFile(copy);
  errno = error;
  return std::string();
}

}  // namespace

void TZipper::CommitArchiveFolder(const std::string& archive) {
  if (platform::CommitFolder(platform::ExtractFileDir(archive))) return;
  // The archive is in place, but a crash could still undo the rename: the run must not count
  // as done, or a caller might delete what the archive is meant to hold.
  throw EWriteError(archive + " is in place, but its folder could not be flushed to disk: " +
                    std::strerror(errno));
}

void TZipper::CheckReadArchiveAt(const std::string& to) const {
  if (!run_ || !run_->have_read) return;
  struct stat st {};
  if (::fstatat(AT_FDCWD, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == run_->read_dev && st.st_ino == run_->read_ino) {
    return;
  }
  throw EFCreateError("Cannot update " + to +
                      ": it was changed by another program while the update ran. It was left "
                      "as that program made it, and the new archive was not kept");
}

void TZipper::ApplyArchiveMode(int fd, mode_t fallback) const {
  if (!ArchiveMode) {
    (void)::fchmod(fd, fallback);
    return;
  }
  if (::fchmod(fd, *ArchiveMode & 07777) != 0) {
    throw EFCreateError("Cannot give " + zip_name_ + " its permissions: " + std::strerror(errno));
  }
}

void TZipper::PutArchiveInPlace() {
  ZipRun& run = *run_;
  struct stat old {};
  // An update keeps the old archive's permissions; a new archive gets what creating a file
  // would have given it (the temporary file was made private); ArchiveMode overrides both.
  const mode_t mode =
      ::stat(zip_name_.c_str(), &old) == 0 ? (old.st_mode & 07777) : platform::NewFileMode();
  ApplyArchiveMode(run.out->Handle(), mode);
  run.out->Commit();
  archive_.reset();
  MoveIntoPlace(*run.out, zip_name_, run.temp_name);
  run.out.reset();
}

void TZipper::MoveIntoPlace(const TArchiveOutput& file, const std::string& to,
                            std::string& temp_name) {
  const std::string from = file.FileName();
  // Someone who may write to the temporary file's folder could have put another file under its
  // name since it was made: that file must never become the archive.
  const bool still_ours = platform::NamesDescriptor(from, file.Handle());
  std::string reasons;
  if (still_ours) {
    CheckReadArchiveAt(to);
    if (platform::RenameFile(from, to)) {
      temp_name.clear();
      CommitArchiveFolder(to);
      return;
    }
    reasons = std::string("renaming: ") + std::strerror(errno) + "; ";
  }

  const std::string copy = CopyBeside(file, platform::ExtractFileDir(to));
  if (!copy.empty()) {
    try {
      CheckReadArchiveAt(to);
    } catch (const EFCreateError&) {
      platform::DeleteFile(copy);
      // A temporary name that no longer leads to the file written is not the run's to delete.
      if (!still_ours) temp_name.clear();
      throw;
    }
    if (platform::RenameFile(copy, to)) {
      if (still_ours) platform::DeleteFile(from);
      temp_name.clear();
      CommitArchiveFolder(to);
      return;
    }
    const int error = errno;
    platform::DeleteFile(copy);
    errno = error;
  }
  reasons += std::string("copying beside it: ") + std::strerror(errno);

  // The file under the temporary name is no longer the run's to delete: it is either the new
  // archive, kept, or someone else's.
  temp_name.clear();
  if (still_ours) {
    throw EFCreateError("Cannot replace " + to + " (" + reasons +
                        "). The complete new archive was kept as " + from);
  }
  throw EFCreateError("Cannot replace " + to + " (" + reasons + "). Its temporary file " + from +
                      " was replaced by another file, so the new archive was not kept");
}

}  // namespace selvane
