// What one UnZip run allocates once and uses for every entry: the decoders with their windows
// and tables, the input and output buffers of the codec frame, the destination folder opened
// once for the whole run, the folder the last entry went to, the dates already converted, the
// folder modes that wait until the folders' contents are in, and
// in a parallel run the workers and the entries handed to them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/dos_time.h"
#include "zip/decoding_workers.h"
#include "zip/entry_decoders.h"
#include "zip/prepared_entry.h"

namespace selvane {

class TUnZipper;

class ExtractionRun : public EntryDecoders {
 public:
  explicit ExtractionRun(TUnZipper& owner) : owner(owner) {}

  TUnZipper& owner;

  // Every target is reached from this descriptor; nothing of a run outlives it, so no state
  // carries over from one run, or one entry, to the next.
  platform::Beneath dest;

  // The folder of the last entry, reached below dest as any is (made when missing), and kept
  // open while the entries after it share it. Each entry still checks, without following
  // links, that its path names that very folder: one that was moved or swapped for a link
  // meanwhile is reached anew, which refuses a link as it always does.
  int Folder(const std::string& relative) {
    if (folder_.Valid() && relative == folder_relative_) {
      struct stat now;
      if (folder_path_.empty() ||
          (::fstatat(dest.Fd(), folder_path_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == folder_st_.st_dev && now.st_ino == folder_st_.st_ino)) {
        return folder_.Get();
      }
    }
    folder_ = dest.OpenFolder(relative, true);
    folder_relative_ = relative;
    // Without trailing slashes, which would follow a link in the last place.
    folder_path_ = relative.substr(0, relative.find_last_not_of('/') + 1);
    if (folder_.Valid() && ::fstat(folder_.Get(), &folder_st_) != 0) folder_.Reset();
    return folder_.Get();
  }
  // The file system of that folder.
  std::optional<dev_t> FolderDevice() const {
    if (!folder_.Valid()) return std::nullopt;
    return folder_st_.st_dev;
  }
  // Whether that folder is the one reached ahead for an entry's file.
  bool FolderIs(const AheadFolder& ahead) const {
    return folder_.Valid() && folder_st_.st_dev == ahead.dev && folder_st_.st_ino == ahead.ino;
  }

  // In a destination the run alone writes into, workers make small entries' files in the
  // folders the calling thread reaches for them ahead of their turns (made when missing, as
  // at the turn); those entries share the last one reached. Null when it cannot be reached:
  // the entry's turn then meets that as it would alone.
  std::shared_ptr<const AheadFolder> AheadFolderFor(const std::string& relative) {
    if (ahead_ && relative == ahead_relative_) return ahead_;
    ahead_.reset();
    auto folder = std::make_shared<AheadFolder>();
    folder->fd = dest.OpenFolder(relative, true);
    struct stat st;
    if (!folder->fd.Valid() || ::fstat(folder->fd.Get(), &st) != 0) return nullptr;
    folder->dev = st.st_dev;
    folder->ino = st.st_ino;
    ahead_ = std::move(folder);
    ahead_relative_ = relative;
    return ahead_;
  }
  // Whether this run's workers make small entries' files (TUnZipper::FreshDestination).
  bool make_ahead = false;
  // Set once an entry's turn found its name taken: a name is then no longer known to hold
  // only what a worker made for it.
  bool met_existing = false;

  platform::DosTimeMemo dates;

  // A folder's own mode may forbid writing into it, so folder entries get theirs at the end
  // of the run, deepest first.
  struct FolderMode {
    std::string relative;  // below dest
    uint32_t attributes;   // the entry's external attributes
  };
  std::vector<FolderMode> folder_modes;

  // The entry whose target the user agreed to replace, so that trying it again with another
  // password does not ask again: the existing file is still there, as a failed try keeps it.
  int replace_granted_index = -1;
  std::string replace_granted_target;

  // A parallel run: its workers, the entries handed to them and not yet taken up, oldest
  // first, the entry being taken up, and the next entry to consider handing over.
  std::unique_ptr<DecodingWorkers> workers;
  std::deque<std::shared_ptr<PreparedEntry>> prepared;
  std::shared_ptr<PreparedEntry> current;
  int prepare_from = 0;
  // The calling thread's window on the archive, for the entries it prepares ahead.
  static constexpr size_t kWindow = 64 * 1024;
  std::vector<uint8_t> window;
  int64_t window_offset = 0;
  uint64_t window_size = 0;
  // Counts the worker pools of the run: an entry is released only to the pool it came from.
  int generation = 0;
  // Prepared entries not yet given to the workers, and their compressed and decoded bytes. A
  // batch goes when it is this large, holds a large entry, or its first entry's turn comes.
  std::vector<std::shared_ptr<PreparedEntry>> batch;
  uint64_t batch_bytes = 0;
  static constexpr size_t kBatchEntries = 32;
  static constexpr uint64_t kBatchBytes = 256 * 1024;
  // The file system of the destination's top, where private files are made, asked once.
  std::optional<dev_t> dest_dev;
  // The mode a new file gets, taken once: asking the system for it changes the process's mask
  // for a moment.
  mode_t new_file_mode = 0600;

 private:
  platform::UniqueFd folder_;
  std::string folder_relative_;
  std::string folder_path_;
  struct stat folder_st_ {};
  std::shared_ptr<const AheadFolder> ahead_;
  std::string ahead_relative_;
};

}  // namespace selvane
