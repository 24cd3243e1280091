// Byte streams: the abstract TStream, a growable in-memory stream and a stream over a file
// descriptor. Positions and sizes are 64-bit byte offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selvane {

// Seek origins, as numbers: Seek rejects any other value with "Invalid seek origin (%d)".
constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Returns the bytes delivered; fewer than asked means the data ran out (or failed).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Returns the bytes taken; fewer than asked means the write failed.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t position) { Seek(position, soFromBeginning); }

  // All-or-nothing forms: a short transfer raises EReadError "Stream read error" or
  // EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position (all of source from its start when count is 0);
  // returns the bytes copied; a short source raises EReadError.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

enum class FileMode {
  kCreate,         // create or truncate, read and write
  kCreateNew,      // create, failing when the name exists (never follows a link)
  kOpenRead,       // existing file, read only
  kOpenWrite,      // existing file, write only
  kOpenReadWrite,  // existing file, read and write
};

// A stream over a file it opens and owns. Opening failures raise EFOpenError or
// EFCreateError with the file name and the system's reason.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& path, FileMode mode);
  // Takes over a descriptor opened elsewhere (for files that must be reached without a path);
  // the path only names the file.
  TFileStream(int fd, const std::string& path) : path_(path), fd_(fd) {}
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;

  int Handle() const { return fd_; }
  const std::string& FileName() const { return path_; }
  // Commits the file's data to disk; false when the system reports a failure.
  bool Commit();

 private:
  std::string path_;
  int fd_ = -1;
  // The descriptor is ours alone, so its offset is tracked here: asking for the position (which
  // buffered streams do constantly) costs no system call.
  int64_t position_ = 0;
};

}  // namespace selvane
