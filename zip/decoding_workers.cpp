#include "zip/decoding_workers.h"

namespace selvane {

DecodingWorkers::DecodingWorkers(int count)
    // Each outstanding entry holds a private file open until its turn comes.
    : max_outstanding_(4 * static_cast<size_t>(count)) {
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

bool DecodingWorkers::Fits(size_t cost) {
  const std::lock_guard guard(lock_);
  if (outstanding_ == 0) return true;
  return outstanding_ < max_outstanding_ && held_ + cost <= kBudget;
}

void DecodingWorkers::Hand(std::shared_ptr<PreparedEntry> entry) {
  {
    const std::lock_guard guard(lock_);
    held_ += entry->cost;
    ++outstanding_;
    waiting_.push_back(std::move(entry));
  }
  work_ready_.notify_one();
}

void DecodingWorkers::Release() {
  const std::lock_guard guard(lock_);
  --outstanding_;
}

bool DecodingWorkers::BeginReplay(PreparedEntry& entry) {
  const std::lock_guard guard(lock_);
  if (entry.abandoned) return false;
  entry.replaying = true;
  return true;
}

std::vector<PreparedEntry::Step> DecodingWorkers::TakeSteps(PreparedEntry& entry, bool& done) {
  std::unique_lock guard(lock_);
  progress_.wait(guard, [&]() { return !entry.steps.empty() || entry.done; });
  std::vector<PreparedEntry::Step> steps;
  steps.swap(entry.steps);
  done = entry.done && steps.empty();
  return steps;
}

void DecodingWorkers::Stop() {
  {
    const std::lock_guard guard(lock_);
    stopping_ = true;
    for (auto& entry : waiting_) {
      entry->dropped = true;
      held_ -= entry->cost;
    }
    waiting_.clear();
    outstanding_ = 0;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread->Join();
  threads_.clear();
}

void DecodingWorkers::Work() {
  // Allocated on the worker itself: its windows and tables are its own.
  auto decoders = std::make_unique<EntryDecoders>();
  for (;;) {
    std::shared_ptr<PreparedEntry> entry;
    {
      std::unique_lock guard(lock_);
      work_ready_.wait(guard, [&]() { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      entry = std::move(waiting_.front());
      waiting_.pop_front();
    }
    WorkOnEntry(*entry, *decoders, lock_, progress_, stopping_);
    {
      const std::lock_guard guard(lock_);
      held_ -= entry->cost;
    }
    // The calling thread may hand over more now.
    progress_.notify_all();
  }
}

}  // namespace selvane
