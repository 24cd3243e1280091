// The workers of a parallel reading run. The calling thread hands them prepared entries in
// archive order, in batches; each worker takes the oldest waiting one and decodes it with its
// own decoders. A worker sleeps only when nothing waits, and is woken once per batch. The bytes the
// entries in flight hold are capped by a fixed budget, so a run's memory does not grow with the
// archive or its entries: an entry too large to be read at once is read piece by piece.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/secret_thread.h"
#include "platform/spinning_mutex.h"
#include "zip/prepared_entry.h"

namespace selvane {

class DecodingWorkers {
 public:
  // Bytes the entries in flight may hold between them.
  static constexpr size_t kBudget = 32u << 20;
  // An entry whose data (with its authentication code) is at most this size is read with one
  // read; a larger one holds one piece at a time.
  static constexpr size_t kWholeRead = 4u << 20;
  // What an entry holds beyond its data: a piece read, its file's buffer, its bookkeeping.
  static constexpr size_t kEntryOverhead = EntryDecoders::kPiece + 16384;
  // Entries outstanding at most, whatever the budget allows.
  static constexpr size_t kMaxOutstanding = 256;
  // The most small entries of the traditional cipher one worker takes at once.
  static constexpr size_t kInStep = 16;

  explicit DecodingWorkers(int count);
  // Stops the workers and waits for them.
  ~DecodingWorkers();
  DecodingWorkers(const DecodingWorkers&) = delete;
  DecodingWorkers& operator=(const DecodingWorkers&) = delete;

  // Counts an entry holding `cost` bytes as outstanding, when it fits: false, and nothing
  // counted, when it does not. One entry always fits when none is outstanding, whatever its
  // cost. An entry is outstanding from then until the calling thread releases it, having
  // taken it up or dropped it; one that holds a private file holds it open until then, and
  // those stay few.
  bool Reserve(size_t cost, bool holds_file);
  // Takes back a reservation no entry was made for.
  void Unreserve(size_t cost, bool holds_file);
  // Gives reserved entries to the workers, in archive order; dropped ones are passed over.
  void Hand(const std::vector<std::shared_ptr<PreparedEntry>>& batch);
  void Release(PreparedEntry& entry);

  // Starts replaying an entry: false when its worker gave it up first, and then it never
  // will be replayed.
  bool BeginReplay(PreparedEntry& entry);
  // The steps recorded since the last call, waiting until there are some or the entry is
  // done; `done` tells which.
  std::vector<PreparedEntry::Step> TakeSteps(PreparedEntry& entry, bool& done);

  // Waits until the entry's worker is done with it; whether it made the entry's file ahead.
  bool WaitMadeAhead(PreparedEntry& entry);
  // Whether the entry's file made ahead was still to be accounted for, which it no longer is:
  // the caller now owns it (to keep or remove).
  bool TakeMadeAhead(PreparedEntry& entry);

  // Ends the run's work: waiting entries are dropped, running ones end at their next piece,
  // and every worker has ended when it returns.
  void Stop();

 private:
  void Work();

  // Taken by the calling thread and the workers at every entry, for a few instructions.
  platform::SpinningMutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable progress_;
  std::deque<std::shared_ptr<PreparedEntry>> waiting_;
  // Bytes held by entries reserved and not yet through their worker. The calling thread adds
  // and workers take back, so that a reservation, made for every entry, needs no lock.
  std::atomic<size_t> held_{0};
  // The calling thread's alone.
  size_t outstanding_ = 0;
  size_t files_outstanding_ = 0;
  size_t max_files_outstanding_;
  std::atomic<bool> stopping_{false};
  std::vector<std::unique_ptr<platform::SecretThread>> threads_;
};

}  // namespace selvane
