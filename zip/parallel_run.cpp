// The calling thread's side of a parallel run. Ahead of the entry it is at, it prepares the
// entries that follow, in archive order, as far as the workers' byte budget allows: it reads
// each local header, checks the password against the encryption header (deriving a strong
// entry's keys, in order, on this thread), makes the private file the entry is decoded into,
// and hands the entry over, in batches: a worker is woken once for many small entries. A small
// entry is decoded into memory and a large one into its private file. An entry whose preparation
// meets anything unusual (a bad header, an unknown method, a wrong password, a name that cannot be
// made) is not handed over: the extraction step does it alone, as a one-thread run does, when its
// turn comes.
//
// Events, questions and names stay on this thread: the extraction step takes each entry up in
// archive order, raises its events as a one-thread run would (replaying the worker's progress
// steps), and only then gives the checked private file its final name, or makes a small
// entry's file from its decoded bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/beneath.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/flat_string_set.h"
#include "zip/aes_extra_field.h"
#include "zip/entry_kind.h"
#include "zip/extraction_run.h"
#include "zip/unzipper.h"
#include "zip/valid_date.h"
#include "zip/zip_format.h"

namespace selvane {
bool TUnZipper::RunsInParallel() const {
  // A volume set moves from volume to volume under the reader; a host's own decryption runs
  // on the host's thread.
  return WorkerCount() > 1 && multi_mode_ == mmNone && !OnDecrypt && entries_to_do_ > 1;
}

void TUnZipper::StartWorkers(ExtractionRun& run) {
  // More workers than entries would only wait.
  const int count = std::max(1, std::min({WorkerCount(), entries_to_do_, 64}));
  run.workers = std::make_unique<DecodingWorkers>(count);
  ++run.generation;
  run.prepare_from = 0;
}

void TUnZipper::PrepareAhead(ExtractionRun& run) {
  while (run.prepare_from < Count()) {
    const TZipHeaderInfo& entry = *sorted_->Entry(run.prepare_from);
    if ((!DoAll && !entry.Selected) || entry.FileName().empty()) {
      ++run.prepare_from;
      continue;
    }
    const bool to_file = !TestOnly && !IsLinkEntry(entry);
    const bool in_memory = to_file && entry.UncompressedSize <= SmallEntrySize;
    // Known from the directory before anything is read: the data with its authentication
    // code is never larger than the entry's compressed size and the code.
    const uint64_t bound = entry.CompressedSize + kStrongMacSize;
    const size_t cost = DecodingWorkers::kEntryOverhead +
                        (bound <= DecodingWorkers::kWholeRead ? bound : 0) +
                        (in_memory ? entry.UncompressedSize : 0);
    const bool holds_file = to_file && !in_memory;
    if (!run.workers->Reserve(cost, holds_file)) break;
    std::shared_ptr<PreparedEntry> prepared;
    try {
      prepared = PrepareEntry(run, run.prepare_from, cost, in_memory);
    } catch (...) {
      // What fails here (an unreadable header, keys that cannot be derived) is met again by
      // the extraction step at the entry's turn, after the entries before it, as when alone.
      prepared = nullptr;
    }
    ++run.prepare_from;
    if (!prepared) {
      run.workers->Unreserve(cost, holds_file);
      continue;
    }
    prepared->generation = run.generation;
    run.prepared.push_back(prepared);
    run.batch.push_back(prepared);
    run.batch_bytes += bound + entry.UncompressedSize;
    // A large entry is worth a wake of its own; small ones wait for company.
    if (holds_file || run.batch.size() >= ExtractionRun::kBatchEntries ||
        run.batch_bytes >= ExtractionRun::kBatchBytes) {
      HandBatch(run);
    }
  }
  // Nothing more to wait for.
  if (run.prepare_from >= Count()) HandBatch(run);
}

bool TUnZipper::NamesStayApart() const {
  // Paths below the destination in lower case, as a file system that folds case sees them.
  platform::FlatStringSet files;
  platform::FlatStringSet folders;
  files.Reserve(static_cast<size_t>(Count()));
  std::string relative;
  std::string last_relative = "\n";
  std::string folder;  // last_relative so compared, without trailing slashes
  std::string path;
  for (int i = 0; i < Count(); ++i) {
    const TZipHeaderInfo& entry = *sorted_->Entry(i);
    // A link made at its turn could stand where a later entry's folder was made ahead.
    if (IsLinkEntry(entry)) return false;
    if (!TargetFolder(entry, relative)) continue;
    if (relative != last_relative) {
      last_relative.swap(relative);
      folder = platform::LowerAscii(last_relative);
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      // Names that two spellings reach ("a//b", "a/./b") are not compared: such an archive
      // goes the one-thread way.
      if (folder.find("//") != std::string::npos || folder == "." || folder.rfind("./", 0) == 0 ||
          folder.find("/./") != std::string::npos ||
          (folder.size() >= 2 && folder.compare(folder.size() - 2, 2, "/.") == 0)) {
        return false;
      }
      for (size_t end = folder.find('/'); end != std::string::npos;
           end = folder.find('/', end + 1)) {
        folders.Insert(std::string_view(folder).substr(0, end));
      }
      if (!folder.empty()) folders.Insert(folder);
    }
    if (entry.FileName().empty()) continue;
    path.assign(folder);
    if (!folder.empty()) path += '/';
    for (const char c : entry.FileName()) path += platform::LowerAsciiChar(c);
    if (!files.Insert(path)) return false;
  }
  for (size_t at = 0; at < files.Size(); ++at) {
    if (folders.Contains(files.At(at))) return false;
  }
  return true;
}

void TUnZipper::HandBatch(ExtractionRun& run) {
  if (run.batch.empty()) return;
  run.workers->Hand(run.batch);
  run.batch.clear();
  run.batch_bytes = 0;
}

std::shared_ptr<PreparedEntry> TUnZipper::PrepareEntry(ExtractionRun& run, int index, size_t cost,
                                                       bool in_memory) {
  const TZipHeaderInfo& entry = *sorted_->Entry(index);
  const std::string stored_name = entry.Directory() + entry.FileName();
  if (stored_name.find('\0') != std::string::npos || entry.FileName() == "." ||
      entry.FileName() == "..") {
    return nullptr;
  }
  // Positional reads through the run's window on the archive: the archive stream's position
  // and buffer belong to the extraction step, which reads the entries it is at, far behind.
  const int fd = archive_->Handle();
  const int64_t near_offset = static_cast<int64_t>(entry.RelativeOffset);
  auto in_window = [&](int64_t offset, uint64_t n) {
    return offset >= run.window_offset &&
           static_cast<uint64_t>(offset - run.window_offset) + n <= run.window_size;
  };
  auto read_at = [&](int64_t offset, void* data, size_t n) {
    // An empty entry's buffer may have no storage at all, which no copy may be given.
    if (n == 0) return true;
    if (!in_window(offset, n) && n <= ExtractionRun::kWindow) {
      run.window.resize(ExtractionRun::kWindow);
      run.window_offset = offset;
      run.window_size = ReadAt(fd, run.window.data(), run.window.size(), offset);
    }
    if (in_window(offset, n)) {
      std::memcpy(data, run.window.data() + (offset - run.window_offset), n);
      return true;
    }
    return ReadAt(fd, static_cast<uint8_t*>(data), n, offset) == n;
  };
  uint8_t local[kLocalHeaderSize];
  if (!read_at(near_offset, local, sizeof local) || std::memcmp(local, "PK\x03\x04", 4) != 0) {
    return nullptr;
  }
  const uint32_t name_length = LoadLe16(local + kLocalNameLength);
  const uint32_t extra_length = LoadLe16(local + kLocalExtraLength);
  int64_t data_offset =
      static_cast<int64_t>(entry.RelativeOffset) + kLocalHeaderSize + name_length + extra_length;

  auto prepared = std::make_shared<PreparedEntry>();
  prepared->index = index;
  prepared->cost = cost;
  prepared->method = entry.CompressionMethod;
  prepared->flags = entry.Flags;
  prepared->uncompressed = entry.UncompressedSize;
  prepared->stored_crc = entry.CRC;
  uint64_t compressed = entry.CompressedSize;
  std::optional<AesExtra> aes;
  if (entry.CompressionMethod == kMethodAes) {
    if (!Strong) return nullptr;
    std::vector<uint8_t> extra(extra_length);
    if (!read_at(near_offset + kLocalHeaderSize + name_length, extra.data(), extra.size())) {
      return nullptr;
    }
    aes = FindAesExtra(extra);
    if (!aes || !MethodSupported(aes->method)) return nullptr;
    prepared->method = aes->method;
    prepared->crc_checked = aes->vendor_version == kAesVendorAe1;
  }
  if (!MethodSupported(prepared->method)) return nullptr;
  const bool is_link = IsLinkEntry(entry) && !TestOnly;
  if (is_link && entry.UncompressedSize > kMaxLinkText) return nullptr;

  // The password check, as the extraction step makes it; a wrong password is left to that
  // step, which may ask for another.
  if (aes) {
    const size_t salt_size = StrongSaltSize(aes->strength);
    const size_t overhead = salt_size + kStrongCheckSize + kStrongMacSize;
    if (compressed < overhead) return nullptr;
    std::array<uint8_t, kStrongMaxSaltSize + kStrongCheckSize> head;
    if (!read_at(data_offset, head.data(), salt_size + kStrongCheckSize)) return nullptr;
    prepared->strong =
        Strong->OpenEntry(Password, aes->strength, std::span(head.data(), salt_size));
    const auto check = prepared->strong->CheckValue();
    if (!std::equal(check.begin(), check.end(), head.begin() + salt_size)) return nullptr;
    data_offset += static_cast<int64_t>(salt_size + kStrongCheckSize);
    compressed -= overhead;
  } else if (entry.Encrypted()) {
    if (compressed < kEncryptionHeaderSize) return nullptr;
    std::array<uint8_t, kEncryptionHeaderSize> header;
    if (!read_at(data_offset, header.data(), header.size())) return nullptr;
    const uint8_t check = ReadEncryptionHeader(prepared->cipher, Password, header);
    if (check != PasswordCheckByte(entry.Flags, entry.DateTime, entry.CRC)) return nullptr;
    prepared->zip_crypto = true;
    data_offset += kEncryptionHeaderSize;
    compressed -= kEncryptionHeaderSize;
  }
  if (entry.Encrypted() || aes) prepared->password = Password;
  prepared->archive_fd = archive_->Handle();
  prepared->data_offset = data_offset;
  prepared->compressed = compressed;
  prepared->whole = compressed + (aes ? kStrongMacSize : 0) <= DecodingWorkers::kWholeRead;
  // A small entry's data lies in the window with its header, or next to it: read once for
  // many entries, and not again by the worker.
  const uint64_t data_size = compressed + (aes ? kStrongMacSize : 0);
  if (data_size <= ExtractionRun::kWindow / 4) {
    prepared->read_already.resize(data_size);
    if (!read_at(data_offset, prepared->read_already.data(), data_size)) {
      prepared->read_already.clear();
    }
  }

  // What a worker that makes the entry's file gives it once its bytes are in.
  auto take_date_and_mode = [&]() {
    prepared->last_write = run.dates.ToUnix(ValidDosDateTime(entry.DateTime));
    prepared->attributes = entry.ExternalAttributes;
    prepared->unix_mode = UnixHostMode(entry);
    prepared->retain_attributes = RetainAttributes;
    prepared->flush_on_close = FlushFilesOnClose;
  };
  if (is_link) {
    prepared->output = PreparedEntry::Output::kLinkText;
  } else if (in_memory) {
    // Its file is made at its turn, as a one-thread run makes it, or by its worker in a
    // destination the run alone writes into.
    prepared->output = PreparedEntry::Output::kMemory;
    prepared->kept = static_cast<size_t>(entry.UncompressedSize);
    std::string relative;
    if (run.make_ahead && TargetFolder(entry, relative)) {
      prepared->ahead_folder = run.AheadFolderFor(relative);
      prepared->ahead_name = entry.FileName();
      take_date_and_mode();
    }
  } else if (!TestOnly) {
    // Decoded beside the destination's top, not in the entry's folder: the folder is made
    // when the entry's turn comes, as a one-thread run makes it, and not for an entry the
    // host then skips.
    prepared->output = PreparedEntry::Output::kFile;
    prepared->dest_fd = run.dest.Fd();
    prepared->file_fd = platform::CreateTempFileAt(run.dest.Fd(), kPartPrefix, prepared->temp_name);
    if (!prepared->file_fd.Valid()) return nullptr;
    take_date_and_mode();
    prepared->new_file_mode = run.new_file_mode;
  }
  return prepared;
}

std::shared_ptr<PreparedEntry> TUnZipper::TakePrepared(ExtractionRun& run, int index) {
  PrepareAhead(run);
  // Entries before this one were taken up, or never handed over.
  while (!run.prepared.empty() && run.prepared.front()->index < index) {
    DropPrepared(run, *run.prepared.front());
    run.workers->Release(*run.prepared.front());
    run.prepared.pop_front();
  }
  if (run.prepared.empty() || run.prepared.front()->index != index) return nullptr;
  std::shared_ptr<PreparedEntry> taken = std::move(run.prepared.front());
  run.prepared.pop_front();
  // Its turn has come: it, and the batch it waits in, go to the workers now.
  if (!taken->handed) HandBatch(run);
  return taken;
}

void TUnZipper::DropPrepared(ExtractionRun& run, PreparedEntry& entry) {
  entry.dropped = true;
  // The worker may still write to the open file: once nameless, nothing of it is left.
  if (!entry.temp_name.empty()) {
    platform::RemoveAt(entry.dest_fd, entry.temp_name);
    entry.temp_name.clear();
  }
  // A file the worker makes from now on it removes itself.
  if (entry.ahead_folder &&
      (run.workers ? run.workers->TakeMadeAhead(entry) : std::exchange(entry.made_ahead, false))) {
    RemoveMadeAhead(entry);
  }
}

bool TUnZipper::FreePrivateFiles(ExtractionRun& run, int index) {
  if (!run.workers || std::none_of(run.prepared.begin(), run.prepared.end(), [](const auto& e) {
        return e->output == PreparedEntry::Output::kFile;
      })) {
    return false;
  }
  // The entries after this one are prepared again, by a new pool, as their turns come near.
  EndWorkers(run);
  StartWorkers(run);
  run.prepare_from = index + 1;
  return true;
}

void TUnZipper::EndWorkers(ExtractionRun& run) {
  if (!run.workers) return;
  run.workers->Stop();
  if (run.current) DropPrepared(run, *run.current);
  for (auto& entry : run.prepared) DropPrepared(run, *entry);
  run.current.reset();
  run.prepared.clear();
  run.batch.clear();
  run.batch_bytes = 0;
  run.workers.reset();
}

}  // namespace selvane
