// The Zip run: gathering files from FilesList and LiteralItems, writing one entry per file, link or
// folder, the central directory and the end record, and putting the finished archive in place.
//
// Each entry is written once, front to back: a placeholder local header, the encryption header
// when a password is set, the data, and then the local header again over the placeholder with
// the final CRC and sizes, so no data descriptor is needed. An entry under the traditional
// cipher needs its CRC before its data (the encryption header carries the CRC's high bytes), so
// its source is read twice: a CRC pass, then the pass that stores it. Should the file change
// between the passes, the entry is written again rather than left with a header that
// contradicts its data.
//
// With a strong cipher the entry is AES-256 encrypted in the AE-2 layout instead: method 99,
// the real method in an extra field of its own, then salt, password check value, data and
// authentication code. AE-2 stores no CRC (the authentication code covers the data), so one
// pass over the source is enough.
//
// Sources are read with plain file descriptors in large blocks; stored data is encrypted in
// place in the block it was read into, and deflated data is gathered into a block of its own
// before it is encrypted and written, so the cipher and the output see large pieces.
#include "zip/zipper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_set>

#include "platform/ascii_case.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/random_pool.h"
#include "zip/aes_extra_field.h"
#include "zip/cipher.h"
#include "zip/crc32.h"
#include "zip/deflate.h"
#include "zip/dir_search.h"
#include "zip/errors.h"
#include "zip/match.h"
#include "zip/percent.h"
#include "zip/strong_cipher.h"
#include "zip/valid_date.h"
#include "zip/zip64_extra.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

constexpr size_t kCompressedBlockSize = 64 * 1024;
// A volume set is written without ZIP64, so its end record must count every entry in 16 bits
// (0xFFFF itself is the mark).
constexpr int kMaxVolumeSetEntries = 0xFFFE;
// An entry whose data may reach this size gets a ZIP64 local header: deflate may grow
// incompressible data by a few bytes per block and the cipher adds its header and code.
bool MayNeedZip64(uint64_t size) {
  return NeedsZip64(size + size / 8192 + 4096);
}

std::string NamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A stored folder path: no leading '/', no empty or "." components, and ".." resolved against
// the component before it or dropped when it would climb out (a stored name that climbs out of
// its folder would be refused by any careful reader); '/' after each component.
// The folder's components without "." and empty ones, ".." taking off the one before it, each
// followed by '/'. Views and one result string: it runs for every entry of a run.
std::string NormalizeStoredFolder(std::string_view folder) {
  std::string result;
  result.reserve(folder.size() + 1);
  size_t from = 0;
  while (from <= folder.size()) {
    size_t slash = folder.find('/', from);
    if (slash == std::string_view::npos) slash = folder.size();
    const std::string_view part = folder.substr(from, slash - from);
    if (part == "..") {
      if (!result.empty()) {
        result.pop_back();
        const size_t cut = result.rfind('/');
        result.resize(cut == std::string::npos ? 0 : cut + 1);
      }
    } else if (!part.empty() && part != ".") {
      result += part;
      result += '/';
    }
    from = slash + 1;
  }
  return result;
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

int64_t PercentOf(int64_t value, int64_t total) {
  if (total <= 0 || value <= 0) return 0;
  return RoundPercent(static_cast<uint64_t>(value), static_cast<uint64_t>(total));
}

uint32_t DosTimeOf(const struct stat& st) {
  return platform::UnixToDosDateTime(static_cast<int64_t>(st.st_mtim.tv_sec));
}

// Opens a gathered regular file for reading. O_NOFOLLOW and O_NONBLOCK keep a file that was
// replaced by a link or a FIFO since it was gathered from being followed or from blocking the
// run; the descriptor is refused unless it is still a regular file.
int OpenRegularSource(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (st.st_size > (1 << 20)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

// Opens a listed regular file for reading without looking at it again: the same flags as
// OpenRegularSource, and the seek to its end stands for the fstat. A FIFO or socket swapped
// in since the listing cannot seek and is refused; the end's offset is the size the entry
// announces, which its header must have room for. The descriptor is left at that end: a small
// file is read with pread and never needs the seek back (see ZipRun::source_at_end).
// A file listed small is not measured: the record's size stands, reading it whole tells a
// grown file, and the pread refuses a FIFO or socket swapped in (see WriteInMemory). The file
// is opened as open(path) would open it, but its folder, found as the path finds it, is looked
// up once for all its files that come in a row, and held open in `folder_fd` meanwhile.
int OpenListedSource(const std::string& path, struct stat& st, bool measure, std::string& folder,
                     platform::UniqueFd& folder_fd) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const size_t slash = path.rfind('/');
  int fd = -1;
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
    fd = ::open(path.c_str(), kFlags);
  } else {
    const std::string_view in(path.data(), slash);
    if (!folder_fd.Valid() || in != folder) {
      folder.assign(in);
      folder_fd = platform::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    fd = folder_fd.Valid() ? ::openat(folder_fd.Get(), path.c_str() + slash + 1, kFlags)
                           : ::open(path.c_str(), kFlags);
  }
  if (fd < 0) return -1;
  if (!measure) return fd;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    ::close(fd);
    return -1;
  }
  st.st_size = end;
  if (end > (1 << 20)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

}  // namespace

// The compressor pulls its input through the run's source reader.
class SourceInput : public DeflateInput {
 public:
  explicit SourceInput(TZipper& zipper) : zipper_(zipper) {}
  size_t Read(uint8_t* buffer, size_t n) override {
    return static_cast<size_t>(zipper_.ReadSourceBlock(buffer, static_cast<int64_t>(n)));
  }

 private:
  TZipper& zipper_;
};

// The compressor's small pieces are gathered into one block, which is then encrypted in place
// and written as a whole.
class ArchiveOutput : public DeflateOutput {
 public:
  ArchiveOutput(TZipper& zipper, std::vector<uint8_t>& block) : zipper_(zipper), block_(block) {}
  void Write(const uint8_t* data, size_t n) override {
    while (n > 0) {
      const size_t take = std::min(n, block_.size() - used_);
      std::memcpy(block_.data() + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ == block_.size()) Flush();
    }
  }
  void Flush() {
    if (used_ == 0) return;
    zipper_.WriteArchiveBlock(block_.data(), 1, used_);
    used_ = 0;
  }

 private:
  TZipper& zipper_;
  std::vector<uint8_t>& block_;
  size_t used_ = 0;
};

TZipper::TZipper() = default;

TZipper::~TZipper() {
  if (run_) Abort();
}

void TZipper::Assign(const TPersistent& source) {
  TUnZipper::Assign(source);
  const auto* other = dynamic_cast<const TZipper*>(&source);
  if (other == nullptr) return;
  PackLevel = other->PackLevel;
  Recurse = other->Recurse;
  Dispose = other->Dispose;
  store_paths_ = other->store_paths_;
  relative_paths_ = other->relative_paths_;
  store_volumes_ = other->store_volumes_;
  ZipAction = other->ZipAction;
  multi_zip_info_.Assign(other->multi_zip_info_);
  Store83Names = other->Store83Names;
  TempPath = other->TempPath;
  SkipIfArchiveBitNotSet = other->SkipIfArchiveBitNotSet;
  ResetArchiveBitOnZip = other->ResetArchiveBitOnZip;
  ExcludeList = other->ExcludeList;
  NoCompressList = other->NoCompressList;
  AddDirEntriesOnRecurse = other->AddDirEntriesOnRecurse;
  ArchiveMode = other->ArchiveMode;
  OneFileSystem = other->OneFileSystem;
  OnStartZipInfo = other->OnStartZipInfo;
  OnStartZip = other->OnStartZip;
  OnEndZip = other->OnEndZip;
  OnRecursingFile = other->OnRecursingFile;
  OnNoSuchFile = other->OnNoSuchFile;
  OnUpdate = other->OnUpdate;
  OnDisposeFile = other->OnDisposeFile;
  OnZipComplete = other->OnZipComplete;
  OnEncrypt = other->OnEncrypt;
  OnPrepareNextDisk = other->OnPrepareNextDisk;
  OnDeleteEntry = other->OnDeleteEntry;
}

void TZipper::SetStorePaths(bool value) {
  store_paths_ = value;
  if (!value) {
    store_volumes_ = false;
    relative_paths_ = false;
  }
}

void TZipper::SetRelativePaths(bool value) {
  relative_paths_ = value;
  if (value) {
    store_paths_ = true;
    Recurse = true;
  }
}

void TZipper::SetStoreVolumes(bool value) {
  store_volumes_ = value;
  if (value) store_paths_ = true;
}

void TZipper::SetZipComment(const std::string& text) {
  end_central_.SetZipComment(text);
  end_central_.CommentModified = true;
}

std::string TZipper::StoredName(const std::string& line) const {
  const bool folder = !line.empty() && line.back() == '/';
  const std::string_view whole(line);
  std::string_view dir;
  std::string_view name;
  if (folder) {
    dir = whole;
  } else {
    const size_t slash = whole.rfind('/');
    if (slash != std::string_view::npos) dir = whole.substr(0, slash + 1);
    name = whole.substr(slash == std::string_view::npos ? 0 : slash + 1);
  }
  if (!store_paths_) {
    // A folder has no name without its path.
    return folder ? std::string() : std::string(name);
  }
  if (relative_paths_ && !root_dir_.empty() && dir.starts_with(root_dir_)) {
    dir.remove_prefix(root_dir_.size());
  }
  std::string stored = NormalizeStoredFolder(dir);
  stored += name;
  return stored;
}

// ---- Helpers of the run ---------------------------------------------------------------------

void TZipper::ReportSkip(TSkipReason reason, const std::string& name) {
  if (!OnSkippingFile) return;
  SettleBeforeEvent();
  bool retry = false;
  OnSkippingFile(*this, reason, name, -1, retry);
}

void TZipper::SettleBeforeEvent() {
  if (!run_ || !run_->before_event) return;
  // Once is enough for the entry being started, and the hook writes entries that raise events
  // of their own.
  const std::function<void()> hook = std::move(run_->before_event);
  run_->before_event = nullptr;
  hook();
}

void TZipper::CheckCancel() {
  if (DoProcessMessages) Hooks.ProcessMessages();
  if (cancel_) {
    cancel_ = false;
    throw EUserCanceled("User Aborted Operation");
  }
}

bool TZipper::Excluded(const std::string& path) const {
  if (run_->exclude_patterns.empty()) return false;
  const std::string whole = platform::LowerAscii(path);
  const std::string name = NamePart(whole);
  for (const auto& pattern : run_->exclude_patterns) {
    const bool by_path = pattern.find('/') != std::string::npos;
    if (MatchPattern(pattern, by_path ? whole : name)) return true;
  }
  return false;
}

bool TZipper::NoCompress(const std::string& file_name) const {
  const std::string name = platform::LowerAscii(file_name);
  for (const auto& pattern : run_->no_compress_patterns) {
    if (MatchPattern(pattern, name)) return true;
  }
  return false;
}

bool TZipper::IsSelf(dev_t device, ino_t inode) const {
  return run_->have_self && device == run_->self_dev && inode == run_->self_ino;
}

void TZipper::CheckArchiveRoom(uint64_t more) {
  // A single archive takes ZIP64 records wherever a value passes its classic field.
  if (!run_->multi) return;
  const uint64_t position = static_cast<uint64_t>(run_->out->Position());
  if (position + more <= kMaxZipOffset) return;
  // Every offset a record holds is counted from the start of its own volume.
  throw EZipTooLarge(std::string(run_->multi ? "A volume" : "The archive") +
                     " would pass 4 GiB - 1 bytes, the limit of the ZIP format without ZIP64");
}

void TZipper::CloseSource() {
  if (!run_) return;
  if (run_->source_fd >= 0) ::close(run_->source_fd);
  run_->source_fd = -1;
  run_->source_at_end = false;
  run_->source_text.clear();
  run_->source_text_position = 0;
}

// ---- Entry data ---------------------------------------------------------------------------

int64_t TZipper::ReadSourceBlock(uint8_t* buffer, int64_t maximum) {
  ZipRun& run = *run_;
  int64_t n = 0;
  if (run.source_fd >= 0) {
    do {
      n = ::read(run.source_fd, buffer, static_cast<size_t>(maximum));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      throw EReadError("Cannot read " + run.source_name + ": " + std::strerror(errno));
    }
  } else {
    n = std::min<int64_t>(maximum,
                          static_cast<int64_t>(run.source_text.size() - run.source_text_position));
    std::memcpy(buffer, run.source_text.data() + run.source_text_position, static_cast<size_t>(n));
    run.source_text_position += static_cast<size_t>(n);
  }
  if (n <= 0) return 0;
  CountSourceBytes(n);
  run.running_crc = Crc32Buffer(run.running_crc, buffer, static_cast<size_t>(n));
  return n;
}

void TZipper::CountSourceBytes(int64_t n) {
  ZipRun& run = *run_;
  run.file_bytes_read += n;
  if (run.multi && static_cast<uint64_t>(run.file_bytes_read) > kMaxZipOffset) {
    throw EZipTooLarge(run.source_name +
                       ": files of 4 GiB or more cannot be stored in a volume set (volume sets "
                       "are written without ZIP64)");
  }
  run.bytes_done += n;
  if (OnFilePercentDone) {
    int percent = static_cast<int>(PercentOf(run.file_bytes_read, run.current_size));
    // In multi mode reading is the first half of a file's work; copying it into the volumes is
    // the second.
    if (run.multi) percent /= 2;
    OnFilePercentDone(*this, percent);
  }
  if (OnTotalPercentDone) {
    OnTotalPercentDone(*this, static_cast<int>(PercentOf(run.bytes_done, run.planned_total)));
  }
}

void TZipper::WriteArchiveBlock(uint8_t* buffer, size_t item_size, size_t item_count) {
  ZipRun& run = *run_;
  const size_t n = item_size * item_count;
  if (n == 0) return;
  if (run.strong_entry) {
    run.strong_entry->Encrypt(buffer, n);
  } else if (!Password.empty()) {
    if (OnEncrypt) {
      OnEncrypt(*this, buffer, n, Password);
    } else {
      cipher_.Encrypt(buffer, n);
    }
  }
  if (run.multi && static_cast<uint64_t>(run.data_out->Position()) + n > kMaxZipOffset) {
    throw EZipTooLarge(
        "A volume would pass 4 GiB - 1 bytes, the limit of volume sets (written without ZIP64)");
  }
  if (run.data_out->Write(buffer, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
    throw ENotEnoughRoom("Not enough room to write archive");
  }
  CheckCancel();
}

void TZipper::WriteLocalHeader(TStream& s, TZipHeaderInfo& header) {
  header.LocalExtraFieldLength = static_cast<uint16_t>(run_->entry_extra.size());
  header.WriteLocal(s);
  const auto n = static_cast<int64_t>(run_->entry_extra.size());
  if (n != 0 && s.Write(run_->entry_extra.data(), n) != n) {
    throw ENotEnoughRoom("Not enough room to write archive");
  }
}

void TZipper::WriteEntryBytes(const uint8_t* data, size_t n) {
  ZipRun& run = *run_;
  if (!run.multi) CheckArchiveRoom(n);
  if (run.data_out->Write(data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
    throw ENotEnoughRoom("Not enough room to write archive");
  }
}

bool TZipper::WriteFileData(const std::string& line, TZipHeaderInfo& h) {
  ZipRun& run = *run_;
  const bool encrypt = !Password.empty();
  const bool strong = encrypt && Strong != nullptr;
  const size_t salt_size = StrongSaltSize(kStrongAes256);
  const bool is_link = run.source_fd < 0;
  // A link's text is a few bytes: deflating it gains nothing.
  const bool store = PackLevel <= 0 || is_link || NoCompress(h.FileName());
  run.current_size = static_cast<int64_t>(h.UncompressedSize);
  const bool host_cipher = OnEncrypt && encrypt && !strong;
  if (!is_link && !run.multi && !host_cipher && h.UncompressedSize <= kInMemoryEntryLimit) {
    switch (WriteInMemory(line, h)) {
      case InMemory::kWritten:
        return true;
      case InMemory::kNoFile:
        run.planned_total -= run.current_size;
        ReportSkip(srFileOpenError, line);
        return false;
      case InMemory::kGrew:
        break;
    }
  }
  if (run.source_at_end) {
    if (::lseek(run.source_fd, 0, SEEK_SET) != 0) {
      throw EReadError("Cannot read " + line + ": " + std::strerror(errno));
    }
    run.source_at_end = false;
  }
  // The header written before the data must already have room for wide sizes.
  h.LocalZip64 = !run.multi && MayNeedZip64(h.UncompressedSize);

  for (int attempt = 0;; ++attempt) {
    h.Flags &= kFlagUtf8;
    h.CompressionMethod = store ? kMethodStored : kMethodDeflated;
    h.InternalAttributes = 2;
    run.file_bytes_read = 0;
    if (strong) {
      run.entry_extra = MakeAesExtraField({kAesVendorAe2, kStrongAes256, h.CompressionMethod});
      h.LocalExtraFieldLength = kAesExtraSize;
      h.VersionNeeded = kVersion51;
    }
    if (run.multi) {
      run.spool->Seek(0, soFromBeginning);
    } else {
      CheckArchiveRoom(h.LocalSize());
      WriteLocalHeader(*run.out, h);  // a placeholder, rewritten below
    }

    uint32_t first_crc = 0;
    if (strong) {
      WriteEntryBytes(run.strong_head.data(), salt_size + kStrongCheckSize);
    } else if (encrypt) {
      if (is_link) {
        first_crc = Crc32(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(run.source_text.data()), run.source_text.size()));
      } else {
        uint32_t crc = 0xFFFFFFFFu;
        off_t offset = 0;
        for (;;) {
          const ssize_t n = ::pread(run.source_fd, run.block.data(), run.block.size(), offset);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) throw EReadError("Cannot read " + line + ": " + std::strerror(errno));
          if (n == 0) break;
          crc = Crc32Buffer(crc, run.block.data(), static_cast<size_t>(n));
          offset += n;
        }
        first_crc = ~crc;
      }
      std::array<uint8_t, kEncryptionHeaderSize> header =
          MakeEncryptionHeader(cipher_, Password, first_crc, run.header_random);
      WriteEntryBytes(header.data(), header.size());
    }

    run.running_crc = 0xFFFFFFFFu;
    uint64_t compressed = 0;
    if (store) {
      for (;;) {
        const int64_t n = ReadSourceBlock(run.block.data(), static_cast<int64_t>(run.block.size()));
        if (n == 0) break;
        WriteArchiveBlock(run.block.data(), 1, static_cast<size_t>(n));
      }
      compressed = static_cast<uint64_t>(run.file_bytes_read);
      h.InternalAttributes = 0;
    } else {
      SourceInput input(*this);
      ArchiveOutput output(*this, run.out_block);
      const DeflateResult result = run.deflater->Compress(input, output, PackLevel);
      output.Flush();
      compressed = result.compressed_size;
      if (result.stored_whole) {
        h.CompressionMethod = kMethodStored;
      } else {
        h.Flags |= result.flags;
      }
      h.InternalAttributes = result.is_text ? 1 : 0;
    }
    const uint32_t crc = ~run.running_crc;

    if (strong) {
      const auto mac = run.strong_entry->Mac();
      run.strong_entry.reset();
      WriteEntryBytes(mac.data(), mac.size());
    } else if (encrypt && crc != first_crc) {
      // The file changed between the CRC pass and the data pass: the encryption header's check
      // bytes would contradict the data. Write the entry again, or give up on the file.
      run.bytes_done -= run.file_bytes_read;
      if (!run.multi) run.out->Seek(h.RelativeOffset, soFromBeginning);
      if (attempt >= 2 || is_link || ::lseek(run.source_fd, 0, SEEK_SET) != 0) {
        run.planned_total -= run.current_size;
        ReportSkip(srFileOpenError, line);
        return false;
      }
      continue;
    }

    const uint64_t overhead = strong    ? salt_size + kStrongCheckSize + kStrongMacSize
                              : encrypt ? kEncryptionHeaderSize
                                        : 0;
    const uint64_t total_compressed = compressed + overhead;
    if (run.multi && total_compressed > kMaxZipOffset) {
      throw EZipTooLarge(line + ": the entry would pass 4 GiB - 1 bytes");
    }
    // An AE-2 entry's data is covered by its authentication code instead: a CRC of the plain
    // text would only tell an attacker something about it.
    h.CRC = strong ? 0 : crc;
    // The bytes actually read, not the size at opening: the archive must describe its data.
    h.UncompressedSize = static_cast<uint64_t>(run.file_bytes_read);
    h.CompressedSize = total_compressed;
    if (encrypt) h.Flags |= kFlagEncrypted;
    if (strong) {
      StoreLe16(run.entry_extra.data() + kAesExtraMethod, h.CompressionMethod);
      h.CompressionMethod = kMethodAes;
    }
    break;
  }

  if (run.multi) {
    PlaceSpooledEntry(h);
  } else {
    const int64_t end = run.out->Position();
    run.out->Seek(h.RelativeOffset, soFromBeginning);
    WriteLocalHeader(*run.out, h);
    run.out->Seek(end, soFromBeginning);
  }
  if (!run.entry_extra.empty()) {
    h.ExtraFieldLength = static_cast<uint16_t>(run.entry_extra.size());
    run.central_extras[&h] = run.entry_extra;
  }
  if (OnEndZip) {
    OnEndZip(*this, line, h.UncompressedSize, h.CompressedSize,
             run.volumes_bytes + run.out->Position());
  }
  return true;
}

TZipper::InMemory TZipper::WriteInMemory(const std::string& line, TZipHeaderInfo& h) {
  ZipRun& run = *run_;
  EntryJob& job = run.in_memory;
  job.fd = run.source_fd;
  job.name = run.source_name;
  job.size_at_open = h.UncompressedSize;
  job.level = PackLevel <= 0 || NoCompress(h.FileName()) ? 0 : PackLevel;
  job.password = Password;
  job.header_random = run.header_random;
  job.strong = std::move(run.strong_entry);
  job.strong_head.clear();
  if (job.strong) {
    const size_t head = StrongSaltSize(kStrongAes256) + kStrongCheckSize;
    job.strong_head.assign(run.strong_head.begin(), run.strong_head.begin() + head);
  }
  job.grew = false;
  job.data.clear();
  job.reads.clear();
  job.crc = 0;
  job.uncompressed = 0;
  job.stored_whole = false;
  job.is_text = false;
  job.deflate_flags = 0;
  job.error = nullptr;
  job.unseekable = false;
  {
    // The job lives as long as the run: the password's copy does not.
    struct WipePassword {
      std::string& text;
      ~WipePassword() {
        std::fill(text.begin(), text.end(), '\0');
        text.clear();
      }
    } wipe{job.password};
    EncodeEntry(job, run.deflater.get(), run.never_stop);
  }
  // A file listed small was opened without a look: what turned out not to be one is skipped,
  // as it would have been when opened.
  if (job.unseekable) {
    job.error = nullptr;
    run.strong_entry = std::move(job.strong);
    return InMemory::kNoFile;
  }
  if (job.error) {
    const std::exception_ptr error = job.error;
    job.error = nullptr;
    std::rethrow_exception(error);
  }
  if (job.grew) {
    // Read with pread: the descriptor is where it was, and the writer's own way takes over.
    run.strong_entry = std::move(job.strong);
    return InMemory::kGrew;
  }
  WriteEncoded(line, job, h);
  return InMemory::kWritten;
}

void TZipper::DrawRandom(std::span<uint8_t> out) {
  platform::PooledRandomBytes(out);
}

void TZipper::DrawEntryRandom() {
  ZipRun& run = *run_;
  if (Password.empty()) return;
  if (Strong == nullptr) {
    DrawRandom(run.header_random);
    return;
  }
  const size_t salt_size = StrongSaltSize(kStrongAes256);
  run.strong_entry =
      Strong->NewEntry(Password, kStrongAes256, std::span(run.strong_head.data(), salt_size));
  const auto check = run.strong_entry->CheckValue();
  std::copy(check.begin(), check.end(), run.strong_head.begin() + salt_size);
}

bool TZipper::ZipLine(const std::string& line, TZipHeaderInfo& h, const struct stat* listed) {
  const LineStart start = StartLine(line, h, listed);
  if (start == LineStart::kSkip) {
    run_->planned_total -= run_->skipped_size;
    return false;
  }
  struct SourceGuard {
    TZipper& zipper;
    ~SourceGuard() { zipper.CloseSource(); }
  } guard{*this};
  if (start == LineStart::kFolder) {
    WriteFolderEntry(line, h);
    return true;
  }
  return WriteFileData(line, h);
}

TZipper::LineStart TZipper::StartLine(const std::string& line, TZipHeaderInfo& h,
                                      const struct stat* listed) {
  ZipRun& run = *run_;
  run.strong_entry.reset();
  run.skipped_size = 0;
  run.file_bytes_read = 0;
  run.entry_extra.clear();
  if (line.empty()) return LineStart::kSkip;
  const bool folder = line.back() == '/';
  const std::string path = folder ? platform::ExcludeTrailingSlash(line) : line;
  run.source_name = path;

  struct stat st {};
  const bool is_listed = listed != nullptr;
  if (is_listed) st = *listed;
  const bool found = is_listed || ::lstat(path.c_str(), &st) == 0;
  int64_t size = 0;
  if (folder) {
    if (found && S_ISDIR(st.st_mode)) {
      h.DateTime = DosTimeOf(st);
      h.ExternalAttributes = platform::ExternalAttributes(st.st_mode, path);
    } else {
      h.DateTime = platform::NowDosDateTime();
      h.ExternalAttributes = platform::ExternalAttributes(S_IFDIR | 0755, path);
    }
  } else {
    if (!found) return LineStart::kSkip;  // gone since it was gathered
    if (S_ISLNK(st.st_mode)) {
      const std::optional<std::string> text = platform::ReadLink(path);
      if (!text) {
        ReportSkip(srFileOpenError, line);
        return LineStart::kSkip;
      }
      run.source_text = *text;
      run.source_text_position = 0;
      st.st_size = static_cast<off_t>(text->size());
    } else if (S_ISREG(st.st_mode)) {
      for (;;) {
        const bool measure = st.st_size < 0 || st.st_size > off_t{kInMemoryEntryLimit};
        run.source_fd =
            is_listed ? OpenListedSource(path, st, measure, run.source_folder, run.source_folder_fd)
                      : OpenRegularSource(path, st);
        run.source_at_end = is_listed && measure;
        if (run.source_fd >= 0) break;
        bool retry = false;
        SettleBeforeEvent();
        if (OnSkippingFile) OnSkippingFile(*this, srFileOpenError, line, -1, retry);
        if (!retry) return LineStart::kSkip;
      }
    } else {
      // FIFOs, sockets and devices have no contents to store (and opening a FIFO could block
      // the run forever): they are reported as skipped, never opened.
      ReportSkip(srFileOpenError, line);
      return LineStart::kSkip;
    }
    size = st.st_size;
    if (run.multi && static_cast<uint64_t>(size) > kMaxZipOffset) {
      CloseSource();
      throw EZipTooLarge(line +
                         ": files of 4 GiB or more cannot be stored in a volume set (volume sets "
                         "are written without ZIP64)");
    }
    h.DateTime = DosTimeOf(st);
    h.ExternalAttributes = platform::ExternalAttributes(st.st_mode, path);
    h.UncompressedSize = static_cast<uint64_t>(size);
  }

  // Whatever ends the entry here leaves no source open.
  struct SourceGuard {
    TZipper& zipper;
    bool keep = false;
    ~SourceGuard() {
      if (!keep) zipper.CloseSource();
    }
  } guard{*this};

  const std::string stored = StoredName(line);
  const size_t slash = stored.rfind('/');
  if (slash == std::string::npos) {
    h.SetFileName(stored);
  } else {
    h.SetDirectory(stored.substr(0, slash + 1));
    h.SetFileName(stored.substr(slash + 1));
  }
  h.VersionMadeBy = kVersionMadeByUnix;
  h.VersionNeeded = kVersion20;
  h.DiskNumberStart = static_cast<uint16_t>(run.volume);
  h.InternalAttributes = folder ? 0 : 2;
  h.Flags = 0;

  const std::string full = h.FullName();
  // "." or "/" (or a folder without its path) has no name to store.
  if (full.empty()) return LineStart::kSkip;
  if (run.names.Contains(full)) {
    CloseSource();
    ReportSkip(srNoOverwrite, line);
    run.skipped_size = size;
    return LineStart::kSkip;
  }
  bool skip = false;
  if (OnStartZip) OnStartZip(*this, line, h, skip);
  if (skip) {
    run.skipped_size = size;
    return LineStart::kSkip;
  }
  guard.keep = true;
  if (folder) return LineStart::kFolder;
  DrawEntryRandom();
  return LineStart::kData;
}

void TZipper::WriteFolderEntry(const std::string& line, TZipHeaderInfo& h) {
  ZipRun& run = *run_;
  h.CompressionMethod = kMethodStored;
  h.CompressedSize = 0;
  h.UncompressedSize = 0;
  h.CRC = 0;
  if (run.multi) {
    PlaceRecord(h.LocalSize(), true);
    h.DiskNumberStart = static_cast<uint16_t>(run.volume);
  } else {
    CheckArchiveRoom(h.LocalSize());
  }
  h.WriteLocal(*run.out);
  if (OnEndZip) OnEndZip(*this, line, 0, 0, 0);
}

void TZipper::AddEntry(TZipHeaderInfo* header) {
  std::unique_ptr<TZipHeaderInfo> owned(header);
  ZipRun& run = *run_;
  if (run.multi && run.entries->Count() >= kMaxVolumeSetEntries) {
    throw EZipTooLarge(
        "A volume set holds at most 65534 entries (volume sets are written without "
        "ZIP64)");
  }
  run.entries->Add(owned.get());
  TZipHeaderInfo* entry = owned.release();
  run.names.Add(entry->FullName());
  ++run.end.EntriesThisDisk;
  ++run.end.TotalEntries;
}

const struct stat* TZipper::ListedAt(size_t index) const {
  return index < run_->listed.size() ? run_->listed[index] : nullptr;
}

bool TZipper::ZipAndAdd(const std::string& line, const struct stat* listed) {
  if (run_->multi && run_->entries->Count() >= kMaxVolumeSetEntries) {
    throw EZipTooLarge(
        "A volume set holds at most 65534 entries (volume sets are written without "
        "ZIP64)");
  }
  std::unique_ptr<TZipHeaderInfo> header(NewEntry());
  if (!ZipLine(line, *header, listed)) return false;
  AddZipped(line, std::move(header));
  return true;
}

void TZipper::AddZipped(const std::string& line, std::unique_ptr<TZipHeaderInfo> header) {
  ++run_->files_added;
  AddEntry(header.release());
  if (Dispose) run_->dispose.push_back(line);
}

// ---- Gathering ------------------------------------------------------------------------------

void TZipper::Gather() {
  ZipRun& run = *run_;
  run.planned_total = 0;
  run.bytes_done = 0;

  // Under zaFreshen only files that already have an entry take part.
  std::unordered_set<std::string> existing;
  const bool freshen = ZipAction == zaFreshen;
  if (freshen && entries_) {
    for (int i = 0; i < entries_->Count(); ++i) existing.insert(entries_->Entry(i)->FullName());
  }
  auto wanted = [&](const std::string& line) {
    return !freshen || existing.count(StoredName(line)) != 0;
  };
  auto check_size = [&](const std::string& path, uint64_t size) {
    if (run.multi && size > kMaxZipOffset) {
      throw EZipTooLarge(path +
                         ": files of 4 GiB or more cannot be stored in a volume set (volume sets "
                         "are written without ZIP64)");
    }
  };

  std::vector<std::string> gathered;
  // Takes what a walk returns: its files and links, and with recursion its folders.
  auto take_walk = [&](TDirSearch& search, bool recurse) {
    search.OnTooDeep = [&](const std::string& path) { ReportSkip(srFileOpenError, path); };
    search.OnSkipped = [&](const std::string& path) { ReportSkip(srFileOpenError, path); };
    uint64_t size = 0;
    for (std::string item = search.NextMatch(size); !item.empty(); item = search.NextMatch(size)) {
      if (OnRecursingFile) OnRecursingFile(*this, item);
      if (item.back() == '/') {
        if (recurse && AddDirEntriesOnRecurse && wanted(item)) gathered.push_back(item);
        continue;
      }
      if (Excluded(item)) continue;
      CheckCancel();
      struct stat st {};
      if (run.have_self && ::lstat(item.c_str(), &st) == 0 && IsSelf(st.st_dev, st.st_ino)) {
        continue;
      }
      if (!wanted(item)) continue;
      check_size(item, size);
      run.planned_total += static_cast<int64_t>(size);
      gathered.push_back(item);
    }
  };

  std::vector<std::string> wildcard_lines;
  for (const std::string& given : FilesList) {
    if (given.empty()) continue;
    if (given.back() == '/') {
      if (wanted(given)) gathered.push_back(given);
      continue;
    }
    if (HasWildcards(given)) {
      wildcard_lines.push_back(given);
      continue;
    }
    std::string line = given.find('/') == std::string::npos ? root_dir_ + given : given;
    if (Excluded(line)) continue;
    struct stat st {};
    if (::lstat(line.c_str(), &st) != 0) {
      if (OnNoSuchFile) OnNoSuchFile(*this, line);
      continue;
    }
    if (IsSelf(st.st_dev, st.st_ino)) continue;
    if (S_ISDIR(st.st_mode)) {
      // A folder named without its '/' stands for its folder entry.
      line += '/';
      if (wanted(line)) gathered.push_back(line);
      continue;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      ReportSkip(srFileOpenError, line);  // FIFO, socket or device
      continue;
    }
    if (!wanted(line)) continue;
    check_size(line, static_cast<uint64_t>(st.st_size));
    run.planned_total += st.st_size;
    gathered.push_back(line);
  }

  for (std::string line : wildcard_lines) {
    bool recurse = Recurse;
    if (line[0] == '|') {
      recurse = false;
      line.erase(0, 1);
    } else if (line[0] == '>') {
      recurse = true;
      line.erase(0, 1);
    }
    const size_t slash = line.rfind('/');
    std::string folder;
    if (slash == std::string::npos) {
      folder = root_dir_;
    } else {
      folder = slash == 0 ? std::string("/") : line.substr(0, slash);
    }
    std::string pattern(line, slash == std::string::npos ? 0 : slash + 1);
    if (pattern == "*.*" || pattern.empty()) pattern.assign(1, '*');
    if (!HasWildcards(folder) && !folder.empty() && !platform::DirectoryExists(folder)) continue;

    TDirSearch search(folder, recurse, pattern);
    take_walk(search, recurse);
  }

  for (const std::string& given : LiteralItems) {
    if (given.empty()) continue;
    std::string path = given.find('/') == std::string::npos ? root_dir_ + given : given;
    const bool named_as_folder = path.back() == '/';
    if (named_as_folder) path = platform::ExcludeTrailingSlash(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || (named_as_folder && !S_ISDIR(st.st_mode))) {
      if (OnNoSuchFile) OnNoSuchFile(*this, path);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      TDirSearch search(path, TDirSearch::WholeTree{});
      if (OneFileSystem) search.OneDevice = static_cast<uint64_t>(st.st_dev);
      take_walk(search, true);
      continue;
    }
    if (IsSelf(st.st_dev, st.st_ino) || Excluded(path)) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      ReportSkip(srFileOpenError, path);  // FIFO, socket or device
      continue;
    }
    if (!wanted(path)) continue;
    check_size(path, static_cast<uint64_t>(st.st_size));
    run.planned_total += st.st_size;
    gathered.push_back(path);
  }
  // Lines before these have no record; each of these carries its own, so that nothing is
  // looked up by its path.
  run.listed_items = std::move(ListedItems);
  ListedItems.clear();
  run.listed.assign(gathered.size(), nullptr);
  for (TListedItem& item : run.listed_items) {
    std::string& line = item.line;
    const struct stat& st = item.st;
    if (line.empty()) continue;
    if (line.back() == '/') {
      if (AddDirEntriesOnRecurse && wanted(line)) {
        run.listed.push_back(&st);
        gathered.push_back(std::move(line));
      }
      continue;
    }
    if (IsSelf(st.st_dev, st.st_ino) || Excluded(line)) continue;
    CheckCancel();
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      ReportSkip(srFileOpenError, line);  // FIFO, socket or device
      continue;
    }
    if (!wanted(line)) continue;
    check_size(line, static_cast<uint64_t>(st.st_size));
    run.planned_total += st.st_size;
    run.listed.push_back(&st);
    gathered.push_back(std::move(line));
  }
  FilesList = std::move(gathered);
  // A volume set that cannot hold them all fails before a volume is written.
  if (run.multi && FilesList.size() > static_cast<size_t>(kMaxVolumeSetEntries)) {
    throw EZipTooLarge(
        "A volume set holds at most 65534 entries (volume sets are written without "
        "ZIP64)");
  }
}

// ---- Central directory and completion -----------------------------------------------------

void TZipper::WriteCentralDirectory() {
  ZipRun& run = *run_;
  TEndCentral& end = run.end;
  run.entries_this_volume = 0;
  uint64_t directory_size = 0;
  bool first = true;
  for (int i = 0; i < run.entries->Count(); ++i) {
    TZipHeaderInfo& entry = *run.entries->Entry(i);
    if (run.multi) {
      PlaceRecord(entry.CentralSize(), false);
    } else {
      CheckArchiveRoom(entry.CentralSize());
    }
    const int64_t start = run.out->Position();
    if (first) {
      end.CentralDirOffset = static_cast<uint64_t>(start);
      end.CentralStartDisk = static_cast<uint16_t>(run.volume);
      first = false;
    }
    entry.CentralOffset = static_cast<uint64_t>(start);
    const auto extra = run.central_extras.find(&entry);
    if (extra != run.central_extras.end()) {
      entry.WriteCentral(*run.out, extra->second);
    } else {
      entry.ExtraFieldLength = 0;
      entry.WriteCentral(*run.out);
    }
    directory_size += static_cast<uint64_t>(run.out->Position() - start);
    ++run.entries_this_volume;
  }
  if (first) {
    end.CentralDirOffset = static_cast<uint64_t>(run.out->Position());
    end.CentralStartDisk = static_cast<uint16_t>(run.volume);
  }
  end.CentralDirSize = directory_size;
  end.ThisDisk = static_cast<uint16_t>(run.volume);
  end.EntriesThisDisk = run.entries_this_volume;
  end.TotalEntries = static_cast<uint64_t>(run.entries->Count());
  if (run.multi) {
    if (end.NeedsZip64()) {
      throw EZipTooLarge(
          "A volume set would need ZIP64 records, which volume sets are written "
          "without");
    }
    PlaceRecord(end.EndCentralSize(), false);
    end.EntriesThisDisk = run.entries_this_volume;
  }
  end.ZipCommentOffset =
      end.ClassicRecordAt(static_cast<uint64_t>(run.out->Position())) + kEndCentralSize;
  end.Write(*run.out);
}

void TZipper::Complete() {
  ZipRun& run = *run_;
  if (run.multi) {
    CompleteVolumes();
  } else if (MakeOutput) {
    run.out->Close();
    run.out.reset();
    volume_count_ = 1;
  } else {
    PutArchiveInPlace();
    volume_count_ = 1;
  }

  if (Dispose) {
    for (const std::string& line : run.dispose) {
      if (line.empty() || line.back() == '/') continue;  // folders stay
      bool skip = false;
      if (OnDisposeFile) OnDisposeFile(*this, line, skip);
      if (!skip) platform::DeleteFile(line);  // a failed deletion is not the run's failure
    }
  }

  // The component now describes the archive it wrote, without reading it again.
  archive_.reset();
  end_central_.Assign(run.end);
  end_central_.CommentModified = false;
  FreeDirectory();
  entries_ = std::move(run.entries);
  struct stat st {};
  if (::stat(zip_name_.c_str(), &st) == 0) {
    archive_date_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    archive_size_ = st.st_size;
  }
  current_volume_ = run.end.ThisDisk;
  multi_mode_ = run.end.ThisDisk != 0 ? mmBlocks : mmNone;
  scanned_ = false;
  zfc_name_.clear();
  RebuildSortedView();
  if (OnTotalPercentDone) OnTotalPercentDone(*this, 100);
}

void TZipper::Abort() {
  if (!run_) return;
  ZipRun& run = *run_;
  CloseSource();
  run.spool.reset();
  if (!run.spool_name.empty()) platform::DeleteFile(run.spool_name);
  run.out.reset();
  if (!run.temp_name.empty()) platform::DeleteFile(run.temp_name);
  for (const std::string& temp : run.volume_temps) {
    if (!temp.empty()) platform::DeleteFile(temp);
  }
}

// ---- The run --------------------------------------------------------------------------------

int TZipper::Zip() {
  cancel_ = false;
  if (IsBlank(zip_name_) && !archive_) {
    FilesList.clear();
    LiteralItems.clear();
    ListedItems.clear();
    return 0;
  }
  const bool saved_busy = busy_;
  const TZipSortMode saved_sort = SortMode;
  const bool saved_keep_open = KeepZipOpen;
  busy_ = true;
  KeepZipOpen = true;
  auto restore = [&]() {
    // Keys derived ahead of time for this run are of no use to another.
    if (Strong) Strong->Forget();
    SortMode = saved_sort;
    KeepZipOpen = saved_keep_open;
    busy_ = saved_busy;
    FilesList.clear();
    LiteralItems.clear();
    ListedItems.clear();
  };

  int result = 0;
  run_ = std::make_unique<ZipRun>();
  try {
    ZipRun& run = *run_;
    run.multi = multi_zip_info_.MultiMode != mmNone;
    for (const auto& pattern : ExcludeList)
      run.exclude_patterns.push_back(platform::LowerAscii(pattern));
    for (const auto& pattern : NoCompressList) {
      run.no_compress_patterns.push_back(platform::LowerAscii(pattern));
    }
    struct stat self {};
    if (::stat(zip_name_.c_str(), &self) == 0) {
      if (S_ISDIR(self.st_mode)) throw EFCreateError("Cannot create " + zip_name_ + ": a folder");
      run.have_self = true;
      run.self_dev = self.st_dev;
      run.self_ino = self.st_ino;
    }
    // A multi-volume run always writes a new set. A run into MakeOutput updates only the
    // archive ArchiveStream reads, if any: ZipName then names no file of its own.
    run.updating = !run.multi && (MakeOutput ? static_cast<bool>(ArchiveStream)
                                             : platform::FileExists(zip_name_));
    if (run.updating) LoadExisting();

    if (!FilesList.empty() || !LiteralItems.empty() || !ListedItems.empty()) Gather();
    // Sized once for every name the run may store, instead of growing through a large tree.
    const size_t most_names =
        FilesList.size() + (entries_ ? static_cast<size_t>(entries_->Count()) : 0);
    run.names.Reserve(most_names);

    run.deflater = std::make_unique<Deflater>();
    run.block.resize(kBlockSize);
    run.out_block.resize(kCompressedBlockSize);
    run.entries = std::make_unique<TSortedZip>(dupError, true);
    run.end.Clear();
    if (run.updating || end_central_.CommentModified) {
      // The comment the component holds goes into the new archive.
      if (run.updating) ZipComment();
      run.end.Assign(end_central_);
      run.end.EntriesThisDisk = 0;
      run.end.TotalEntries = 0;
      run.end.CommentModified = false;
    }

    if (run.multi) {
      StartVolumes();
    } else if (MakeOutput) {
      run.out = MakeOutput();
      run.data_out = run.out.get();
    } else {
      std::string temp;
      int fd = platform::CreateTempFile(platform::ExtractFileDir(zip_name_), kTempPrefix, temp);
      if (fd < 0 && run.updating) {
        // The archive's folder takes no new files, but the archive itself may be rewritten.
        const std::string folder = !TempPath.empty() && platform::DirectoryExists(TempPath)
                                       ? TempPath
                                       : platform::TempFolder();
        fd = platform::CreateTempFile(folder, kTempPrefix, temp);
      }
      if (fd < 0) {
        throw EFCreateError("Cannot create " + zip_name_ + ": " + std::strerror(errno));
      }
      run.temp_name = temp;
      run.out = std::make_unique<TArchiveOutput>(fd, temp, kOutputBufferSize);
      run.data_out = run.out.get();
    }

    if (run.updating) CarryOver();

    if (!FilesList.empty()) {
      bool stop = false;
      if (OnStartZipInfo) {
        OnStartZipInfo(*this, static_cast<int>(FilesList.size()), run.planned_total, run.end, stop);
      }
      if (stop) throw EUserCanceled("User canceled Zip operation");
      // Every byte is counted once when read and once when copied into the volumes.
      if (run.multi) run.planned_total *= 2;
      if (CanWriteInParallel()) {
        ZipInParallel();
      } else {
        const size_t count = FilesList.size();
        for (size_t i = 0; i < count; ++i) ZipAndAdd(FilesList[i], ListedAt(i));
      }
    }

    WriteCentralDirectory();
    if (run.multi) {
      FinishVolume();
    } else {
      // A rewritten entry may have left bytes beyond the end record.
      if (!run.out->TruncateHere()) throw EWriteError("Stream write error");
    }
    run.deflater.reset();
    if (!run.spool_name.empty()) {
      run.spool.reset();
      platform::DeleteFile(run.spool_name);
      run.spool_name.clear();
    }

    restore();
    Complete();
    result = run.files_added;
  } catch (...) {
    Abort();
    run_.reset();
    restore();
    CloseZip();
    throw;
  }
  run_.reset();
  CloseZip();
  if (OnZipComplete) OnZipComplete(*this, result);
  return result;
}

}  // namespace selvane
