#include "zip/decoding_workers.h"

#include <utility>

namespace selvane {

DecodingWorkers::DecodingWorkers(int count)
    // Each outstanding entry with a private file holds it open until its turn comes.
    : max_files_outstanding_(4 * static_cast<size_t>(count)) {
  try {
    for (int i = 0; i < count; ++i) {
      threads_.push_back(std::make_unique<platform::SecretThread>([this]() { Work(); }));
    }
  } catch (...) {
    Stop();
    throw;
  }
}

DecodingWorkers::~DecodingWorkers() {
  Stop();
}

bool DecodingWorkers::Reserve(size_t cost, bool holds_file) {
  // Workers only ever lower what is held: what is read here may be above the truth, never below.
  if (outstanding_ != 0 &&
      (outstanding_ >= kMaxOutstanding || held_.load(std::memory_order_relaxed) + cost > kBudget ||
       (holds_file && files_outstanding_ >= max_files_outstanding_))) {
    return false;
  }
  held_.fetch_add(cost, std::memory_order_relaxed);
  ++outstanding_;
  if (holds_file) ++files_outstanding_;
  return true;
}

void DecodingWorkers::Unreserve(size_t cost, bool holds_file) {
  held_.fetch_sub(cost, std::memory_order_relaxed);
  --outstanding_;
  if (holds_file) --files_outstanding_;
}

void DecodingWorkers::Hand(const std::vector<std::shared_ptr<PreparedEntry>>& batch) {
  size_t handed = 0;
  {
    const std::lock_guard guard(lock_);
    for (const auto& entry : batch) {
      if (entry->dropped.load() || entry->handed) continue;
      entry->handed = true;
      waiting_.push_back(entry);
      ++handed;
    }
  }
  // Only a sleeping worker costs a wake.
  if (handed > 1) {
    work_ready_.notify_all();
  } else if (handed == 1) {
    work_ready_.notify_one();
  }
}

void DecodingWorkers::Release(PreparedEntry& entry) {
  const std::lock_guard guard(lock_);
  // A handed entry's worker gives back the rest of its cost; one never handed never will be.
  if (!entry.handed) entry.dropped = true;
  held_.fetch_sub(entry.handed ? entry.kept : entry.cost, std::memory_order_relaxed);
  --outstanding_;
  if (entry.output == PreparedEntry::Output::kFile) --files_outstanding_;
}
bool DecodingWorkers::BeginReplay(PreparedEntry& entry) {
  const std::lock_guard guard(lock_);
  if (entry.abandoned) return false;
  entry.replaying = true;
  return true;
}

std::vector<PreparedEntry::Step> DecodingWorkers::TakeSteps(PreparedEntry& entry, bool& done) {
  std::unique_lock<std::mutex> guard(lock_);
  progress_.wait(guard, [&]() { return !entry.steps.empty() || entry.done; });
  std::vector<PreparedEntry::Step> steps;
  steps.swap(entry.steps);
  done = entry.done && steps.empty();
  return steps;
}

bool DecodingWorkers::WaitMadeAhead(PreparedEntry& entry) {
  std::unique_lock<std::mutex> guard(lock_);
  progress_.wait(guard, [&]() { return entry.done; });
  return entry.made_ahead;
}

bool DecodingWorkers::TakeMadeAhead(PreparedEntry& entry) {
  const std::lock_guard guard(lock_);
  return std::exchange(entry.made_ahead, false);
}

void DecodingWorkers::Stop() {
  {
    const std::lock_guard guard(lock_);
    stopping_ = true;
    for (auto& entry : waiting_) {
      entry->dropped = true;
      held_.fetch_sub(entry->cost, std::memory_order_relaxed);
    }
    waiting_.clear();
    outstanding_ = 0;
    files_outstanding_ = 0;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread->Join();
  threads_.clear();
}

void DecodingWorkers::Work() {
  // Allocated on the worker itself: its windows and tables are its own.
  auto decoders = std::make_unique<EntryDecoders>();
  // What the last entry held beyond its decoded bytes, given back when the next is taken.
  size_t done_cost = 0;
  std::vector<std::shared_ptr<PreparedEntry>> taken;
  for (;;) {
    taken.clear();
    {
      std::unique_lock<std::mutex> guard(lock_);
      held_.fetch_sub(done_cost, std::memory_order_relaxed);
      done_cost = 0;
      work_ready_.wait(guard, [&]() { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      // Small entries of the traditional cipher are taken in company, to be decrypted in step.
      do {
        taken.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      } while (taken.size() < kInStep && DecryptsInStep(*taken.front()) && !waiting_.empty() &&
               DecryptsInStep(*waiting_.front()));
    }
    if (taken.size() > 1) DecryptInStep(taken);
    for (const auto& entry : taken) {
      WorkOnEntry(*entry, *decoders, lock_, progress_, stopping_);
      done_cost += entry->cost - entry->kept;
    }
  }
}

}  // namespace selvane
