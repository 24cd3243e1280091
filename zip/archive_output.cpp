/*
 * Buffers archive writes to a file descriptor at any position: Write copies into one in-memory run
 * starting at buffer_start_, and FlushBuffer sends that run through WriteAt and PutAt, which
 * pwrite at base_ plus the stream offset. An optional encode transform changes each outgoing piece
 * by its offset, and decode changes bytes read back by theirs. Read, TruncateHere, Commit and
 * Close flush first so they act on pending bytes too. A failed write sets failed_, which makes
 * Commit and Close throw.
 */
#include "zip/archive_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exception.h"

namespace selvane {

TArchiveOutput::TArchiveOutput(int fd, const std::string& path, size_t buffer_size)
    : path_(path),
      fd_(fd),
      buffer_(new uint8_t[std::max<size_t>(buffer_size, 1)]),
      capacity_(std::max<size_t>(buffer_size, 1)) {}

TArchiveOutput::TArchiveOutput(int fd, const std::string& path, size_t buffer_size, int64_t base,
                               Transform encode, Transform decode)
    : TArchiveOutput(fd, path, buffer_size) {
  // This form writes into a descriptor it does not own from `base` on, so stream offset 0 is file
  // offset base; the destructor and Close leave the descriptor open.
  owns_fd_ = false;
  base_ = base;
  encode_ = std::move(encode);
  decode_ = std::move(decode);
}

TArchiveOutput::~TArchiveOutput() {
  // The destructor's flush result is dropped; callers that must know of a failure call Commit or
  // Close before it.
  if (fd_ < 0) return;
  FlushBuffer();
  if (owns_fd_) ::close(fd_);
}

bool TArchiveOutput::WriteAt(const uint8_t* data, size_t n, int64_t offset) {
  if (!encode_) return PutAt(data, n, offset);
  // The caller's bytes stay as they are: a piece at a time goes through a copy.
  uint8_t piece[16384];
  while (n > 0) {
    const size_t take = std::min(n, sizeof piece);
    std::memcpy(piece, data, take);
    // encode_ gets the piece's stream offset, so a position-keyed transform gives the same bytes
    // however the writes were split.
    encode_(piece, take, offset);
    if (!PutAt(piece, take, offset)) return false;
    data += take;
    n -= take;
    offset += static_cast<int64_t>(take);
  }
  return true;
}

bool TArchiveOutput::PutAt(const uint8_t* data, size_t n, int64_t offset) {
  while (n > 0) {
    const ssize_t written = ::pwrite(fd_, data, n, base_ + offset);
    // An interrupted call is retried and a short write continues with the rest; an error or zero
    // bytes marks the stream failed.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failed_ = true;
      return false;
    }
    data += written;
    n -= static_cast<size_t>(written);
    offset += written;
    // file_size_ is the highest stream offset written so far, not counting base_.
    file_size_ = std::max(file_size_, offset);
  }
  return true;
}

bool TArchiveOutput::FlushBuffer() {
  if (used_ == 0) return true;
  const bool ok = WriteAt(buffer_.get(), used_, buffer_start_);
  used_ = 0;
  return ok;
}

int64_t TArchiveOutput::Write(const void* data, int64_t count) {
  if (count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t n = static_cast<size_t>(count);
  // Within or right after the buffered bytes, and room for all of it: stay in memory.
  if (used_ > 0 && position_ >= buffer_start_ &&
      position_ <= buffer_start_ + static_cast<int64_t>(used_) &&
      static_cast<size_t>(position_ - buffer_start_) + n <= capacity_) {
    // Example: with buffer_start_ 100, used_ 50 and capacity 64, a 10-byte write at position 150
    // lands at index 50 and used_ becomes 60; at position 120 it overwrites indices 20 to 29 and
    // used_ stays 50.
    const size_t at = static_cast<size_t>(position_ - buffer_start_);
    std::memcpy(buffer_.get() + at, bytes, n);
    used_ = std::max(used_, at + n);
    position_ += count;
    return count;
  }
  // Otherwise pending bytes go out first; data of at least capacity_ is written directly, and
  // smaller data starts a new run at the position. A failure returns 0 bytes written.
  if (!FlushBuffer()) return 0;
  if (n >= capacity_) {
    if (!WriteAt(bytes, n, position_)) return 0;
  } else {
    std::memcpy(buffer_.get(), bytes, n);
    buffer_start_ = position_;
    used_ = n;
  }
  position_ += count;
  return count;
}

int64_t TArchiveOutput::Read(void* data, int64_t count) {
  if (count <= 0) return 0;
  // decode_ gets the stream offset of the bytes just read, matching what encode_ got when they
  // were written; the loop stops early at end of file and returns what it read.
  if (!FlushBuffer()) throw EWriteError("Stream write error");
  int64_t done = 0;
  auto* bytes = static_cast<uint8_t*>(data);
  while (done < count) {
    const ssize_t got =
        ::pread(fd_, bytes + done, static_cast<size_t>(count - done), base_ + position_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (decode_) decode_(bytes + done, static_cast<size_t>(got), position_);
    done += got;
    position_ += got;
  }
  return done;
}

int64_t TArchiveOutput::Size() {
  // Counts bytes still in the buffer, which may reach beyond the end on disk.
  return std::max(file_size_, buffer_start_ + static_cast<int64_t>(used_));
}

int64_t TArchiveOutput::Seek(int64_t offset, int origin) {
  int64_t target;
  switch (origin) {
    case soFromBeginning:
      target = offset;
      break;
    case soFromCurrent:
      target = position_ + offset;
      break;
    case soFromEnd:
      // From the end the offset's sign is ignored: with Size 1000, both 10 and -10 give 990.
      target = Size() - (offset < 0 ? -offset : offset);
      break;
    default:
      throw EStreamError(Format("Invalid seek origin (%d)", origin));
  }
  if (target < 0) throw EStreamError("Seek error");
  position_ = target;
  return position_;
}

bool TArchiveOutput::TruncateHere() {
  if (!FlushBuffer()) return false;
  if (::ftruncate(fd_, base_ + position_) != 0) return false;
  file_size_ = position_;
  return true;
}

void TArchiveOutput::Commit() {
  // Throws if any earlier write failed, even when later writes succeeded, and syncs the file
  // before returning.
  const bool ok = fd_ >= 0 && FlushBuffer() && !failed_ && ::fsync(fd_) == 0;
  if (!ok) throw EWriteError("Stream write error");
}

void TArchiveOutput::Close() {
  if (fd_ < 0) return;
  bool ok = FlushBuffer() && !failed_;
  if (owns_fd_ && ::close(fd_) != 0) ok = false;
  // fd_ is set to -1 before throwing, so a later Close or the destructor does nothing more.
  fd_ = -1;
  if (!ok) throw EWriteError("Stream write error");
}

}  // namespace selvane
