// One entry handed to a worker of a parallel run: what the calling thread settled about it
// before handing it over (where its data lies, the cipher keyed past the password check, the
// private file it is to be written to), and what the worker made of it (the verdict, and the
// progress steps the calling thread replays as events, in the order a one-thread run raises
// them).
//
// The worker decodes a large entry into a private temporary file in the destination folder;
// only the calling thread, deciding in archive order, gives that file its final name, and only
// when it is checked in full. A stop, a skip or a changed decision removes it. A small entry
// is decoded into memory instead, and the calling thread makes its file at its turn as a
// one-thread run makes it, from those bytes: a private file, its random name and its rename
// would cost more than the entry. In a destination the run alone writes into
// (TUnZipper::FreshDestination), the worker makes that file itself, in the folder the calling
// thread reached for it, and the entry's turn takes it up where it still applies.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "zip/cipher.h"
#include "zip/codec.h"
#include "zip/entry_decoders.h"
#include "zip/strong_cipher.h"

namespace selvane {

// A folder reached ahead of its entries' turns for the files workers make in it, with its
// identity, which each entry's turn compares with the folder it reaches itself.
struct AheadFolder {
  platform::UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct PreparedEntry {
  // ---- Settled by the calling thread before the hand-over; read-only afterwards ----------
  int index = -1;
  int archive_fd = -1;
  // The first byte of the data proper, behind the encryption header or the salt and check.
  int64_t data_offset = 0;
  uint64_t compressed = 0;  // bytes of data proper, without the authentication code
  uint64_t uncompressed = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t stored_crc = 0;
  bool crc_checked = true;
  // The password the check passed with; the entry is used only while it is still the one.
  std::string password;
  bool zip_crypto = false;
  ZipCipher cipher;
  std::unique_ptr<StrongEntryCipher> strong;
  // When the whole of the entry's data (authentication code included) is read with one read.
  bool whole = false;
  // All of that data, when the calling thread read it already with the local header.
  std::vector<uint8_t> read_already;
  // Bytes of the run's read budget the entry holds while it is worked on; of them `kept` (its
  // decoded bytes, in memory) until the calling thread releases it.
  size_t cost = 0;
  size_t kept = 0;

  enum class Output { kNothing, kLinkText, kFile, kMemory };
  Output output = Output::kNothing;
  // The private file (kFile) in the destination folder `dest_fd`, and its date and mode.
  int dest_fd = -1;
  // Open until the calling thread has named the file or removed it.
  platform::UniqueFd file_fd;
  std::string temp_name;
  // The entry's date as the calling thread converted it: the conversion reads the time zone,
  // which is no worker's to read. None when the stored value is no date.
  std::optional<int64_t> last_write;
  uint32_t attributes = 0;
  bool unix_mode = false;
  bool retain_attributes = true;
  bool flush_on_close = false;
  // The mode a new file gets, taken once by the calling thread: asking the system for it
  // changes the process's mask for a moment.
  mode_t new_file_mode = 0600;
  // kMemory in a fresh destination: the folder the worker makes the file in, under this name,
  // with the date and mode above.
  std::shared_ptr<const AheadFolder> ahead_folder;
  std::string ahead_name;

  // ---- The worker's own -------------------------------------------------------------------
  // read_already holds the data decrypted, in step with other entries' (DecryptInStep).
  bool decrypted = false;

  // ---- The calling thread's own -----------------------------------------------------------
  // Given to the workers: entries are handed over in batches, so that a worker is woken once
  // for many small entries.
  bool handed = false;
  // The run's worker pool it was reserved in (ExtractionRun::generation).
  int generation = 0;

  // ---- Progress, under the worker pool's lock ---------------------------------------------
  // A run of `repeat` equal steps: `refills` points where the one-thread run pumps messages,
  // then (when flushed is not 0) one piece of decoded output of that size.
  struct Step {
    uint32_t refills;
    uint32_t flushed;
    uint64_t repeat;
  };
  std::vector<Step> steps;
  bool done = false;
  // Set once the calling thread began replaying the entry's steps: a stop asked for by a
  // signal then ends the entry at the calling thread's next safe point, as it would alone.
  bool replaying = false;
  // The calling thread dropped the entry (a skip, a stop, a changed decision).
  std::atomic<bool> dropped{false};

  // ---- The verdict, written by the worker before `done` ------------------------------------
  // The worker gave up before the end: the entry is to be done again on the calling thread.
  bool abandoned = false;
  DecodeOutcome outcome;
  uint32_t crc = 0;
  uint64_t written = 0;
  bool good = false;
  std::string link_text;
  // kMemory: the decoded bytes, room for the entry's whole size made by the worker first. Bytes
  // a published step covers are final: the calling thread writes them while the worker goes on.
  std::unique_ptr<uint8_t[]> decoded;
  // The worker made the entry's file (ahead_folder) with every checked byte, its date and its
  // mode; the file's identity. Set under the pool's lock, and cleared once the file is the
  // entry's at its turn or removed: whoever clears it while it is set removes the file.
  bool made_ahead = false;
  dev_t made_dev = 0;
  ino_t made_ino = 0;
  // Committing the file to disk failed: the run ends there.
  bool close_failed = false;
  // What left the decoding (a short archive, a failed write): rethrown after the steps.
  std::exception_ptr error;
};

// Reads up to n bytes of `fd` at offset, fewer only at the end of the file; never moves the
// descriptor's position, which other threads' reads of the same archive share.
size_t ReadAt(int fd, uint8_t* data, size_t n, int64_t offset);

// Removes the file a worker made ahead for the entry, when its name still holds that file.
void RemoveMadeAhead(const PreparedEntry& entry);
// True while the entry's name in its ahead folder holds the file made for it.
bool StillMadeAhead(const PreparedEntry& entry);

// True for an entry of the traditional cipher whose data the calling thread read whole: one
// worth decrypting in step with others like it.
bool DecryptsInStep(const PreparedEntry& entry);
// Decrypts such entries' data in place, all in step (see DecryptTogether), before they are
// decoded one by one.
void DecryptInStep(std::span<const std::shared_ptr<PreparedEntry>> entries);

// Decodes the entry on the calling worker with its own decoders, recording steps and verdict
// under `lock` and waking `progress` at each step. Never throws.
void WorkOnEntry(PreparedEntry& entry, EntryDecoders& decoders, std::mutex& lock,
                 std::condition_variable& progress, const std::atomic<bool>& stopping);

}  // namespace selvane
