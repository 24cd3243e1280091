/*
 * Reads a sealed archive's one entry in a fixed order. It finds the entry's data from the local
 * header, checks the key against the stored check value and runs the MAC over the whole
 * ciphertext. Only after that does it hand out UnsealingStream objects, which decrypt the inner
 * archive at any offset. The file's stat is taken before the MAC pass, so CheckUnchanged can later
 * tell whether the bytes vouched for are still the ones on disk. Faults of layout, key check or
 * MAC raise ESealBroken. The descriptor belongs to the caller and is never closed here.
 */
#include "locker/sealed_archive.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "zip/aes_extra_field.h"
#include "zip/zip_format.h"

namespace selvane::locker {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
// The fixed part of a local header: the name length sits at offset 26 and the extra length at 28,
// both little-endian.
constexpr size_t kLocalFixed = 30;
// The MAC pass reads the ciphertext in pieces of this size, so memory does not grow with the
// archive.
constexpr size_t kChunk = 64 * 1024;

[[noreturn]] void Broken() {
  throw ESealBroken(std::string(kSealBrokenText));
}

// ZIP fields are little-endian: the first byte is the low one.
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Exactly n bytes at `offset`, or the seal is broken (a truncated archive lands here).
void ReadAt(int fd, uint64_t offset, uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, data, n, static_cast<off_t>(offset));
    // An interrupted read is retried. A read of zero bytes means the file ended before n bytes
    // were read, which counts as a broken seal.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Broken();
    data += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

// Where the entry's data lies, from its local header: the local header, not the central
// record, says where the data starts.
struct SealedData {
  uint64_t start;   // the salt's first byte
  uint64_t length;  // salt, check value, ciphertext and MAC
  int strength;
};

SealedData Locate(int fd, const TZipHeaderInfo& entry) {
  std::array<uint8_t, kLocalFixed> local;
  // RelativeOffset comes from the central directory. The bytes there must begin with the local
  // signature, or the offset does not lead to an entry.
  ReadAt(fd, entry.RelativeOffset, local.data(), local.size());
  if (Le32(local.data()) != kLocalSignature) Broken();
  const uint16_t name_length = Le16(local.data() + 26);
  const uint16_t extra_length = Le16(local.data() + 28);
  std::vector<uint8_t> extra(extra_length);
  // The extra field follows the fixed header and the name, and the data follows the extra field.
  // The sum is formed in 64 bits.
  ReadAt(fd, uint64_t{entry.RelativeOffset} + kLocalFixed + name_length, extra.data(),
         extra.size());
  const std::optional<AesExtra> aes = FindAesExtra(extra);
  // Stored under the AES wrapper, AE-2, and the strength a sealed archive is written with:
  // anything else was not written by a sealing lock.
  if (!aes || aes->vendor_version != kAesVendorAe2 || aes->strength != kStrongAes256 ||
      aes->method != kMethodStored) {
    Broken();
  }
  // Salt, check value and MAC surround every sealed entry's ciphertext. A stored size below their
  // sum cannot hold them, and this test also keeps the subtractions in the constructor from
  // wrapping.
  const uint64_t overhead = StrongSaltSize(aes->strength) + kStrongCheckSize + kStrongMacSize;
  if (entry.CompressedSize < overhead) Broken();
  return {uint64_t{entry.RelativeOffset} + kLocalFixed + name_length + extra_length,
          entry.CompressedSize, aes->strength};
}

// Device and inode, size, and both modification and change times must all match: a write in place
// changes the times even when the size stays.
bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

struct stat StateOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) Broken();
  return st;
}

// The inner archive, read from the archive file and decrypted at whatever position the reader
// asks for.
class UnsealingStream : public TStream {
 public:
  UnsealingStream(int fd, uint64_t start, uint64_t length, const StrongEntryCipher& entry)
      : fd_(fd), start_(start), length_(length), entry_(entry) {}

  int64_t Read(void* buffer, int64_t count) override {
    // A read at or past the inner archive's end returns 0, as at end of file.
    if (count <= 0 || position_ >= length_) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t n =
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), length_ - position_));
    size_t done = 0;
    while (done < n) {
      const ssize_t got =
          ::pread(fd_, bytes + done, n - done, static_cast<off_t>(start_ + position_ + done));
      if (got < 0 && errno == EINTR) continue;
      // A failed read stops short. Only the bytes actually got are decrypted and counted, so the
      // reader sees the stream end early instead of an error.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    // Each read decrypts at its own offset within the inner archive, which is what lets Seek move
    // freely.
    entry_.CryptAt(position_, bytes, done);
    position_ += done;
    return static_cast<int64_t>(done);
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, int origin) override {
    int64_t target;
    switch (origin) {
      case soFromBeginning:
        target = offset;
        break;
      case soFromCurrent:
        target = static_cast<int64_t>(position_) + offset;
        break;
      case soFromEnd:
        // From the end, the offset counts backward whatever its sign: 10 and -10 on a 100-byte
        // stream both land at 90.
        target = static_cast<int64_t>(length_) - (offset < 0 ? -offset : offset);
        break;
      default:
        throw EStreamError(Format("Invalid seek origin (%d)", origin));
    }
    // A target before the start is refused and the position stays. A target past the end is kept,
    // and reads there return 0.
    if (target < 0) throw EStreamError("Seek error");
    position_ = static_cast<uint64_t>(target);
    return target;
  }
  int64_t Size() override { return static_cast<int64_t>(length_); }

 private:
  int fd_;
  uint64_t start_;
  uint64_t length_;
  const StrongEntryCipher& entry_;
  uint64_t position_ = 0;
};

}  // namespace

// For an item named "Photos" the one entry is "Photos.zip".
std::string SealedEntryName(const std::string& item_name) {
  return item_name + ".zip";
}

bool IsSealedArchive(const TUnZipper& archive, const std::string& item_name) {
  // All three must hold: exactly one entry, the expected name, and the AES method.
  return archive.Count() == 1 && archive.Entry(0).FullName() == SealedEntryName(item_name) &&
         archive.Entry(0).CompressionMethod == kMethodAes;
}

SealedContent::SealedContent(int archive_fd, const TUnZipper& archive, std::string_view key,
                             StrongCipher& cipher)
    : fd_(archive_fd) {
  if (archive.Count() != 1) Broken();
  // The state is taken before the MAC pass, so a write made during the pass also fails
  // CheckUnchanged later.
  state_ = StateOf(archive_fd);
  const SealedData data = Locate(archive_fd, archive.Entry(0));
  const size_t salt_size = StrongSaltSize(data.strength);
  // The buffer is sized for the largest salt. Only salt_size bytes plus the check value are read,
  // and the check value lies right after the salt.
  std::array<uint8_t, kStrongMaxSaltSize + kStrongCheckSize> head{};
  ReadAt(archive_fd, data.start, head.data(), salt_size + kStrongCheckSize);
  entry_ = cipher.OpenEntry(key, data.strength, std::span<const uint8_t>(head.data(), salt_size));
  const std::array<uint8_t, kStrongCheckSize> check = entry_->CheckValue();
  // A wrong key is told apart from damage by the check value alone, with its own message. The
  // costly MAC pass is never reached for it.
  if (std::memcmp(check.data(), head.data() + salt_size, kStrongCheckSize) != 0) {
    throw ESealBroken(
        "The key does not open this archive: it is another archive's key, or the archive is "
        "damaged or was tampered with. Nothing was unlocked, and the archive stays as it is.");
  }
  start_ = data.start + salt_size + kStrongCheckSize;
  // The inner archive follows the check value and ends before the MAC. If salt, check value and
  // MAC came to 28 bytes, a 1000-byte entry would leave 972.
  length_ = data.length - salt_size - kStrongCheckSize - kStrongMacSize;

  // The MAC pass: the ciphertext as it is, nothing decrypted.
  uint64_t offset = start_;
  uint64_t left = length_;
  std::vector<uint8_t> buffer(kChunk);
  // Exactly length_ bytes are read, so afterwards offset points at the stored MAC.
  while (left > 0) {
    const size_t n = left < kChunk ? static_cast<size_t>(left) : kChunk;
    ReadAt(archive_fd, offset, buffer.data(), n);
    entry_->Authenticate(buffer.data(), n);
    offset += n;
    left -= n;
  }
  std::array<uint8_t, kStrongMacSize> stored;
  ReadAt(archive_fd, offset, stored.data(), stored.size());
  const std::array<uint8_t, kStrongMacSize> computed = entry_->Mac();
  // sodium_memcmp takes the same time wherever the bytes differ. A mismatch means the ciphertext
  // is not what the key wrote.
  if (sodium_memcmp(stored.data(), computed.data(), kStrongMacSize) != 0) Broken();
}

SealedContent::~SealedContent() = default;

// Each call makes a new stream at offset 0. All streams share the one entry cipher and the
// descriptor, so both must outlive them.
std::unique_ptr<TStream> SealedContent::Open() const {
  return std::make_unique<UnsealingStream>(fd_, start_, length_, *entry_);
}

// The file's state now against the state taken before the MAC pass.
void SealedContent::CheckUnchanged() const {
  if (!SameState(StateOf(fd_), state_)) Broken();
}

}  // namespace selvane::locker
