/*
 * A single fixed buffer sits over another stream and switches between reading, writing and idle.
 * Each operation first puts the buffer into the state it needs: reads flush pending writes, writes
 * seek the stream below back over unread read-ahead, and seeks either move inside data already
 * read or flush and reposition below. FlushPending is the only place buffered bytes leave, and any
 * byte lost there sets the sticky write_failed_ flag. TLFNFileStream owns the file and commits it
 * to disk, always after FlushBuffer, so the committed file includes the buffered bytes.
 */
#include "zip/buffer_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/exception.h"

namespace selvane {

TS_BufferStream::TS_BufferStream(TStream& underlying, int buffer_size)
    : underlying_(underlying),
      size_(std::max(buffer_size, 1)),
      buffer_(new uint8_t[static_cast<size_t>(size_)]) {}

TS_BufferStream::~TS_BufferStream() {
  try {
    // Anything the stream below throws while flushing is turned into the sticky flag, because a
    // destructor must not throw.
    if (state_ == kWriting) FlushBuffer();
  } catch (...) {
    write_failed_ = true;
  }
}

bool TS_BufferStream::FillBuffer() {
  // While writing, the stream below stands at the start of the buffered bytes, so reading without
  // this flush would return the file's old bytes for that range.
  if (state_ == kWriting && !FlushBuffer()) return false;
  int64_t kept = 0;
  if (state_ == kReading && position_ < end_) {
    // Keep the unread bytes so that the logical position does not move.
    kept = end_ - position_;
    std::memmove(buffer_.get(), buffer_.get() + position_, static_cast<size_t>(kept));
  }
  // With size_ 8, position_ 5 and end_ 8, kept is 3, those bytes move to the front, and up to 5
  // more are read in behind them at offset 3.
  const int64_t got = kept < size_ ? underlying_.Read(buffer_.get() + kept, size_ - kept) : 0;
  position_ = 0;
  end_ = kept + std::max<int64_t>(got, 0);
  state_ = end_ > 0 ? kReading : kIdle;
  // The result counts only new bytes, so a call that only kept bytes reports false.
  return got > 0;
}

int64_t TS_BufferStream::FlushPending() {
  if (state_ != kWriting) return 0;
  const int64_t pending = position_;
  const int64_t written =
      pending > 0 ? std::clamp<int64_t>(underlying_.Write(buffer_.get(), pending), 0, pending) : 0;
  position_ = 0;
  end_ = 0;
  state_ = kIdle;
  if (written != pending) write_failed_ = true;
  return written;
}

bool TS_BufferStream::FlushBuffer() {
  if (state_ != kWriting) return true;
  const int64_t pending = position_;
  return FlushPending() == pending;
}

int64_t TS_BufferStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (state_ == kWriting && !FlushBuffer()) throw EWriteError("Stream write error");
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (state_ != kReading || position_ >= end_) {
      const int64_t wanted = count - done;
      // For example, with size_ 4096 and 10000 bytes still wanted, one direct read of 10000 is
      // made.
      if (wanted >= size_) {
        // The buffer is empty and the rest is at least a buffer's worth: read it directly.
        state_ = kIdle;
        position_ = end_ = 0;
        // A direct read is made once, so a short result from below ends the call without a retry.
        done += std::max<int64_t>(underlying_.Read(out + done, wanted), 0);
        break;
      }
      if (!FillBuffer()) break;
    }
    const int64_t n = std::min(end_ - position_, count - done);
    std::memcpy(out + done, buffer_.get() + position_, static_cast<size_t>(n));
    position_ += n;
    done += n;
  }
  return done;
}

int64_t TS_BufferStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (state_ == kReading) {
    // The stream below stands after the read-ahead; go back to where the reader is.
    const int64_t unread = end_ - position_;
    // The result of the Seek is not checked.
    if (unread > 0) underlying_.Seek(-unread, soFromCurrent);
    state_ = kIdle;
    position_ = end_ = 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t wanted = count - done;
    // With size_ 8, 3 bytes buffered and 20 to write, 5 are copied in, the full buffer is flushed,
    // and the remaining 15 then go straight to the stream below.
    if (position_ == 0 && wanted >= size_) {
      const int64_t n = std::max<int64_t>(underlying_.Write(in + done, wanted), 0);
      done += n;
      if (n != wanted) write_failed_ = true;
      break;
    }
    const int64_t n = std::min(size_ - position_, wanted);
    std::memcpy(buffer_.get() + position_, in + done, static_cast<size_t>(n));
    position_ += n;
    done += n;
    state_ = kWriting;
    if (position_ == size_) {
      const int64_t pending = position_;
      const int64_t flushed = FlushPending();
      if (flushed != pending) {
        // Bytes of this call sit at the end of the buffer, so the lost tail is ours first.
        done = std::max<int64_t>(done - (pending - flushed), 0);
        break;
      }
    }
  }
  state_ = position_ > 0 ? kWriting : kIdle;
  // This is set for every call with a positive count, even one the stream refused entirely, so a
  // later Close still commits.
  written_since_commit_ = true;
  return done;
}

int64_t TS_BufferStream::LogicalPosition() {
  // While reading, with below at 1000, end_ 512 and position_ 100, the logical position is 1000 -
  // 412 = 588.
  const int64_t below = underlying_.Seek(0, soFromCurrent);
  switch (state_) {
    case kReading:
      return below - (end_ - position_);
    case kWriting:
      return below + position_;
    default:
      return below;
  }
}

int64_t TS_BufferStream::Size() {
  // Buffered writes past the file's end are not yet counted by the stream below.
  return std::max(underlying_.Size(), LogicalPosition());
}

int64_t TS_BufferStream::Seek(int64_t offset, int origin) {
  if (origin < soFromBeginning || origin > soFromEnd) {
    throw EStreamError(Format("Invalid seek origin (%d)", origin));
  }
  const int64_t logical = LogicalPosition();
  int64_t target;
  if (origin == soFromBeginning) {
    target = offset;
  } else if (origin == soFromCurrent) {
    target = logical + offset;
  } else {
    // With a size of 500, an offset of either -20 or 20 gives 480.
    target = std::max(underlying_.Size(), logical) - (offset < 0 ? -offset : offset);
  }
  if (target == logical) return logical;
  if (state_ == kReading) {
    // A target inside the bytes already read only moves within the buffer: skipping a name
    // and an extra field then costs no read of the same bytes again.
    const int64_t below = logical + (end_ - position_);
    // first is the file position of buffer_[0]. With below at 1000 and end_ 512, first is 488, and
    // a target of 700 sets position_ to 212.
    const int64_t first = below - end_;
    if (target >= first && target <= below) {
      position_ = target - first;
      return target;
    }
  }
  if (state_ == kWriting && !FlushBuffer()) throw EStreamError("Seek error");
  state_ = kIdle;
  position_ = end_ = 0;
  return underlying_.Seek(target, soFromBeginning);
}

bool TS_BufferStream::TakeWrittenSinceCommit() {
  const bool written = written_since_commit_;
  written_since_commit_ = false;
  return written;
}

namespace {

bool ModeWrites(FileMode mode) {
  return mode != FileMode::kOpenRead;
}

}  // namespace

TLFNFileStream::TLFNFileStream(const std::string& name, int buffer_size, bool flush_files_on_close,
                               FileMode mode)
    : internal::OwnedFileStream(name, mode),
      TS_BufferStream(owned_file_, buffer_size),
      flush_on_destroy_(flush_files_on_close && ModeWrites(mode)) {}

TLFNFileStream::TLFNFileStream(int fd, const std::string& name, int buffer_size,
                               bool flush_files_on_close)
    : internal::OwnedFileStream(fd, name),
      TS_BufferStream(owned_file_, buffer_size),
      flush_on_destroy_(flush_files_on_close) {}

TLFNFileStream::TLFNFileStream(std::unique_ptr<TStream> source, const std::string& name,
                               int buffer_size)
    : internal::OwnedFileStream(std::move(source), name),
      TS_BufferStream(Underlying(), buffer_size),
      flush_on_destroy_(false) {}

TLFNFileStream::~TLFNFileStream() {
  // The buffered part must reach the file before the commit, and both before the base
  // destructor runs, which cannot reach the file's commit any more.
  FlushBuffer();
  // The flush result is ignored here, but FlushPending has already recorded any loss, and the base
  // destructor then finds the buffer idle.
  if (TakeWrittenSinceCommit() && flush_on_destroy_) owned_file_.Commit();
}

void TLFNFileStream::Close() {
  bool ok = FlushBuffer();
  // Commit is evaluated before ok, so the file is committed even when the flush failed.
  if (TakeWrittenSinceCommit() && flush_on_destroy_) ok = owned_file_.Commit() && ok;
  // WriteFailed also reports bytes lost by flushes inside earlier Read or Write calls.
  if (!ok || WriteFailed()) throw EWriteError("Stream write error");
}

void TLFNFileStream::Commit() {
  bool ok = FlushBuffer();
  // Clearing the flag keeps destruction from committing again unless more is written.
  TakeWrittenSinceCommit();
  ok = owned_file_.Commit() && ok;
  if (!ok || WriteFailed()) throw EWriteError("Stream write error");
}

}  // namespace selvane
