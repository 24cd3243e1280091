#include "zip/entry_encoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zip/cipher.h"
#include "zip/crc32.h"
#include "zip/deflate.h"
#include "zip/errors.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

constexpr size_t kReadSize = 256 * 1024;  // as the writer's own blocks, so the reads match

struct Grew {};

// Reads the source as the writer's own reader does, counting every read for the progress the
// writer reports later.
class JobReader : public DeflateInput {
 public:
  JobReader(EntryJob& job, const std::atomic<bool>& stop) : job_(job), stop_(stop) {}

  size_t Read(uint8_t* buffer, size_t n) override {
    if (stop_.load(std::memory_order_relaxed)) throw EUserCanceled("User Aborted Operation");
    // One byte more than the source should still hold tells a grown source from a whole one.
    const uint64_t left = job_.size_at_open - job_.uncompressed;
    if (n > left + 1) n = static_cast<size_t>(left + 1);
    if (at_end_) return 0;
    ssize_t got = 0;
    // By offset: the descriptor's position is left where the writer had it.
    do {
      got = ::pread(job_.fd, buffer, n, static_cast<off_t>(job_.uncompressed));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      job_.unseekable = errno == ESPIPE;
      throw EReadError("Cannot read " + job_.name + ": " + std::strerror(errno));
    }
    if (got == 0) return 0;
    job_.uncompressed += static_cast<uint64_t>(got);
    if (job_.uncompressed > job_.size_at_open) throw Grew{};
    // A file's read that comes short of what it asked for met the end: with every byte the
    // file was opened with, that is the whole of it, without one more read to see the end.
    // Bytes added after that read are no different from bytes added after a last empty one.
    at_end_ = static_cast<size_t>(got) < n && job_.uncompressed == job_.size_at_open;
    job_.reads.push_back(static_cast<uint32_t>(got));
    crc_ = Crc32Buffer(crc_, buffer, static_cast<size_t>(got));
    return static_cast<size_t>(got);
  }
  uint32_t Crc() const { return ~crc_; }

 private:
  EntryJob& job_;
  const std::atomic<bool>& stop_;
  uint32_t crc_ = 0xFFFFFFFFu;
  bool at_end_ = false;
};

class JobOutput : public DeflateOutput {
 public:
  explicit JobOutput(std::vector<uint8_t>& data) : data_(data) {}
  void Write(const uint8_t* buffer, size_t n) override {
    data_.insert(data_.end(), buffer, buffer + n);
  }

 private:
  std::vector<uint8_t>& data_;
};

void Encode(EntryJob& job, Deflater* deflater, const std::atomic<bool>& stop) {
  const bool encrypt = !job.password.empty();
  const size_t prefix = !encrypt ? 0 : job.strong ? job.strong_head.size() : kEncryptionHeaderSize;
  JobReader reader(job, stop);
  // Normally reserved by the writer already (see EntryJob::data).
  job.data.reserve(static_cast<size_t>(EncodedSizeLimit(job.size_at_open, job.level)));
  job.data.resize(prefix);
  if (job.level <= 0) {
    for (;;) {
      const size_t at = job.data.size();
      // Never past the capacity reserved above, so the data is not moved while it grows.
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(kReadSize, job.size_at_open - job.uncompressed + 1));
      job.data.resize(at + n);
      const size_t got = reader.Read(job.data.data() + at, n);
      job.data.resize(at + got);
      if (got == 0) break;
    }
  } else {
    JobOutput output(job.data);
    const DeflateResult result = deflater->Compress(reader, output, job.level);
    job.stored_whole = result.stored_whole;
    job.is_text = result.is_text;
    job.deflate_flags = result.flags;
  }
  job.crc = reader.Crc();
  if (!encrypt) return;

  uint8_t* body = job.data.data() + prefix;
  const size_t body_size = job.data.size() - prefix;
  if (job.strong) {
    std::copy(job.strong_head.begin(), job.strong_head.end(), job.data.begin());
    job.strong->Encrypt(body, body_size);
    const auto mac = job.strong->Mac();
    job.strong.reset();
    job.data.insert(job.data.end(), mac.begin(), mac.end());
  } else {
    ZipCipher cipher;
    const std::array<uint8_t, kEncryptionHeaderSize> header =
        MakeEncryptionHeader(cipher, job.password, job.crc, job.header_random);
    std::copy(header.begin(), header.end(), job.data.begin());
    cipher.Encrypt(body, body_size);
  }
}

}  // namespace

uint64_t EncodedSizeLimit(uint64_t size, int level) {
  static_assert(kEncryptionHeaderSize <= kStrongMaxSaltSize + kStrongCheckSize);
  const uint64_t encryption = kStrongMaxSaltSize + kStrongCheckSize + kStrongMacSize;
  if (level <= 0) return size + 1 + encryption;
  return size + size / 8192 + 4096 + encryption;
}

void EncodeEntry(EntryJob& job, Deflater* deflater, const std::atomic<bool>& stop) {
  try {
    Encode(job, deflater, stop);
  } catch (const Grew&) {
    job.grew = true;
    job.data = {};
    job.reads.clear();
    job.uncompressed = 0;
  } catch (...) {
    job.error = std::current_exception();
  }
}

}  // namespace selvane
