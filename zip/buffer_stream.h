// Buffered streams. The archive records and the codecs read and write in small pieces; a
// TS_BufferStream puts one fixed memory buffer in front of another stream so that the stream
// below sees large pieces, and TLFNFileStream is that buffer over a file it opens itself (the
// engine's stream for archives, sources and extracted files).
//
// The buffer is either reading, writing or idle, and the stream below always stands where the
// buffer says: while reading, at the end of the data in the buffer (logical position = its
// position minus the unread bytes); while writing, at the start of the buffered bytes (logical
// position = its position plus the bytes buffered); while idle the buffer is empty and both
// positions agree. Pieces of at least a buffer's size that meet an empty buffer bypass it, which
// keeps the invariant and spares a copy of bulk entry data.
//
// Write failures: a flush inside Write that loses bytes makes Write return less than asked. A
// flush that has no caller to tell (before a Read that follows writing, at destruction) sets a
// sticky flag; Read then throws EWriteError, and TLFNFileStream::Close reports it, so writers
// call Close before they trust a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"

namespace selvane {

class TS_BufferStream : public TStream {
 public:
  // The underlying stream is not owned and must not be moved by anyone else while buffered.
  // A buffer size below 1 counts as 1.
  TS_BufferStream(TStream& underlying, int buffer_size);
  // Flushes pending writes; a failure there only sets WriteFailed().
  ~TS_BufferStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Origins 0, 1, 2 (2 counts |offset| back from the logical end, so both -n and n go n bytes
  // before it). Others raise EStreamError "Invalid seek origin (%d)"; a flush that fails here
  // raises EStreamError "Seek error". Seeking to the present position keeps the buffer.
  int64_t Seek(int64_t offset, int origin) override;
  // The larger of the underlying size and the logical position; never disturbs the buffer.
  int64_t Size() override;

  // Reads up to a buffer's worth from the underlying stream behind any unread bytes; true when
  // at least one byte came. Pending writes are flushed first.
  bool FillBuffer();
  // Writes the buffered bytes out and empties the buffer; true when all were written (and when
  // nothing was pending).
  bool FlushBuffer();

  // Some flush lost bytes since the stream was made.
  bool WriteFailed() const { return write_failed_; }
  int BufferSize() const { return static_cast<int>(size_); }

 protected:
  // Whether bytes were written since the last call, which clears it.
  bool TakeWrittenSinceCommit();

 private:
  enum State { kIdle = 0, kReading = 1, kWriting = 2 };

  int64_t LogicalPosition();
  // Writes the buffered bytes out, empties the buffer and returns how many reached the stream.
  int64_t FlushPending();

  TStream& underlying_;
  int64_t size_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t position_ = 0;  // next byte to read or write in the buffer
  int64_t end_ = 0;       // end of the valid data while reading
  State state_ = kIdle;
  bool written_since_commit_ = false;
  bool write_failed_ = false;
};

namespace internal {
// Holds the file so that it is opened before, and closed after, the buffered part over it.
struct OwnedFileStream {
  OwnedFileStream(const std::string& name, FileMode mode) : owned_file_(name, mode) {}
  OwnedFileStream(int fd, const std::string& name) : owned_file_(fd, name) {}
  OwnedFileStream(std::unique_ptr<TStream> source, const std::string& name)
      : owned_file_(-1, name), source_(std::move(source)) {}
  TStream& Underlying() { return source_ ? *source_ : owned_file_; }
  TFileStream owned_file_;
  // A stream that stands for the file: owned_file_ then has no descriptor.
  std::unique_ptr<TStream> source_;
};
}  // namespace internal

class TLFNFileStream : private internal::OwnedFileStream, public TS_BufferStream {
 public:
  // Opening failures raise EFOpenError / EFCreateError. With flush_files_on_close and a mode
  // that can write, the file is committed to disk at Close or destruction when anything was
  // written since the last commit.
  TLFNFileStream(const std::string& name, int buffer_size, bool flush_files_on_close,
                 FileMode mode);
  // Over a descriptor opened for writing elsewhere, which it owns from now on.
  TLFNFileStream(int fd, const std::string& name, int buffer_size, bool flush_files_on_close);
  // Over a stream that stands for a file named `name` (an archive held inside another archive's
  // entry, say), read only; Handle() is then -1.
  TLFNFileStream(std::unique_ptr<TStream> source, const std::string& name, int buffer_size);
  ~TLFNFileStream() override;

  int Handle() const { return owned_file_.Handle(); }
  const std::string& FileName() const { return owned_file_.FileName(); }

  // Flushes, commits when flush-on-close applies, and raises EWriteError "Stream write error"
  // when any write so far was lost or the commit failed. Destruction afterwards does nothing
  // more (unless the stream is written again).
  void Close();
  // Flushes and commits the file to disk now, whatever the flush option; EWriteError as Close.
  void Commit();

 private:
  bool flush_on_destroy_;
};

}  // namespace selvane
