// Writing an archive with several threads. The calling thread stays the only one that raises
// events and the only one that writes: it starts each entry in archive order (its source
// opened, its header filled, OnStartZip asked, the random part of its encryption drawn), hands
// entries that fit the window to the workers, and appends each finished entry in turn. Given
// the same random bytes, the archive is the one a single-thread run writes, byte for byte.
//
// Entries are started ahead of the writer, so OnStartZip reaches the host up to a window ahead
// of the entry's OnEndZip; every other event comes when the entry is written, in archive order.
// A failure is met where a single-thread run meets it: a worker's error is raised when its
// entry's turn comes, after every entry before it was written, and an error while starting
// an entry waits until the entries started before it are written. Folders, links and entries
// too large for the window are written by the writer itself, as a single-thread run does.
// Small files (kInMemoryEntryLimit) are handed over in batches, since a hand-over each would
// cost more than their work; their source stays opened by the writer, in archive order, where
// it is checked against what the listing saw.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>

#include "zip/aes_extra_field.h"
#include "zip/encoding_workers.h"
#include "zip/errors.h"
#include "zip/zip64_extra.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane {

// An entry started and not yet written.
struct TZipper::ScheduledEntry {
  std::string line;
  std::unique_ptr<TZipHeaderInfo> header;
  LineStart kind = LineStart::kSkip;
  std::string name;          // the stored name, as OnStartZip left it
  size_t name_slot = 0;      // see AheadNames
  int64_t skipped_size = 0;  // kSkip: what comes off planned_total at the entry's turn

  // What StartLine left in the run for a file or link.
  int fd = -1;
  bool at_end = false;  // as ZipRun::source_at_end
  std::string source_name;
  std::string source_text;
  std::array<uint8_t, 10> header_random{};
  std::array<uint8_t, kStrongMaxSaltSize + kStrongCheckSize> strong_head{};
  std::unique_ptr<StrongEntryCipher> strong;

  // Set when a worker makes the entry's data.
  std::unique_ptr<EntryJob> job;
  size_t reserved = 0;
  bool started = false;

  ScheduledEntry() = default;
  ScheduledEntry(const ScheduledEntry&) = delete;
  ScheduledEntry& operator=(const ScheduledEntry&) = delete;
  ~ScheduledEntry() {
    // Once the workers are stopped; a job's worker may have closed the source itself.
    if (fd >= 0 && !(job && job->source_closed)) ::close(fd);
  }
};

// The stored names of the entries started and not yet written, counted by a part of their
// hash: no node to make and free per entry on the writer's path. Only a name whose slot is
// taken is looked for among the entries themselves, so a shared slot never makes a line wait.
class AheadNames {
 public:
  static size_t SlotOf(const std::string& name) { return std::hash<std::string>{}(name) % kSlots; }
  bool MayHold(size_t slot) const { return counts_[slot] != 0; }
  void Add(size_t slot) { ++counts_[slot]; }
  void Remove(size_t slot) { --counts_[slot]; }

 private:
  // Well above kMaxEntriesAhead, so that a slot is rarely shared.
  static constexpr size_t kSlots = 4096;
  static_assert(TZipper::kMaxEntriesAhead < kSlots && TZipper::kMaxEntriesAhead <= UINT16_MAX);
  std::array<uint16_t, kSlots> counts_{};
};

// Entries left to workers are far below the sizes that need a ZIP64 local header.
static_assert(!NeedsZip64(2 * TZipper::kWindowEntryLimit));

bool TZipper::CanWriteInParallel() const {
  if (WorkerCount() <= 1 || run_->multi) return false;
  // A host's own cipher is an event: it runs on the host's thread, on the writer's blocks.
  if (OnEncrypt && !Password.empty() && Strong == nullptr) return false;
  return true;
}

void TZipper::ZipInParallel() {
  ZipRun& run = *run_;
  std::deque<ScheduledEntry> ahead;  // archive order
  AheadNames ahead_names;
  // Declared after the entries: on the way out the workers stop before the jobs go.
  EncodingWorkers workers(std::min(WorkerCount(), kMaxWriteWorkers), kWriteWindow);

  auto start_job = [&](ScheduledEntry& entry) {
    if (entry.job->size_at_open <= kInMemoryEntryLimit) {
      workers.Add(*entry.job, entry.reserved);
    } else {
      workers.Start(*entry.job, entry.reserved);
    }
    entry.started = true;
  };
  auto waiting_for_room = [&]() {
    return !ahead.empty() && ahead.back().job && !ahead.back().started;
  };
  // Once writing has failed, the run is over: nothing more is written.
  bool write_failed = false;
  auto write_front = [&]() {
    ScheduledEntry& entry = ahead.front();
    if (entry.kind == LineStart::kSkip) {
      run.planned_total -= entry.skipped_size;
    } else {
      // Alone in the window now, it fits whatever its size.
      if (entry.job && !entry.started) start_job(entry);
      try {
        WriteScheduled(entry, workers);
      } catch (...) {
        write_failed = true;
        throw;
      }
      ahead_names.Remove(entry.name_slot);
    }
    ahead.pop_front();
    if (waiting_for_room() && workers.HasRoomFor(ahead.back().reserved)) start_job(ahead.back());
  };

  // Only while an entry is being started: the events of writing one come in their place.
  auto write_all_ahead = [&]() {
    while (!ahead.empty()) write_front();
  };
  struct Unhook {
    ZipRun& run;
    ~Unhook() { run.before_event = nullptr; }
  } unhook{run};

  const size_t count = FilesList.size();
  size_t next = 0;
  while (next < count || !ahead.empty()) {
    while (next < count && ahead.size() < kMaxEntriesAhead && !waiting_for_room()) {
      const std::string& line = FilesList[next];
      // Whether the line is a duplicate depends on the entries before it being written.
      const std::string stored = StoredName(line);
      const size_t slot = AheadNames::SlotOf(stored);
      if (ahead_names.MayHold(slot) &&
          std::any_of(ahead.begin(), ahead.end(), [&](const ScheduledEntry& entry) {
            return entry.kind != LineStart::kSkip && entry.name_slot == slot &&
                   entry.name == stored;
          })) {
        break;
      }
      std::unique_ptr<TZipHeaderInfo> header(NewEntry());
      LineStart start = LineStart::kSkip;
      try {
        run.before_event = write_all_ahead;
        start = StartLine(line, *header, ListedAt(next));
        run.before_event = nullptr;
      } catch (...) {
        // What the entries started before this one run into comes first.
        const std::exception_ptr error = std::current_exception();
        CloseSource();
        if (!write_failed) write_all_ahead();
        std::rethrow_exception(error);
      }
      ++next;
      if (start == LineStart::kSkip) {
        // The progress counts it out when its turn comes.
        if (ahead.empty()) {
          run.planned_total -= run.skipped_size;
        } else if (run.skipped_size != 0) {
          ahead.emplace_back().skipped_size = run.skipped_size;
        }
        continue;
      }

      ScheduledEntry& entry = ahead.emplace_back();
      entry.line = line;
      entry.kind = start;
      entry.name = header->FullName();
      entry.name_slot = AheadNames::SlotOf(entry.name);
      ahead_names.Add(entry.name_slot);
      entry.header = std::move(header);
      if (start != LineStart::kData) continue;
      entry.fd = run.source_fd;
      entry.at_end = run.source_at_end;
      run.source_fd = -1;
      // Writing the entries before it may have changed the run's, not the line.
      entry.source_name = line;
      entry.source_text = std::move(run.source_text);
      CloseSource();
      entry.header_random = run.header_random;
      entry.strong_head = run.strong_head;
      entry.strong = std::move(run.strong_entry);

      const uint64_t size = entry.header->UncompressedSize;
      const int level = PackLevel <= 0 || NoCompress(entry.header->FileName()) ? 0 : PackLevel;
      const uint64_t limit = EncodedSizeLimit(size, level);
      if (entry.fd < 0 || limit > kWindowEntryLimit) continue;
      auto job = std::make_unique<EntryJob>();
      job->fd = entry.fd;
      job->close_when_made = true;
      job->name = entry.source_name;
      job->size_at_open = size;
      job->level = level;
      job->password = Password;
      job->header_random = entry.header_random;
      if (entry.strong) {
        job->strong = std::move(entry.strong);
        const size_t head = StrongSaltSize(kStrongAes256) + kStrongCheckSize;
        job->strong_head.assign(entry.strong_head.begin(), entry.strong_head.begin() + head);
      }
      job->data.reserve(static_cast<size_t>(limit));
      entry.job = std::move(job);
      entry.reserved = static_cast<size_t>(limit);
      if (workers.HasRoomFor(entry.reserved)) start_job(entry);
    }
    // Nothing more to gather: what is gathered goes now, not when the writer needs it.
    if (next == count) workers.Flush();
    if (!ahead.empty()) write_front();
  }
}

void TZipper::WriteScheduled(ScheduledEntry& entry, EncodingWorkers& workers) {
  ZipRun& run = *run_;
  TZipHeaderInfo& h = *entry.header;
  if (entry.kind == LineStart::kFolder) {
    WriteFolderEntry(entry.line, h);
    AddZipped(entry.line, std::move(entry.header));
    return;
  }
  if (entry.job) {
    workers.Wait(*entry.job);
    if (entry.job->source_closed) entry.fd = -1;
    // A file listed small is opened without a look (see WriteInMemory): one that refused to be
    // read by offset is left to the writer's own way, which skips it as a single-thread run
    // does.
    if (!entry.job->unseekable) {
      if (entry.job->error) std::rethrow_exception(entry.job->error);
      if (!entry.job->grew) {
        WriteEncoded(entry.line, *entry.job, h);
        entry.job.reset();
        workers.Release(entry.reserved);
        AddZipped(entry.line, std::move(entry.header));
        return;
      }
      // The source grew while it was read: the writer reads it again, whatever its size now.
      if (::lseek(entry.fd, 0, SEEK_SET) != 0) {
        throw EReadError("Cannot read " + entry.source_name + ": " + std::strerror(errno));
      }
      entry.at_end = false;
    }
    entry.strong = std::move(entry.job->strong);
    entry.job.reset();
    workers.Release(entry.reserved);
  }
  // The writer's own way, as a single-thread run writes it.
  run.file_bytes_read = 0;
  run.entry_extra.clear();
  run.source_fd = entry.fd;
  run.source_at_end = entry.at_end;
  entry.fd = -1;
  run.source_name = entry.source_name;
  run.source_text = std::move(entry.source_text);
  run.source_text_position = 0;
  run.header_random = entry.header_random;
  run.strong_head = entry.strong_head;
  run.strong_entry = std::move(entry.strong);
  const bool written = WriteFileData(entry.line, h);
  CloseSource();
  if (written) AddZipped(entry.line, std::move(entry.header));
}

// Sets the header as WriteFileData does for the same data, then appends the entry.
void TZipper::WriteEncoded(const std::string& line, const EntryJob& job, TZipHeaderInfo& h) {
  ZipRun& run = *run_;
  const bool encrypt = !Password.empty();
  const bool strong = encrypt && Strong != nullptr;
  const bool deflated = job.level > 0 && !job.stored_whole;

  run.current_size = static_cast<int64_t>(h.UncompressedSize);
  run.file_bytes_read = 0;
  run.entry_extra.clear();
  h.LocalZip64 = false;
  h.Flags &= kFlagUtf8;
  h.CompressionMethod = deflated ? kMethodDeflated : kMethodStored;
  if (deflated) h.Flags |= job.deflate_flags;
  h.InternalAttributes = job.level > 0 && job.is_text ? 1 : 0;
  h.CRC = strong ? 0 : job.crc;
  h.UncompressedSize = job.uncompressed;
  h.CompressedSize = job.data.size();
  if (encrypt) h.Flags |= kFlagEncrypted;
  if (strong) {
    run.entry_extra = MakeAesExtraField({kAesVendorAe2, kStrongAes256, h.CompressionMethod});
    h.VersionNeeded = kVersion51;
    h.CompressionMethod = kMethodAes;
  }

  for (const uint32_t n : job.reads) CountSourceBytes(n);
  CheckArchiveRoom(h.LocalSize());
  WriteLocalHeader(*run.out, h);
  const uint8_t* data = job.data.data();
  size_t left = job.data.size();
  while (left > 0) {
    const size_t n = std::min(left, kBlockSize);
    if (run.out->Write(data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
      throw ENotEnoughRoom("Not enough room to write archive");
    }
    data += n;
    left -= n;
    CheckCancel();
  }

  if (!run.entry_extra.empty()) {
    h.ExtraFieldLength = static_cast<uint16_t>(run.entry_extra.size());
    run.central_extras[&h] = run.entry_extra;
  }
  if (OnEndZip) {
    OnEndZip(*this, line, h.UncompressedSize, h.CompressedSize,
             run.volumes_bytes + run.out->Position());
  }
}

}  // namespace selvane
