/*
 * Builds TStream's helpers on the three virtuals Read, Write and Seek, then two concrete streams.
 * TMemoryStream keeps its bytes in a vector, with a position that may pass the end. TFileStream
 * wraps one descriptor, retries open, read and write when a signal interrupts them, and mirrors
 * the descriptor's offset in position_.
 */
#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exception.h"

namespace selvane {

// Finds the size by seeking to the end and back, so the position is the same on return; streams
// that know their size override this.
int64_t TStream::Size() {
  const int64_t position = Seek(0, soFromCurrent);
  const int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A zero count never calls Read, so an empty transfer succeeds even at the end of the data.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Count 0 means the whole source: the source is rewound and its full size copied, wherever its
  // position was.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer holds at most 64 KiB, so copying 150,000 bytes takes pieces of 65,536, 65,536 and
  // 18,928.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 65536)));
  int64_t copied = 0;
  while (copied < count) {
    const int64_t piece = std::min<int64_t>(count - copied, static_cast<int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), piece);
    WriteBuffer(buffer.data(), piece);
    copied += piece;
  }
  return copied;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  // Reading at or past the end, or asking for zero or fewer bytes, returns 0 and leaves the
  // position where it is.
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  // Writing past the end grows the vector, and resize fills any gap left by an earlier seek past
  // the end with zero bytes.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case soFromBeginning:
      position_ = offset;
      break;
    case soFromCurrent:
      position_ += offset;
      break;
    case soFromEnd:
      position_ = Size() + offset;
      break;
    default:
      throw EStreamError(Format("Invalid seek origin (%d)", origin));
  }
  // Seeks before the start stop at 0; seeks past the end are allowed, and a later Write fills up
  // to there.
  if (position_ < 0) position_ = 0;
  return position_;
}

TFileStream::TFileStream(const std::string& path, FileMode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case FileMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case FileMode::kOpenRead:
      flags |= O_RDONLY;
      break;
    case FileMode::kOpenWrite:
      flags |= O_WRONLY;
      break;
    case FileMode::kOpenReadWrite:
      flags |= O_RDWR;
      break;
  }
  // The mode 0666 only matters when the file is created, and the umask narrows it.
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    const std::string reason = std::strerror(errno);
    if (mode == FileMode::kCreate || mode == FileMode::kCreateNew) {
      throw EFCreateError("Cannot create file \"" + path + "\". " + reason);
    }
    throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
  }
  // A file just created cannot be a folder; anything opened may be.
  struct stat st;
  if (mode != FileMode::kCreateNew && ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + path + "\". Is a directory");
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means end of file and a negative one means an error; either ends the loop, and
    // the short count tells the caller.
    if (n <= 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  int whence = SEEK_SET;
  switch (origin) {
    case soFromBeginning:
      break;
    case soFromCurrent:
      // Asking for the position is answered from position_ with no lseek; any other relative seek
      // becomes an absolute one.
      if (offset == 0) return position_;
      offset += position_;
      break;
    case soFromEnd:
      whence = SEEK_END;
      break;
    default:
      throw EStreamError(Format("Invalid seek origin (%d)", origin));
  }
  // A seek to where the descriptor already is skips the system call; seeks from the end always
  // call lseek.
  if (whence == SEEK_SET && offset == position_) return position_;
  const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (result < 0) throw EStreamError("Seek error");
  position_ = result;
  return result;
}

int64_t TFileStream::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return TStream::Size();
  return st.st_size;
}

bool TFileStream::Commit() {
  return ::fsync(fd_) == 0;
}

}  // namespace selvane
