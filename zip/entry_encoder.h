// One entry's data made whole in memory, away from the thread that writes the archive: the
// source is read from its open descriptor with its CRC, deflated when a level is given, and
// then encrypted. The result is the exact byte sequence the writer would have produced itself
// for that entry, so the writer only has to append it after the entry's local header.
//
// Everything the entry needs from the host (the descriptor, the random part of its encryption)
// is drawn by the host beforehand, in archive order; nothing here raises an event. Encrypting
// only once the source has been read whole means the CRC is known when the encryption header
// is made, so the source is read once instead of twice and cannot change between passes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "zip/strong_cipher.h"

namespace selvane {

class Deflater;

struct EntryJob {
  // ---- Given by the writer ----
  int fd = -1;                // the open source, read by offset from its start; the writer owns
                              // it, unless close_when_made gave it to the worker
  std::string name;           // the source's path, for messages
  uint64_t size_at_open = 0;  // a source that yields more than this is left to the writer
  int level = 0;              // 0 stores
  std::string password;       // empty: no encryption
  // The traditional cipher's random header bytes, when password is set and strong is not.
  std::array<uint8_t, 10> header_random{};
  // AE-2: the entry's keys, and the salt and check value that open its data.
  std::unique_ptr<StrongEntryCipher> strong;
  std::vector<uint8_t> strong_head;
  // Given to a worker: it closes fd once the entry is made whole (see source_closed).
  bool close_when_made = false;

  // ---- Filled by EncodeEntry ----
  // The source grew past size_at_open: nothing is kept, and strong and the descriptor's
  // position are untouched.
  bool grew = false;
  // The entry's data as it goes into the archive. The writer reserves EncodedSizeLimit bytes
  // for it before handing the job over: memory taken on the writer's thread and given back
  // there is reused run after run, where each worker's own allocator would keep a window's
  // worth for itself.
  std::vector<uint8_t> data;
  std::vector<uint32_t> reads;  // the size of every read that returned bytes, in order
  uint32_t crc = 0;
  uint64_t uncompressed = 0;
  bool stored_whole = false;  // deflate gave up and the data is the source itself
  bool unseekable = false;    // the source refused to be read by offset (a FIFO, a socket)
  bool is_text = false;
  uint16_t deflate_flags = 0;
  std::exception_ptr error;  // what stopped it (a read error, no memory, a stop)

  // ---- Set by the worker once the job is done, read by the writer ----
  // fd was closed, which close_when_made asked for and the job's success allowed: the writer
  // then needs nothing more from the source, and it no longer owns the descriptor.
  bool source_closed = false;
  std::atomic<bool> done{false};
};

// The most bytes an entry of `size` source bytes may take in memory at `level` (0 stores):
// deflate's worst case, or the source and the byte that tells a grown one, and the
// encryption's additions. Kept tight for a stored entry, so that a small one's buffer is a
// small allocation.
uint64_t EncodedSizeLimit(uint64_t size, int level);

// Does the job with `deflater` (needed when job.level is above 0); every failure ends in
// job.error. Polls `stop` between reads and gives up with EUserCanceled once it is set.
void EncodeEntry(EntryJob& job, Deflater* deflater, const std::atomic<bool>& stop);

}  // namespace selvane
