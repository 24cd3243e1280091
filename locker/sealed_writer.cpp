/*
 * Writes a sealed archive in three stages on one descriptor. The constructor lays down the local
 * header with placeholder sizes, then the salt and the check value. InnerOutput gives the engine
 * an output that encrypts the inner archive as it is written after them. Finish reads the
 * ciphertext back for the MAC and appends the MAC. It then rewrites the local header with the real
 * sizes and writes the central directory and end record with the comment. Finish takes the file's
 * size as the ciphertext's end, so everything the inner output holds must be in the file by then.
 */
#include "locker/sealed_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/dos_time.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "zip/aes_extra_field.h"
#include "zip/end_central.h"
#include "zip/errors.h"
#include "zip/zip_format.h"

namespace selvane::locker {
namespace {

// Only AES-256 is written, the one strength Locate accepts when reading.
constexpr int kStrength = kStrongAes256;
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kHeaderBuffer = 64 * 1024;
// As the engine's own output: its many small header writes reach the file in large pieces.
constexpr size_t kInnerBuffer = 256 * 1024;

[[noreturn]] void WriteFailed(const std::string& path) {
  throw EWriteError(Format("Cannot write %s. %s", path.c_str(), std::strerror(errno)));
}

}  // namespace

SealedWriter::SealedWriter(int fd, const std::string& path, const std::string& entry_name,
                           std::string_view key, StrongCipher& cipher, bool zip64)
    : fd_(fd), path_(path) {
  std::array<uint8_t, StrongSaltSize(kStrength)> salt{};
  // The salt and the check value written below are what SealedContent reads back to reopen this
  // entry under the same key.
  entry_ = cipher.NewEntry(key, kStrength, salt);
  aes_extra_ = MakeAesExtraField({kAesVendorAe2, kStrength, kMethodStored});

  header_.SetFileName(entry_name);
  header_.VersionMadeBy = kVersionMadeByUnix;
  header_.VersionNeeded = kVersion51;
  header_.Flags = kFlagEncrypted;
  header_.CompressionMethod = kMethodAes;
  header_.DateTime = platform::NowDosDateTime();
  header_.CRC = 0;  // AE-2: the MAC stands for it
  header_.ExternalAttributes = platform::ExternalAttributes(S_IFREG | 0600, entry_name);
  header_.LocalExtraFieldLength = static_cast<uint16_t>(aes_extra_.size());
  header_.ExtraFieldLength = static_cast<uint16_t>(aes_extra_.size());
  // This flag stays set for Finish. The rewritten local header must be exactly as long as this
  // one, since the data follows it.
  header_.LocalZip64 = zip64;

  // The local header with placeholder sizes, then the salt and the check value.
  TArchiveOutput out(fd_, path_, kHeaderBuffer, 0, nullptr, nullptr);
  header_.WriteLocal(out);
  out.WriteBuffer(aes_extra_.data(), static_cast<int64_t>(aes_extra_.size()));
  out.WriteBuffer(salt.data(), static_cast<int64_t>(salt.size()));
  const std::array<uint8_t, kStrongCheckSize> check = entry_->CheckValue();
  out.WriteBuffer(check.data(), static_cast<int64_t>(check.size()));
  // The ciphertext begins here: the inner output writes from this offset and Finish reads from it.
  data_start_ = static_cast<uint64_t>(out.Position());
  out.Close();
}

SealedWriter::~SealedWriter() = default;

std::unique_ptr<TArchiveOutput> SealedWriter::InnerOutput() {
  const StrongEntryCipher* entry = entry_.get();
  // The same function is passed for both of TArchiveOutput's callbacks.
  const auto crypt = [entry](uint8_t* data, size_t n, int64_t offset) {
    entry->CryptAt(static_cast<uint64_t>(offset), data, n);
  };
  return std::make_unique<TArchiveOutput>(fd_, path_, kInnerBuffer,
                                          static_cast<int64_t>(data_start_), crypt, crypt);
}

void SealedWriter::Finish(const std::string& comment) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) WriteFailed(path_);
  // A file shorter than the header written in the constructor is not the one written.
  if (static_cast<uint64_t>(st.st_size) < data_start_) {
    throw EWriteError(Format("Cannot write %s: it was cut short", path_.c_str()));
  }
  // At this point everything after the check value is ciphertext, since the MAC is not yet
  // written.
  const uint64_t length = static_cast<uint64_t>(st.st_size) - data_start_;

  // The MAC over the ciphertext as it lies in the file, in order.
  std::vector<uint8_t> buffer(kChunk);
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length - done));
    const ssize_t got = ::pread(fd_, buffer.data(), n, static_cast<off_t>(data_start_ + done));
    // Interrupted reads are retried. Zero bytes before length means the file shrank meanwhile.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) WriteFailed(path_);
    // Only the bytes actually read are authenticated, so a short read carries on where it stopped.
    entry_->Authenticate(buffer.data(), static_cast<size_t>(got));
    done += static_cast<uint64_t>(got);
  }
  const std::array<uint8_t, kStrongMacSize> mac = entry_->Mac();

  TArchiveOutput out(fd_, path_, kHeaderBuffer, 0, nullptr, nullptr);
  // The MAC goes right after the ciphertext, and the central directory right after the MAC.
  out.Seek(static_cast<int64_t>(data_start_ + length), soFromBeginning);
  out.WriteBuffer(mac.data(), static_cast<int64_t>(mac.size()));
  const int64_t central = out.Position();

  header_.UncompressedSize = length;
  // The stored size counts salt, check value, ciphertext and MAC, and is what Locate checks
  // against. The uncompressed size is the ciphertext alone.
  header_.CompressedSize = StrongSaltSize(kStrength) + kStrongCheckSize + length + kStrongMacSize;
  // The local header is rewritten in place with the real sizes. Its length is unchanged, so the
  // data after it is not overwritten.
  out.Seek(0, soFromBeginning);
  header_.WriteLocal(out);
  out.WriteBuffer(aes_extra_.data(), static_cast<int64_t>(aes_extra_.size()));

  out.Seek(central, soFromBeginning);
  // The one entry's local header is at offset 0.
  header_.RelativeOffset = 0;
  header_.WriteCentral(out, aes_extra_);
  TEndCentral end;
  end.Clear();
  end.EntriesThisDisk = 1;
  end.TotalEntries = 1;
  end.CentralDirOffset = static_cast<uint64_t>(central);
  end.CentralDirSize = static_cast<uint64_t>(out.Position() - central);
  end.SetZipComment(comment);
  // ClassicRecordAt gives where the classic end record starts when written at this position, and
  // the comment follows its fixed size.
  end.ZipCommentOffset =
      end.ClassicRecordAt(static_cast<uint64_t>(out.Position())) + kEndCentralSize;
  end.Write(out);
  // Anything in the file past the end record is cut off, so the archive ends where its end record
  // ends.
  if (!out.TruncateHere()) WriteFailed(path_);
  out.Commit();
  out.Close();
}

}  // namespace selvane::locker
