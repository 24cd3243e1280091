// The extraction of one archive entry, and the codec frame around the decoders.
//
// For each entry: find its data behind the local header, build the target path below DestDir,
// check the password against the 12-byte encryption header, decide about an existing file,
// decode (stored, shrunk, reduced, imploded or deflated) into the target while the frame
// decrypts the input, limits the output to the entry's size, updates the CRC-32 and reports
// progress, and finally give the file its date and attributes. The CRC verdict decides: a
// mismatch deletes the target. Corrupt data never throws out of a decoder; it only fails the
// verdict. Link entries made on Unix are decoded into memory and recreated as links.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "zip/crc32.h"
#include "zip/errors.h"
#include "zip/extraction_run.h"
#include "zip/percent.h"
#include "zip/safe_path.h"
#include "zip/unzipper.h"
#include "zip/valid_date.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

// Link texts longer than this are no link texts.
constexpr size_t kMaxLinkText = 4096;

bool IsLinkEntry(const TZipHeaderInfo& entry) {
  return (entry.VersionMadeBy >> 8) == kHostUnix && S_ISLNK(entry.ExternalAttributes >> 16);
}

bool MethodSupported(uint16_t method) {
  return method <= kMethodImploded || method == kMethodDeflated;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Reads the entry's compressed bytes from the archive within its compressed size, moving to
// the next volume of a set when a volume ends, and decrypts them for the decoders.
class ArchiveSource : public CodecSource {
 public:
  ArchiveSource(TUnZipper& z, bool decrypt) : z_(z), decrypt_(decrypt) {}

  size_t Refill(std::span<uint8_t> buffer) override {
    TZipHeaderInfo& entry = z_.working_entry_;
    if (entry.CompressedSize == 0) return 0;
    if (z_.DoProcessMessages) z_.Hooks.ProcessMessages();
    const size_t n = std::min<size_t>({buffer.size(), ExtractionRun::kPiece, entry.CompressedSize});
    ReadRaw(buffer.data(), n);
    entry.CompressedSize -= static_cast<uint32_t>(n);
    if (decrypt_) {
      if (z_.OnDecrypt && !built_in_only_) {
        z_.OnDecrypt(z_, buffer.data(), n, z_.Password);
      } else {
        z_.cipher_.Decrypt(buffer.data(), n);
      }
    }
    return n;
  }

  // The stored path always decrypts with the built-in cipher.
  void UseBuiltInDecryption() { built_in_only_ = true; }

  // Exactly n bytes of the archive, across volumes when the archive is a set.
  void ReadRaw(uint8_t* data, size_t n) {
    size_t got = static_cast<size_t>(z_.archive_->Read(data, static_cast<int64_t>(n)));
    while (got < n) {
      if (z_.multi_mode_ == mmNone) throw EFatalUnzipError("Premature end of file reached");
      try {
        z_.OpenVolume(z_.current_volume_ + 2);
      } catch (const EUserCanceled&) {
        throw EUserCanceled("User Aborted Operation");
      }
      got += static_cast<size_t>(z_.archive_->Read(data + got, static_cast<int64_t>(n - got)));
    }
  }

 private:
  TUnZipper& z_;
  bool decrypt_;
  bool built_in_only_ = false;
};

// Takes decoded bytes: refuses more than the entry's size, writes them to the target (or keeps
// a link's text, or drops them when only testing), updates the running CRC and reports progress.
class TargetSink : public CodecSink {
 public:
  TargetSink(TUnZipper& z, TStream* target, bool keep_text)
      : z_(z), target_(target), keep_text_(keep_text) {}

  void Flush(std::span<const uint8_t> data) override {
    const size_t n = data.size();
    if (n == 0) return;
    const uint64_t size = z_.working_entry_.UncompressedSize;
    if (written_ + n > size) {
      throw EBiggerThanUncompressed("File is larger than uncompressed size!");
    }
    if (target_ != nullptr) {
      if (target_->Write(data.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
        throw ECantWriteUCF("Cant write uncompressed file");
      }
    } else if (keep_text_) {
      link_text_.append(reinterpret_cast<const char*>(data.data()), n);
    }
    crc_ = Crc32Buffer(crc_, data.data(), n);
    written_ += n;
    if (z_.OnFilePercentDone) z_.OnFilePercentDone(z_, RoundPercent(written_, size));
    z_.bytes_done_ += static_cast<int64_t>(n);
    if (z_.OnTotalPercentDone) {
      z_.OnTotalPercentDone(z_, z_.total_bytes_ > 0
                                    ? RoundPercent(static_cast<uint64_t>(z_.bytes_done_),
                                                   static_cast<uint64_t>(z_.total_bytes_))
                                    : 0);
    }
  }

  uint32_t Crc() const { return ~crc_; }
  const std::string& LinkText() const { return link_text_; }

 private:
  TUnZipper& z_;
  TStream* target_;
  bool keep_text_;
  uint32_t crc_ = 0xFFFFFFFF;
  uint64_t written_ = 0;
  std::string link_text_;
};

void TUnZipper::ExtractEntry(ExtractionRun& run, int index) {
  retry_ = false;
  working_entry_.Assign(*sorted_->Entry(index));
  TZipHeaderInfo& entry = working_entry_;
  const std::string stored_name = entry.Directory() + entry.FileName();

  auto skip = [&](TSkipReason reason, const std::string& fname) {
    bool ignored_retry = false;
    if (OnSkippingFile) OnSkippingFile(*this, reason, fname, index, ignored_retry);
    total_bytes_ -= entry.UncompressedSize;
    --entries_to_do_;
  };

  // The data's offset, behind the local header's name and extra field.
  int64_t data_offset = 0;
  if (!entry.FileName().empty()) {
    if (multi_mode_ != mmNone && entry.DiskNumberStart != current_volume_) {
      OpenVolume(entry.DiskNumberStart + 1);
    }
    archive_->Seek(entry.RelativeOffset, soFromBeginning);
    uint8_t local[kLocalHeaderSize];
    if (archive_->Read(local, sizeof local) != sizeof local ||
        std::memcmp(local, "PK\x03\x04", 4) != 0) {
      // The directory points at something that is no local header.
      skip(srFileOpenError, stored_name);
      return;
    }
    const uint32_t name_length = local[26] | (local[27] << 8);
    const uint32_t extra_length = local[28] | (local[29] << 8);
    data_offset =
        static_cast<int64_t>(entry.RelativeOffset) + kLocalHeaderSize + name_length + extra_length;
  }

  // Where the entry goes: below DestDir, along its stored path when RecreateDirs is on.
  std::string relative_dir;
  if (RecreateDirs && !entry.Directory().empty()) {
    relative_dir = entry.Directory();
    if (!root_dir_.empty() && StartsWithIgnoringCase(relative_dir, root_dir_)) {
      relative_dir.erase(0, root_dir_.size());
    }
    // Stored names are taken relative: a leading "/" is dropped.
    relative_dir.erase(0, relative_dir.find_first_not_of('/'));
  }
  const std::string relative = relative_dir + entry.FileName();
  // A folder checked for the entry before stays checked: nothing but this run has made
  // anything in it since, and a link is never made where a folder stands.
  const bool checked = !checked_folder_.empty() && relative_dir == checked_folder_;
  if (HasParentComponent(relative) || entry.FileName() == "." ||
      (!checked && PassesThroughSymlink(dest_dir_, relative))) {
    skip(srCreateError, stored_name);
    return;
  }
  if (!relative_dir.empty()) checked_folder_ = relative_dir;
  const std::string folder = JoinPath(dest_dir_, relative_dir);

  if (entry.FileName().empty()) {
    const std::string made = platform::ExcludeTrailingSlash(folder);
    if (!TestOnly && RecreateDirs && !made.empty() && made != ensured_folder_) {
      if (!platform::ForceDirectories(made)) {
        skip(srCreateError, folder);
        return;
      }
      ensured_folder_ = made;
    }
    ++entries_done_;
    return;
  }

  std::string target = folder + entry.FileName();
  bool skip_it = false;
  if (OnStartUnZip) OnStartUnZip(*this, index, target, skip_it);
  if (skip_it) return;
  if (!MethodSupported(entry.CompressionMethod)) {
    ShowMessage("Unknown Compression Method", "Zip Error", MessageButtons::kOk);
    // Nothing can be decoded, so the verdict compares the CRC of no bytes. Only an empty entry
    // passes it; for any other nothing is made at all.
    if (entry.CRC != 0 || entry.UncompressedSize != 0) {
      if (OnBadCRC) OnBadCRC(*this, 0, entry.CRC, index);
      --entries_to_do_;
      return;
    }
  }
  const std::string target_dir = platform::ExtractFileDir(target);
  if (!TestOnly && !target_dir.empty() && target_dir != ensured_folder_) {
    if (platform::DirectoryExists(target_dir) || platform::ForceDirectories(target_dir)) {
      ensured_folder_ = target_dir;
    }
  }

  // The password check reads the encryption header through the cipher; the keys then run on
  // into the entry's data.
  ArchiveSource source(*this, entry.Encrypted());
  if (entry.Encrypted()) {
    for (;;) {
      archive_->Seek(data_offset, soFromBeginning);
      std::array<uint8_t, kEncryptionHeaderSize> header;
      if (entry.CompressedSize < kEncryptionHeaderSize) {
        skip(srBadPassword, stored_name);
        return;
      }
      source.ReadRaw(header.data(), header.size());
      entry.CompressedSize -= kEncryptionHeaderSize;
      const uint8_t check = ReadEncryptionHeader(cipher_, Password, header);
      if (check == PasswordCheckByte(entry.Flags, entry.DateTime, entry.CRC)) break;
      std::string new_password = Password;
      if (OnBadPassword) OnBadPassword(*this, index, new_password);
      if (!OnBadPassword || new_password == Password) {
        skip(srBadPassword, stored_name);
        return;
      }
      Password = new_password;
      entry.CompressedSize += kEncryptionHeaderSize;
    }
  } else {
    archive_->Seek(data_offset, soFromBeginning);
  }

  struct stat existing;
  bool target_exists = !TestOnly && ::lstat(target.c_str(), &existing) == 0;
  if (target_exists && OverwriteMode != Always) {
    bool overwrite = false;
    switch (OverwriteMode) {
      case Prompt:
        if (OnPromptForOverwrite) {
          const std::string asked = target;
          OnPromptForOverwrite(*this, overwrite, index, target);
          if (target != asked) target_exists = ::lstat(target.c_str(), &existing) == 0;
        } else {
          overwrite =
              Hooks.MessageBox("Replace existing file " + entry.FileName() + "?",
                               "File Exists Alert", MessageButtons::kYesNo) == MessageResult::kYes;
          scratch_message_ = "File Exists Alert";
        }
        break;
      case ifNewer:
      case ifOlder: {
        const auto on_disk = platform::FileGetDosDate(target);
        const uint32_t stored = ValidDosDateTime(entry.DateTime);
        overwrite = on_disk && (OverwriteMode == ifNewer ? stored > *on_disk : stored < *on_disk);
        break;
      }
      default:
        break;
    }
    if (!overwrite) {
      skip(srNoOverwrite, target);
      return;
    }
  }

  // The target is made anew: whatever stood there (a file, a link) is removed first, so that
  // nothing is ever written through a link.
  const bool is_link = IsLinkEntry(entry) && !TestOnly;
  std::unique_ptr<TLFNFileStream> file;
  if (target_exists) {
    const bool read_only = S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0;
    if (S_ISDIR(existing.st_mode) || (read_only && !ReplaceReadOnly) ||
        ::unlink(target.c_str()) != 0) {
      skip(srCreateError, target);
      return;
    }
  }
  if (TestOnly) {
    // Nothing is written: the sink only counts and checks.
  } else if (!is_link) {
    try {
      file = std::make_unique<TLFNFileStream>(target, kFileBufferSize, FlushFilesOnClose,
                                              FileMode::kCreateNew);
    } catch (const EStreamError&) {
      skip(srCreateError, target);
      return;
    }
  } else if (entry.UncompressedSize > kMaxLinkText) {
    skip(srCreateError, target);
    return;
  }

  TargetSink sink(*this, file.get(), is_link);
  bool succeeded = true;
  try {
    switch (entry.CompressionMethod) {
      case kMethodStored:
        source.UseBuiltInDecryption();
        for (;;) {
          const size_t n = source.Refill(run.output);
          if (n == 0) break;
          sink.Flush(std::span<const uint8_t>(run.output.data(), n));
        }
        break;
      case kMethodShrunk:
        run.unshrinker.Decode(source, sink);
        break;
      case kMethodReduced1:
      case kMethodReduced2:
      case kMethodReduced3:
      case kMethodReduced4:
        run.unreducer.Decode(source, sink, entry.CompressionMethod - 1, entry.UncompressedSize);
        break;
      case kMethodImploded:
        run.exploder.Decode(source, sink, entry.Flags, entry.UncompressedSize,
                            entry.CompressedSize);
        break;
      case kMethodDeflated:
        try {
          run.inflater.Decode(source, sink);
        } catch (const EFatalUnzipError&) {
          // Inside inflate a short archive only ends the stream; the verdict reports it.
          succeeded = false;
        }
        break;
      default:
        break;
    }
  } catch (const EBiggerThanUncompressed&) {
    succeeded = false;
  } catch (...) {
    // A run that ends here leaves no half-written file that looks like an extracted one.
    if (file) {
      file.reset();
      platform::DeleteFile(target);
    }
    throw;
  }

  const bool file_made = file != nullptr;
  if (file) {
    try {
      file->Close();
    } catch (const EStreamError&) {
      file.reset();
      platform::DeleteFile(target);
      throw ECantWriteUCF("Cant write uncompressed file");
    }
    file.reset();
  }

  const uint32_t calculated = sink.Crc();
  if (calculated == entry.CRC && is_link) {
    succeeded = succeeded && platform::CreateSymlink(sink.LinkText(), target);
    if (!succeeded) {
      skip(srCreateError, target);
      return;
    }
  } else if (succeeded && file_made) {
    platform::FileSetDosDate(target, ValidDosDateTime(entry.DateTime));
    if (RetainAttributes) {
      const bool unix_host =
          (entry.VersionMadeBy >> 8) == kHostUnix && (entry.ExternalAttributes >> 16) != 0;
      platform::FileSetAttr(target, entry.ExternalAttributes, unix_host);
    }
  }

  if (calculated == entry.CRC) {
    if (OnEndUnZip) OnEndUnZip(*this, index, target);
    ++entries_done_;
    return;
  }
  if (entry.Encrypted() && OnBadPassword) {
    std::string new_password = Password;
    OnBadPassword(*this, index, new_password);
    if (new_password != Password) {
      Password = new_password;
      retry_ = true;
    }
  }
  if (!retry_) {
    if (entry.Encrypted()) {
      bool ignored_retry = false;
      if (OnSkippingFile) OnSkippingFile(*this, srBadPassword, stored_name, index, ignored_retry);
    } else if (OnBadCRC) {
      OnBadCRC(*this, calculated, entry.CRC, index);
    }
    --entries_to_do_;
  }
  if (file_made) platform::DeleteFile(target);
}

}  // namespace selvane
