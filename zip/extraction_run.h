// What one UnZip run allocates once and uses for every entry: the decoders with their windows
// and tables, the input and output buffers of the codec frame, the destination folder opened
// once for the whole run, the folder modes that wait until the folders' contents are in, and
// in a parallel run the workers and the entries handed to them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/beneath.h"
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
  mode_t new_file_mode = 0600;
};

}  // namespace selvane
