// A worker's share of a parallel run: the data of one prepared entry read with positional
// reads (one read for the whole entry when it fits the buffer it was given), decrypted,
// decoded, CRC-checked or authenticated, and written to the entry's private file.
#include "zip/prepared_entry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/beneath.h"
#include "platform/interruption.h"
#include "zip/crc32.h"
#include "zip/errors.h"

namespace selvane {
namespace {

// Leaves the decoders when the entry is no longer wanted; never reaches the calling thread.
struct Abandon {};

// Records the entry's progress steps for the calling thread, and ends the work when a stop
// came: at once when the calling thread has dropped the entry or the run, and on a signal's
// stop while the calling thread has not begun to replay the entry (a replayed entry ends at
// the calling thread's next safe point, as in a one-thread run).
class Recorder {
 public:
  Recorder(PreparedEntry& entry, std::mutex& lock, std::condition_variable& progress,
           const std::atomic<bool>& stopping)
      : entry_(entry), lock_(lock), progress_(progress), stopping_(stopping) {}

  void Check() {
    if (stopping_.load(std::memory_order_relaxed) || entry_.dropped.load()) throw Abandon{};
    if (platform::StopRequested()) {
      const std::lock_guard guard(lock_);
      if (!entry_.replaying) {
        entry_.abandoned = true;
        throw Abandon{};
      }
    }
  }
  void Refill() { ++pending_; }
  void Flushed(size_t n) { Publish(static_cast<uint32_t>(n)); }
  void Finish() {
    if (pending_ != 0) Publish(0);
  }

 private:
  void Publish(uint32_t flushed) {
    {
      const std::lock_guard guard(lock_);
      auto& steps = entry_.steps;
      if (!steps.empty() && steps.back().refills == pending_ && steps.back().flushed == flushed) {
        ++steps.back().repeat;
      } else {
        steps.push_back({pending_, flushed, 1});
      }
    }
    pending_ = 0;
    progress_.notify_all();
  }

  PreparedEntry& entry_;
  std::mutex& lock_;
  std::condition_variable& progress_;
  const std::atomic<bool>& stopping_;
  uint32_t pending_ = 0;
};

// The buffer an entry is read into at once, mapped for it alone: freed memory that the
// allocator kept per thread would let a run's resident size grow past the byte budget.
class MappedBuffer {
 public:
  MappedBuffer() = default;
  explicit MappedBuffer(size_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
  }
  ~MappedBuffer() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;
  MappedBuffer& operator=(MappedBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }

  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The entry's data in the pieces a one-thread run reads it in, decrypted; from a buffer holding
// all of it, or read piece by piece.
class PreadSource : public CodecSource {
 public:
  PreadSource(PreparedEntry& entry, Recorder& recorder, std::vector<uint8_t>& reused)
      : entry_(entry),
        recorder_(recorder),
        remaining_(entry.compressed),
        offset_(entry.data_offset) {
    if (entry.whole) {
      const size_t size =
          static_cast<size_t>(entry.compressed) + (entry.strong ? kStrongMacSize : 0);
      if (entry.read_already.size() == size) {
        data_ = entry.read_already.data();
        have_ = size;
        return;
      }
      if (size <= EntryDecoders::kReusedWhole) {
        reused.resize(EntryDecoders::kReusedWhole);
        data_ = reused.data();
      } else {
        mapped_ = MappedBuffer(size);
        data_ = mapped_.data();
      }
      have_ = size == 0 ? 0 : ReadAt(entry.archive_fd, data_, size, offset_);
    }
  }

  size_t Refill(std::span<uint8_t> buffer) override {
    if (remaining_ == 0) return 0;
    recorder_.Refill();
    recorder_.Check();
    const size_t n = std::min<size_t>({buffer.size(), EntryDecoders::kPiece, remaining_});
    ReadRaw(buffer.data(), n);
    remaining_ -= n;
    if (entry_.strong) {
      entry_.strong->Decrypt(buffer.data(), n);
    } else if (entry_.zip_crypto && !entry_.decrypted) {
      entry_.cipher.Decrypt(buffer.data(), n);
    }
    return n;
  }

  void ReadRaw(uint8_t* data, size_t n) {
    if (entry_.whole) {
      if (n > have_ - used_) throw EFatalUnzipError("Premature end of file reached");
      std::memcpy(data, data_ + used_, n);
      used_ += n;
      return;
    }
    if (ReadAt(entry_.archive_fd, data, n, offset_) != n) {
      throw EFatalUnzipError("Premature end of file reached");
    }
    offset_ += static_cast<int64_t>(n);
  }

 private:
  PreparedEntry& entry_;
  Recorder& recorder_;
  uint64_t remaining_;
  int64_t offset_;
  MappedBuffer mapped_;
  uint8_t* data_ = nullptr;
  size_t have_ = 0;
  size_t used_ = 0;
};

// Writes all n bytes to fd; false when the file takes no more.
bool WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

class WorkerSink : public CodecSink {
 public:
  WorkerSink(PreparedEntry& entry, Recorder& recorder) : entry_(entry), recorder_(recorder) {}

  void Flush(std::span<const uint8_t> data) override {
    const size_t n = data.size();
    if (n == 0) return;
    recorder_.Check();
    if (written_ + n > entry_.uncompressed) {
      throw EBiggerThanUncompressed("File is larger than uncompressed size!");
    }
    if (entry_.output == PreparedEntry::Output::kFile) {
      // Pieces are large already: no buffer that could write later than the stop.
      if (!WriteAll(entry_.file_fd.Get(), data.data(), n)) {
        throw ECantWriteUCF("Cant write uncompressed file");
      }
    } else if (entry_.output == PreparedEntry::Output::kMemory) {
      std::memcpy(entry_.decoded.get() + written_, data.data(), n);
    } else if (entry_.output == PreparedEntry::Output::kLinkText) {
      entry_.link_text.append(reinterpret_cast<const char*>(data.data()), n);
    }
    crc_ = Crc32Buffer(crc_, data.data(), n);
    written_ += n;
    recorder_.Flushed(n);
  }

  uint32_t Crc() const { return ~crc_; }
  uint64_t Written() const { return written_; }

 private:
  PreparedEntry& entry_;
  Recorder& recorder_;
  uint32_t crc_ = 0xFFFFFFFF;
  uint64_t written_ = 0;
};

// Makes a small entry's file in its ahead folder from the checked bytes, as the extraction
// step makes it: created exclusively without following anything, written whole, then dated
// and given its mode, and committed when files are flushed on close. False, with nothing left
// under the name, when any of it fails: the entry's turn then makes the file itself and meets
// the failure where a one-thread run meets it.
bool MakeAhead(PreparedEntry& entry) {
  const int dir = entry.ahead_folder->fd.Get();
  platform::UniqueFd file = platform::CreateFileAt(dir, entry.ahead_name);
  if (!file.Valid()) return false;
  const int fd = file.Get();
  bool whole = WriteAll(fd, entry.decoded.get(), static_cast<size_t>(entry.uncompressed));
  struct stat st;
  if (whole) {
    if (entry.last_write) platform::SetLastWriteTime(fd, *entry.last_write);
    whole = ::fstat(fd, &st) == 0;
  }
  if (whole && entry.retain_attributes) {
    if (const auto mode =
            platform::ModeFromAttributes(st.st_mode, entry.attributes, entry.unix_mode)) {
      ::fchmod(fd, *mode);
    }
  }
  if (whole && entry.flush_on_close) whole = ::fsync(fd) == 0;
  if (::close(file.Release()) != 0) whole = false;
  if (!whole) {
    platform::RemoveAt(dir, entry.ahead_name);
    return false;
  }
  entry.made_dev = st.st_dev;
  entry.made_ino = st.st_ino;
  return true;
}

}  // namespace

bool StillMadeAhead(const PreparedEntry& entry) {
  struct stat st;
  return ::fstatat(entry.ahead_folder->fd.Get(), entry.ahead_name.c_str(), &st,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_dev == entry.made_dev && st.st_ino == entry.made_ino;
}

void RemoveMadeAhead(const PreparedEntry& entry) {
  if (StillMadeAhead(entry)) platform::RemoveAt(entry.ahead_folder->fd.Get(), entry.ahead_name);
}

// Reads up to n bytes at offset, fewer only at the end of the file.
size_t ReadAt(int fd, uint8_t* data, size_t n, int64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, data + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool DecryptsInStep(const PreparedEntry& entry) {
  return entry.zip_crypto && !entry.strong && entry.whole && !entry.decrypted &&
         entry.compressed != 0 && entry.read_already.size() == entry.compressed;
}

void DecryptInStep(std::span<const std::shared_ptr<PreparedEntry>> entries) {
  std::vector<CipherStream> streams;
  streams.reserve(entries.size());
  for (const auto& entry : entries) {
    if (!DecryptsInStep(*entry)) continue;
    streams.push_back({&entry->cipher, entry->read_already});
    entry->decrypted = true;
  }
  DecryptTogether(streams);
}

void WorkOnEntry(PreparedEntry& entry, EntryDecoders& decoders, std::mutex& lock,
                 std::condition_variable& progress, const std::atomic<bool>& stopping) {
  Recorder recorder(entry, lock, progress, stopping);
  auto finish = [&](auto&& record) {
    {
      const std::lock_guard guard(lock);
      record();
      entry.done = true;
    }
    progress.notify_all();
  };
  try {
    recorder.Check();
    if (entry.output == PreparedEntry::Output::kMemory && entry.uncompressed != 0) {
      // Before the first step is published: the calling thread reads what steps cover.
      entry.decoded = std::make_unique_for_overwrite<uint8_t[]>(entry.uncompressed);
    }
    PreadSource source(entry, recorder, decoders.whole);
    WorkerSink sink(entry, recorder);
    const DecodeOutcome outcome =
        DecodeEntryData(decoders, source, sink, entry.method, entry.flags, entry.uncompressed,
                        entry.compressed, entry.strong.get());
    const uint32_t crc = sink.Crc();
    const bool good = outcome.succeeded && outcome.authentic &&
                      outcome.status == CodecStatus::kOk && sink.Written() == entry.uncompressed &&
                      (!entry.crc_checked || crc == entry.stored_crc);
    bool close_failed = false;
    bool made_ahead = false;
    if (entry.output == PreparedEntry::Output::kMemory && entry.ahead_folder && good) {
      recorder.Check();
      made_ahead = MakeAhead(entry);
    }
    if (entry.output == PreparedEntry::Output::kFile) {
      recorder.Check();
      const int fd = entry.file_fd.Get();
      // Date and mode go on once every byte is in the file (a later write would move the
      // date) and before the commit, so that a flushed file is flushed with them.
      if (good) {
        // The private file gets what a new file would.
        ::fchmod(fd, entry.new_file_mode);
        if (entry.last_write) platform::SetLastWriteTime(fd, *entry.last_write);
        if (entry.retain_attributes) platform::SetAttributes(fd, entry.attributes, entry.unix_mode);
      }
      close_failed = entry.flush_on_close && ::fsync(fd) != 0;
    }
    recorder.Finish();
    finish([&]() {
      entry.outcome = outcome;
      entry.crc = crc;
      entry.written = sink.Written();
      entry.good = good;
      entry.close_failed = close_failed;
      // Dropped meanwhile: nobody else will look at the file.
      if (made_ahead && entry.dropped.load()) {
        RemoveMadeAhead(entry);
      } else {
        entry.made_ahead = made_ahead;
      }
    });
  } catch (const Abandon&) {
    finish([&]() { entry.abandoned = true; });
  } catch (...) {
    recorder.Finish();
    finish([&]() { entry.error = std::current_exception(); });
  }
}

}  // namespace selvane
