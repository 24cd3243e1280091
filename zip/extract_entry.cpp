// The extraction of one archive entry, and the codec frame around the decoders.
//
// For each entry: find its data behind the local header, reach the target's folder below
// DestDir, check the password against the 12-byte encryption header, decide about an existing
// file, decode (stored, shrunk, reduced, imploded or deflated) into the target while the frame
// decrypts the input, limits the output to the entry's size, updates the CRC-32 and reports
// progress, and finally give the file its date and attributes. The verdict decides: the
// decoder must end cleanly, the bytes written must be the entry's declared size and the CRC
// must match; anything else deletes what the entry wrote. Corrupt data never throws out of a
// decoder; it only fails the verdict. Link entries made on Unix are decoded into memory and
// recreated as links.
//
// An existing file (or link) is never removed before its replacement is proven. The entry is
// written to a private temporary file beside it (kPartPrefix and a random part), checked in
// full, given its mode and date, committed when files are flushed, and only then renamed over
// the old name in one step; a link entry is made under a temporary name and renamed the same
// way. Any failure removes the temporary item and leaves the old one as it was.
//
// A strongly encrypted entry (method 99) names its real method, AE version and AES strength in
// its local header's AES extra field. Its password check is the 2-byte value after the salt;
// the data is authenticated as it is decrypted, every byte of it, also what a decoder leaves
// unread, and the verdict then also needs the authentication code to match (and, for AE-1,
// the CRC; an AE-2 entry stores none). A right check value with a wrong code means the data is
// not what was written: the entry fails as a bad CRC does, not as a bad password.
//
// In a parallel run a worker may have decoded the entry already (see parallel_run.cpp): the
// step raises the worker's progress as its own, in the same places, and either makes a small
// entry's file as above from the worker's decoded bytes, or renames the worker's checked file
// of a large one into place (never over a name that appeared meanwhile, unless the overwrite
// decision replaces it). When the worker's result no longer applies (another password, a
// folder on another file system, a worker that gave the entry up), the entry is decoded here.
//
// Containment is the kernel's: the run opens the destination once, and every folder, file and
// link is reached from that descriptor name by name without following links (see
// platform/beneath.h). Modes and dates are set on open descriptors, so nothing an entry does
// can reach outside the destination, whatever the entries before it left on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/beneath.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "zip/aes_extra_field.h"
#include "zip/crc32.h"
#include "zip/entry_kind.h"
#include "zip/errors.h"
#include "zip/extraction_run.h"
#include "zip/percent.h"
#include "zip/unzipper.h"
#include "zip/valid_date.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

// A stored path that climbs is refused whatever the disk holds; the resolver would refuse it
// too, but the entry must be reported the same way when nothing is written (test mode).
bool ClimbsOut(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string JoinPath(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  if (folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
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
    if (strong_ != nullptr) {
      strong_->Decrypt(buffer.data(), n);
    } else if (decrypt_) {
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
  // A strong entry's data is decrypted by its own cipher, whatever the handlers say.
  void UseStrong(StrongEntryCipher* cipher) { strong_ = cipher; }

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
  StrongEntryCipher* strong_ = nullptr;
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
    z_.ReportDecoded(written_, size, n);
  }

  uint32_t Crc() const { return ~crc_; }
  uint64_t Written() const { return written_; }
  const std::string& LinkText() const { return link_text_; }

 private:
  TUnZipper& z_;
  TStream* target_;
  bool keep_text_;
  uint32_t crc_ = 0xFFFFFFFF;
  uint64_t written_ = 0;
  std::string link_text_;
};

bool TUnZipper::TargetFolder(const TZipHeaderInfo& entry, std::string& relative) const {
  relative.clear();
  if (RecreateDirs && !entry.Directory().empty()) {
    relative = entry.Directory();
    if (!root_dir_.empty() && StartsWithIgnoringCase(relative, root_dir_)) {
      relative.erase(0, root_dir_.size());
    }
    // Stored names are taken relative: a leading "/" is dropped.
    relative.erase(0, relative.find_first_not_of('/'));
  }
  return !ClimbsOut(relative) && entry.FileName() != "." && entry.FileName() != "..";
}

void TUnZipper::ExtractEntry(ExtractionRun& run, int index, PreparedEntry* prepared) {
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

  // The system would read such a name only up to the NUL byte, which names another file.
  if (stored_name.find('\0') != std::string::npos) {
    skip(srCreateError, stored_name);
    return;
  }

  // The data's offset, behind the local header's name and extra field.
  int64_t data_offset = 0;
  std::optional<AesExtra> aes;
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
    if (entry.CompressionMethod == kMethodAes && Strong) {
      std::vector<uint8_t> extra(extra_length);
      archive_->Seek(name_length, soFromCurrent);
      if (archive_->Read(extra.data(), extra_length) == extra_length) aes = FindAesExtra(extra);
    }
  }

  std::string relative_dir;
  if (!TargetFolder(entry, relative_dir)) {
    skip(srCreateError, stored_name);
    return;
  }
  const std::string folder = JoinPath(dest_dir_, relative_dir);

  if (entry.FileName().empty()) {
    if (!TestOnly && RecreateDirs) {
      if (!run.dest.OpenFolder(relative_dir, true).Valid()) {
        skip(srCreateError, folder);
        return;
      }
      if (RetainAttributes && UnixHostMode(entry)) {
        run.folder_modes.push_back({relative_dir, entry.ExternalAttributes});
      }
    }
    ++entries_done_;
    return;
  }

  std::string target = folder + entry.FileName();
  const std::string proposed = target;
  bool skip_it = false;
  if (OnStartUnZip) OnStartUnZip(*this, index, target, skip_it);
  if (skip_it) return;
  const bool strong = aes && MethodSupported(aes->method);
  if (strong) entry.CompressionMethod = aes->method;
  if (!MethodSupported(entry.CompressionMethod)) {
    ShowMessage("Unknown Compression Method", "Zip Error", MessageButtons::kOk);
    // Nothing can be decoded, so the verdict compares the CRC of no bytes. Only an empty entry
    // passes it; for any other nothing is made at all. An AES entry that cannot be opened is
    // never made, empty or not: its CRC field may be 0 whatever it holds.
    if (entry.CompressionMethod == kMethodAes || entry.CRC != 0 || entry.UncompressedSize != 0) {
      if (OnBadCRC) OnBadCRC(*this, 0, entry.CRC, index);
      --entries_to_do_;
      return;
    }
  }

  // The target's folder, made when missing, and the target's name in it. A target that a
  // handler renamed is the host's choice and is reached by its path.
  int dir = -1;
  bool dir_is_run_folder = false;
  platform::UniqueFd dir_by_path;
  std::string name = entry.FileName();
  auto reach = [&]() {
    dir_is_run_folder = target == proposed;
    if (dir_is_run_folder) {
      dir = run.Folder(relative_dir);
      name = entry.FileName();
    } else {
      dir_by_path = platform::OpenFolderByPath(platform::ExtractFileDir(target), true);
      dir = dir_by_path.Get();
      name = platform::ExtractFileName(target);
    }
    return dir >= 0;
  };
  if (!TestOnly && !reach()) {
    skip(srCreateError, target);
    return;
  }

  // A worker's result applies only while the entry is read with the password it was checked
  // with.
  auto drop_prepared = [&]() {
    if (prepared != nullptr) DropPrepared(run, *prepared);
    prepared = nullptr;
  };
  if (prepared != nullptr && !prepared->password.empty() && prepared->password != Password) {
    drop_prepared();
  }

  // The password check reads the encryption header through the cipher; the keys then run on
  // into the entry's data. A prepared entry passed it already, with the same password.
  ArchiveSource source(*this, entry.Encrypted() && !strong);
  std::unique_ptr<StrongEntryCipher> strong_cipher;
  // A wrong password: the host may give another. The same one again, or none, ends the tries.
  auto ask_again = [&]() {
    if (!OnBadPassword) return false;
    std::string new_password = Password;
    OnBadPassword(*this, index, new_password);
    if (new_password == Password) return false;
    Password = new_password;
    return true;
  };
  // False when the entry was skipped.
  auto open_data = [&]() {
    if (strong) {
      const size_t salt_size = StrongSaltSize(aes->strength);
      const size_t overhead = salt_size + kStrongCheckSize + kStrongMacSize;
      for (;;) {
        archive_->Seek(data_offset, soFromBeginning);
        if (entry.CompressedSize < overhead) {
          skip(srBadPassword, stored_name);
          return false;
        }
        std::array<uint8_t, kStrongMaxSaltSize + kStrongCheckSize> head;
        source.ReadRaw(head.data(), salt_size + kStrongCheckSize);
        strong_cipher =
            Strong->OpenEntry(Password, aes->strength, std::span(head.data(), salt_size));
        const auto check = strong_cipher->CheckValue();
        if (std::equal(check.begin(), check.end(), head.begin() + salt_size)) {
          entry.CompressedSize -= static_cast<uint32_t>(overhead);
          break;
        }
        strong_cipher.reset();
        if (!ask_again()) {
          skip(srBadPassword, stored_name);
          return false;
        }
      }
      source.UseStrong(strong_cipher.get());
    } else if (entry.Encrypted()) {
      for (;;) {
        archive_->Seek(data_offset, soFromBeginning);
        std::array<uint8_t, kEncryptionHeaderSize> header;
        if (entry.CompressedSize < kEncryptionHeaderSize) {
          skip(srBadPassword, stored_name);
          return false;
        }
        source.ReadRaw(header.data(), header.size());
        entry.CompressedSize -= kEncryptionHeaderSize;
        const uint8_t check = ReadEncryptionHeader(cipher_, Password, header);
        if (check == PasswordCheckByte(entry.Flags, entry.DateTime, entry.CRC)) break;
        if (!ask_again()) {
          skip(srBadPassword, stored_name);
          return false;
        }
        entry.CompressedSize += kEncryptionHeaderSize;
      }
    } else {
      archive_->Seek(data_offset, soFromBeginning);
    }
    return true;
  };
  if (prepared == nullptr && !open_data()) return;

  // A small entry's file its worker made already, in a destination this run alone writes
  // into: it stands for the entry only in the very folder this step reached for it, and, once
  // an entry of the run found its name taken, only while its name still holds that file.
  // Otherwise it goes, and the entry's file is made here from the same bytes.
  bool made_ahead = false;
  if (prepared != nullptr && prepared->ahead_folder && !TestOnly &&
      run.workers->WaitMadeAhead(*prepared)) {
    made_ahead = dir_is_run_folder && run.FolderIs(*prepared->ahead_folder) &&
                 name == prepared->ahead_name && (!run.met_existing || StillMadeAhead(*prepared));
    if (!made_ahead && run.workers->TakeMadeAhead(*prepared)) RemoveMadeAhead(*prepared);
  }

  // A file target is created exclusively at once when its name is free, the common case; a
  // name that is taken goes through the overwrite decision first. Either way nothing is ever
  // opened through a link: whatever stands there (a file, a link) is replaced by a rename of a
  // file made anew, never written into. A prepared entry's file exists already, nameless yet.
  const bool is_link = IsLinkEntry(entry) && !TestOnly;
  platform::UniqueFd made;
  std::optional<struct stat> existing;
  // A small prepared entry's file is made here, as alone; the worker has only its bytes.
  auto in_memory = [&]() {
    return prepared != nullptr && prepared->output == PreparedEntry::Output::kMemory;
  };
  if (!TestOnly && !made_ahead) {
    if (prepared != nullptr && !in_memory()) {
      existing = platform::StatAt(dir, name);
    } else {
      if (!is_link) made = platform::CreateFileAt(dir, name);
      if (!made.Valid()) {
        if (!is_link && errno != EEXIST) {
          skip(srCreateError, target);
          return;
        }
        existing = platform::StatAt(dir, name);
      }
    }
  }
  if (existing) run.met_existing = true;
  if (existing && OverwriteMode != Always) {
    bool overwrite = false;
    const bool granted = run.replace_granted_index == index && run.replace_granted_target == target;
    switch (granted ? Always : OverwriteMode) {
      case Prompt:
        if (OnPromptForOverwrite) {
          const std::string asked = target;
          OnPromptForOverwrite(*this, overwrite, index, target);
          if (target != asked) {
            if (!reach()) {
              skip(srCreateError, target);
              return;
            }
            existing = platform::StatAt(dir, name);
          }
        } else {
          overwrite =
              Hooks.MessageBox("Replace existing file " + entry.FileName() + "?",
                               "File Exists Alert", MessageButtons::kYesNo) == MessageResult::kYes;
          scratch_message_ = "File Exists Alert";
        }
        break;
      case ifNewer:
      case ifOlder: {
        const uint32_t on_disk = platform::UnixToDosDateTime(existing->st_mtim.tv_sec);
        const uint32_t stored = ValidDosDateTime(entry.DateTime);
        overwrite = OverwriteMode == ifNewer ? stored > on_disk : stored < on_disk;
        break;
      }
      case Always:
        overwrite = true;
        break;
      default:
        break;
    }
    if (!overwrite) {
      skip(srNoOverwrite, target);
      return;
    }
    run.replace_granted_index = index;
    run.replace_granted_target = target;
  }
  // What the entry writes to: its own name when that was free, a temporary name beside the
  // item it replaces otherwise.
  const bool replacing = existing.has_value();
  std::string write_name = name;
  auto make_file = [&]() {
    return replacing ? platform::CreateTempFileAt(dir, kPartPrefix, write_name)
                     : platform::CreateFileAt(dir, name);
  };
  if (replacing) {
    const bool read_only = S_ISREG(existing->st_mode) && (existing->st_mode & S_IWUSR) == 0;
    if (S_ISDIR(existing->st_mode) || (read_only && !ReplaceReadOnly)) {
      skip(srCreateError, target);
      return;
    }
  }
  // A prepared file can take its name only by a rename within one file system; and a worker
  // that gave the entry up before its turn leaves it to this step.
  if (prepared != nullptr) {
    bool usable = true;
    if (prepared->output == PreparedEntry::Output::kFile) {
      std::optional<dev_t> folder_dev;
      if (dir_is_run_folder) {
        folder_dev = run.FolderDevice();
      } else if (struct stat st; ::fstat(dir, &st) == 0) {
        folder_dev = st.st_dev;
      }
      if (!run.dest_dev) {
        if (struct stat st; ::fstat(prepared->dest_fd, &st) == 0) run.dest_dev = st.st_dev;
      }
      usable = folder_dev && run.dest_dev && *folder_dev == *run.dest_dev;
    }
    if (!usable || !run.workers->BeginReplay(*prepared)) {
      made_ahead = false;
      drop_prepared();
      // The same password passes again, without a question.
      if (!open_data()) return;
    }
  }
  if ((prepared == nullptr || in_memory()) && !TestOnly && !is_link && !made.Valid() &&
      !made_ahead) {
    made = make_file();
    if (!made.Valid()) {
      skip(srCreateError, target);
      return;
    }
  }
  if (is_link && entry.UncompressedSize > kMaxLinkText) {
    skip(srCreateError, target);
    return;
  }
  std::unique_ptr<TLFNFileStream> file;
  if (made.Valid()) {
    file = std::make_unique<TLFNFileStream>(made.Release(), target, kFileBufferSize,
                                            FlushFilesOnClose);
  }
  // A small prepared entry's checked bytes into its file, in one write. Private files of later
  // entries may have taken the space the entry would have found alone: when the write fails
  // while any are held, they are given up (their entries are done again at their turn) and
  // the entry's file is made once more.
  auto write_decoded = [&]() {
    const auto size = static_cast<int64_t>(entry.UncompressedSize);
    auto write = [&]() {
      return size == 0 ||
             (file->Write(prepared->decoded.get(), size) == size && file->FlushBuffer());
    };
    if (write()) return;
    file.reset();
    platform::RemoveAt(dir, write_name);
    if (FreePrivateFiles(run, index)) {
      made = make_file();
      if (made.Valid()) {
        file = std::make_unique<TLFNFileStream>(made.Release(), target, kFileBufferSize,
                                                FlushFilesOnClose);
        if (write()) return;
        file.reset();
        platform::RemoveAt(dir, write_name);
      }
    }
    throw ECantWriteUCF("Cant write uncompressed file");
  };

  TargetSink sink(*this, file.get(), is_link);
  DecodeOutcome outcome;
  uint32_t calculated = 0;
  bool good = false;
  bool file_made = false;
  // Failed its check, yet kept on request (KeepUnverified).
  bool salvaged = false;
  if (prepared != nullptr) {
    // The worker's progress, raised as the one-thread run raises it.
    try {
      uint64_t written = 0;
      for (;;) {
        bool done = false;
        const auto steps = run.workers->TakeSteps(*prepared, done);
        for (const auto& step : steps) {
          for (uint64_t r = 0; r < step.repeat; ++r) {
            for (uint32_t k = 0; k < step.refills; ++k) {
              if (DoProcessMessages) Hooks.ProcessMessages();
            }
            if (step.flushed != 0) {
              written += step.flushed;
              ReportDecoded(written, entry.UncompressedSize, step.flushed);
            }
          }
        }
        if (done) break;
        PrepareAhead(run);
      }
      // What left the worker's decoding leaves the run here, as it would have left the
      // decoding here; the run's end removes a private file.
      if (prepared->error) std::rethrow_exception(prepared->error);
      if (prepared->close_failed) throw ECantWriteUCF("Cant write uncompressed file");
      // A file that fails its check gets no bytes: it is removed all the same.
      if (file && prepared->good) write_decoded();
    } catch (...) {
      if (file) {
        file.reset();
        platform::RemoveAt(dir, write_name);
      }
      throw;
    }
    calculated = prepared->crc;
    good = prepared->good;
    file_made = file != nullptr || prepared->output == PreparedEntry::Output::kFile || made_ahead;
    // Only the file the worker wrote may take the name, and only once it is checked in full.
    if (good && prepared->output == PreparedEntry::Output::kFile) {
      if (!platform::NamesDescriptorAt(prepared->dest_fd, prepared->temp_name,
                                       prepared->file_fd.Get()) ||
          !platform::MoveAt(prepared->dest_fd, prepared->temp_name, dir, name, replacing)) {
        drop_prepared();
        skip(srCreateError, target);
        return;
      }
      prepared->temp_name.clear();
    }
  } else {
    try {
      if (entry.CompressionMethod == kMethodStored) source.UseBuiltInDecryption();
      outcome = DecodeEntryData(run, source, sink, entry.CompressionMethod, entry.Flags,
                                entry.UncompressedSize, entry.CompressedSize, strong_cipher.get());
    } catch (...) {
      // A run that ends here leaves no half-written file that looks like an extracted one.
      if (file) {
        file.reset();
        platform::RemoveAt(dir, write_name);
      }
      throw;
    }

    calculated = sink.Crc();
    // A CRC can match by chance, or over bytes a decoder produced before it gave up.
    const bool crc_checked = !strong || aes->vendor_version == kAesVendorAe1;
    good = outcome.succeeded && outcome.authentic && outcome.status == CodecStatus::kOk &&
           sink.Written() == entry.UncompressedSize && (!crc_checked || calculated == entry.CRC);
    file_made = file != nullptr;
    salvaged = !good && KeepUnverified && file_made && !replacing && !is_link &&
               outcome.succeeded && outcome.status == CodecStatus::kOk &&
               sink.Written() == entry.UncompressedSize;
  }
  if (file) {
    // Date and mode go on once every byte is in the file (a later write would move the date)
    // and before the commit, so that a flushed file is flushed with them.
    if ((good || salvaged) && file->FlushBuffer()) {
      // The temporary file was made private; the entry's file gets what a new file would.
      if (replacing) ::fchmod(file->Handle(), run.new_file_mode);
      if (const auto date = run.dates.ToUnix(ValidDosDateTime(entry.DateTime))) {
        platform::SetLastWriteTime(file->Handle(), *date);
      }
      if (RetainAttributes) {
        platform::SetAttributes(file->Handle(), entry.ExternalAttributes, UnixHostMode(entry));
      }
    }
    try {
      file->Close();
    } catch (const EStreamError&) {
      file.reset();
      platform::RemoveAt(dir, write_name);
      throw ECantWriteUCF("Cant write uncompressed file");
    }
    // Someone who may write to the folder could have put another file under the temporary
    // name: only the file written here may take the old one's place.
    if (good && replacing &&
        (!platform::NamesDescriptorAt(dir, write_name, file->Handle()) ||
         !platform::ReplaceAt(dir, write_name, name))) {
      file.reset();
      platform::RemoveAt(dir, write_name);
      skip(srCreateError, target);
      return;
    }
    file.reset();
  }
  // The entry's own file, or what a failed entry leaves to remove.
  auto remove_made = [&]() {
    if (file_made && (prepared == nullptr || in_memory())) platform::RemoveAt(dir, write_name);
    if (prepared != nullptr) drop_prepared();
  };
  if (good && is_link) {
    const std::string& link_text = prepared != nullptr ? prepared->link_text : sink.LinkText();
    bool made_link;
    if (replacing) {
      made_link = platform::MakeTempLinkAt(dir, kPartPrefix, link_text, write_name);
      if (made_link && !platform::ReplaceAt(dir, write_name, name)) {
        platform::RemoveAt(dir, write_name);
        made_link = false;
      }
    } else {
      made_link = platform::MakeLinkAt(dir, name, link_text);
    }
    if (!made_link) {
      skip(srCreateError, target);
      return;
    }
  }

  if (good) {
    // The file made ahead is the entry's now.
    if (made_ahead) {
      prepared->made_ahead = false;
      ++files_made_ahead_;
    }
    decoded_crc_ = calculated;
    if (OnEndUnZip) OnEndUnZip(*this, index, target);
    ++entries_done_;
    return;
  }
  if (salvaged) {
    // Reported as failed, yet left in place for whoever asked to salvage it.
    if (OnBadCRC) OnBadCRC(*this, calculated, entry.CRC, index);
    --entries_to_do_;
    return;
  }
  if (strong) {
    // The check value took the password: the data is not what was written.
    if (OnBadCRC) OnBadCRC(*this, calculated, entry.CRC, index);
    --entries_to_do_;
    remove_made();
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
  remove_made();
}

void TUnZipper::ReportDecoded(uint64_t written, uint64_t size, size_t n) {
  if (OnFilePercentDone) OnFilePercentDone(*this, RoundPercent(written, size));
  bytes_done_ += static_cast<int64_t>(n);
  if (OnTotalPercentDone) {
    OnTotalPercentDone(*this, total_bytes_ > 0 ? RoundPercent(static_cast<uint64_t>(bytes_done_),
                                                              static_cast<uint64_t>(total_bytes_))
                                               : 0);
  }
}

void TUnZipper::FinishFolders(ExtractionRun& run) {
  // Names below the destination; doubled slashes and "." name no folder of their own.
  auto depth = [](const std::string& relative) {
    int names = 0;
    size_t start = 0;
    while (start < relative.size()) {
      size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      const std::string_view name(relative.data() + start, end - start);
      if (!name.empty() && name != ".") ++names;
      start = end + 1;
    }
    return names;
  };
  std::stable_sort(
      run.folder_modes.begin(), run.folder_modes.end(),
      [&](const auto& a, const auto& b) { return depth(a.relative) > depth(b.relative); });
  for (const auto& folder : run.folder_modes) {
    const platform::UniqueFd fd = run.dest.OpenFolderToChange(folder.relative);
    if (fd.Valid()) platform::SetAttributes(fd.Get(), folder.attributes, true);
  }
  run.folder_modes.clear();
}

}  // namespace selvane
