// TArchiveOutput: the file stream the writer writes archives, volumes and spool files through.
// It keeps its position itself (the writer asks for it at every header and block, and a
// system call each time would cost more than the small entries themselves) and rewrites bytes
// that are still in its buffer in place, so that patching the local header of a small entry
// after its data touches nothing but memory. Pieces of a buffer's size or more go straight to
// the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/stream.h"

namespace selvane {

class TArchiveOutput : public TStream {
 public:
  // Takes over `fd`, a file open for reading and writing (a temporary file made for the run,
  // see platform::CreateTempFile); `path` is its name, for messages and for renaming it. The
  // file is only ever written through the descriptor.
  TArchiveOutput(int fd, const std::string& path, size_t buffer_size);

  // Bytes on their way to or from the file, changed in place; `offset` is their position in
  // this stream.
  using Transform = std::function<void(uint8_t* data, size_t n, int64_t offset)>;
  // For an archive that is the content of another file's entry: position 0 is byte `base` of
  // `fd`, which stays open (the caller's), and every byte passes through `encode` on its way
  // to the file and `decode` on its way back. TruncateHere cuts the file at the stream's
  // position there.
  TArchiveOutput(int fd, const std::string& path, size_t buffer_size, int64_t base,
                 Transform encode, Transform decode);
  // Writes pending bytes and closes; failures there are lost, so writers call Commit or Close.
  ~TArchiveOutput() override;
  TArchiveOutput(const TArchiveOutput&) = delete;
  TArchiveOutput& operator=(const TArchiveOutput&) = delete;

  // Reads at the position (the spool is read back after it was written).
  int64_t Read(void* buffer, int64_t count) override;
  // Returns count, or fewer when the file refused bytes.
  int64_t Write(const void* buffer, int64_t count) override;
  // Only moves the position; nothing is written until bytes are.
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;

  int Handle() const { return fd_; }
  const std::string& FileName() const { return path_; }
  // Writes the buffered bytes out; false when the file refused some.
  bool FlushBuffer();
  // Cuts the file at the position (after a flush).
  bool TruncateHere();
  // Flushes and fsyncs, leaving the file open: once this returns, every byte written is on
  // disk. EWriteError "Stream write error" when any write so far failed or the sync fails.
  void Commit();
  // Flushes and closes; EWriteError "Stream write error" when any write failed. Destruction
  // afterwards does nothing.
  void Close();

 private:
  bool WriteAt(const uint8_t* data, size_t n, int64_t offset);
  bool PutAt(const uint8_t* data, size_t n, int64_t offset);

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_;
  int64_t buffer_start_ = 0;  // file offset of buffer_[0]
  size_t used_ = 0;           // bytes buffered from buffer_start_
  int64_t position_ = 0;
  int64_t file_size_ = 0;  // bytes known to be in the file
  bool failed_ = false;
  bool owns_fd_ = true;
  int64_t base_ = 0;
  Transform encode_;
  Transform decode_;
};

}  // namespace selvane
