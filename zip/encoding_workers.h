// Threads that make entries' data (EncodeEntry) ahead of the one thread that writes the
// archive. The memory they may fill is bounded in bytes, not in entries: the writer reserves
// an entry's worst-case size before handing it over and gives it back once the entry is in the
// archive, and hands over nothing that does not fit, so a tree of any shape stays within the
// window. The writer waits for each entry in archive order; what the workers do meanwhile it
// never sees until it asks.
//
// Small entries are handed over in batches: one lock and at most one wake for many of them,
// where a hand-over each would cost more than their work. A finished job is marked done with
// an atomic flag, so that the writer finds an entry ready without a system call; it sleeps only
// when the entry it needs is not, and a worker wakes it only then.
//
// The workers run on secret threads (their stacks hold key material and plain text) and each
// has its own compressor. Destroying the set stops every worker at its next read and waits for
// them all: jobs not yet finished are left as they are, and must outlive the set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "zip/entry_encoder.h"

namespace selvane {

namespace platform {
class SecretThread;
}

class EncodingWorkers {
 public:
  // A batch is handed over once it holds this many jobs or this many source bytes.
  static constexpr size_t kBatchJobs = 64;
  static constexpr uint64_t kBatchSourceBytes = 256 << 10;

  EncodingWorkers(int threads, size_t window_bytes);
  ~EncodingWorkers();
  EncodingWorkers(const EncodingWorkers&) = delete;
  EncodingWorkers& operator=(const EncodingWorkers&) = delete;

  // Whether a job reserving `bytes` may start now; always when nothing is reserved, so an entry
  // the size of the window still goes through, alone.
  bool HasRoomFor(size_t bytes) const { return reserved_ == 0 || reserved_ + bytes <= window_; }
  // Reserves `bytes` and queues the job alone, after the batch being gathered.
  void Start(EntryJob& job, size_t bytes);
  // Reserves `bytes` and adds the job to the batch being gathered, which is queued once full.
  void Add(EntryJob& job, size_t bytes);
  // Queues the batch being gathered, if any.
  void Flush();
  // Blocks until a started or added job is done.
  void Wait(const EntryJob& job);
  // Gives back a finished job's reservation.
  void Release(size_t bytes) { reserved_ -= bytes; }

 private:
  void Work();
  void StopAll();

  const size_t window_;
  // The writer's alone.
  size_t reserved_ = 0;
  std::vector<EntryJob*> gathering_;
  uint64_t gathering_bytes_ = 0;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<std::vector<EntryJob*>> queue_;  // batches, in the order given
  int sleeping_ = 0;                          // workers waiting for work_ready_
  bool stopping_ = false;
  std::atomic<bool> writer_waiting_{false};
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<platform::SecretThread>> threads_;
};

}  // namespace selvane
