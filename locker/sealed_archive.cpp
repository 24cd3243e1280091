#include "locker/sealed_archive.h"

#include <sodium.h>
#include <unistd.h>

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
constexpr size_t kLocalFixed = 30;
constexpr size_t kChunk = 64 * 1024;

[[noreturn]] void Broken() {
  throw ESealBroken(std::string(kSealBrokenText));
}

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
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Broken();
    data += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

void WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      throw EWriteError(Format("Cannot write the sealed content. %s", std::strerror(errno)));
    }
    data += put;
    n -= static_cast<size_t>(put);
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
  ReadAt(fd, entry.RelativeOffset, local.data(), local.size());
  if (Le32(local.data()) != kLocalSignature) Broken();
  const uint16_t name_length = Le16(local.data() + 26);
  const uint16_t extra_length = Le16(local.data() + 28);
  std::vector<uint8_t> extra(extra_length);
  ReadAt(fd, uint64_t{entry.RelativeOffset} + kLocalFixed + name_length, extra.data(),
         extra.size());
  const std::optional<AesExtra> aes = FindAesExtra(extra);
  // Stored under the AES wrapper, AE-2, and the strength a sealed archive is written with:
  // anything else was not written by a sealing lock.
  if (!aes || aes->vendor_version != kAesVendorAe2 || aes->strength != kStrongAes256 ||
      aes->method != kMethodStored) {
    Broken();
  }
  const uint64_t overhead = StrongSaltSize(aes->strength) + kStrongCheckSize + kStrongMacSize;
  if (entry.CompressedSize < overhead) Broken();
  return {uint64_t{entry.RelativeOffset} + kLocalFixed + name_length + extra_length,
          entry.CompressedSize, aes->strength};
}

// One pass over the ciphertext: decrypted into `out_fd` when it is open, else only
// authenticated. Either way the MAC decides.
void Pass(int fd, const SealedData& data, std::string_view key, StrongCipher& cipher, int out_fd) {
  const size_t salt_size = StrongSaltSize(data.strength);
  std::array<uint8_t, kStrongMaxSaltSize + kStrongCheckSize> head{};
  ReadAt(fd, data.start, head.data(), salt_size + kStrongCheckSize);
  std::unique_ptr<StrongEntryCipher> entry =
      cipher.OpenEntry(key, data.strength, std::span<const uint8_t>(head.data(), salt_size));
  const std::array<uint8_t, kStrongCheckSize> check = entry->CheckValue();
  if (std::memcmp(check.data(), head.data() + salt_size, kStrongCheckSize) != 0) {
    throw ESealBroken(
        "The key does not open this archive: it is another archive's key, or the archive is "
        "damaged or was tampered with. Nothing was unlocked, and the archive stays as it is.");
  }

  uint64_t offset = data.start + salt_size + kStrongCheckSize;
  uint64_t left = data.length - salt_size - kStrongCheckSize - kStrongMacSize;
  std::vector<uint8_t> buffer(kChunk);
  while (left > 0) {
    const size_t n = left < kChunk ? static_cast<size_t>(left) : kChunk;
    ReadAt(fd, offset, buffer.data(), n);
    entry->Decrypt(buffer.data(), n);
    if (out_fd >= 0) WriteAll(out_fd, buffer.data(), n);
    offset += n;
    left -= n;
  }
  sodium_memzero(buffer.data(), buffer.size());
  std::array<uint8_t, kStrongMacSize> stored;
  ReadAt(fd, offset, stored.data(), stored.size());
  const std::array<uint8_t, kStrongMacSize> computed = entry->Mac();
  if (sodium_memcmp(stored.data(), computed.data(), kStrongMacSize) != 0) Broken();
}

}  // namespace

std::string SealedEntryName(const std::string& item_name) {
  return item_name + ".zip";
}

bool IsSealedArchive(const TUnZipper& archive, const std::string& item_name) {
  return archive.Count() == 1 && archive.Entry(0).FullName() == SealedEntryName(item_name) &&
         archive.Entry(0).CompressionMethod == kMethodAes;
}

void OpenSealed(int archive_fd, const TUnZipper& archive, std::string_view key,
                StrongCipher& cipher, int out_fd) {
  if (archive.Count() != 1) Broken();
  const SealedData data = Locate(archive_fd, archive.Entry(0));
  Pass(archive_fd, data, key, cipher, -1);
  Pass(archive_fd, data, key, cipher, out_fd);
}

}  // namespace selvane::locker
