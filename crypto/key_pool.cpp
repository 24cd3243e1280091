/*
 * Runs key derivations on worker threads for two uses under one mutex: a stock of fresh salts and
 * keys for the current write password and strength, and a list of expected read jobs looked up by
 * strength and salt. Workers take waiting jobs before topping up the stock. Derivation runs with
 * the lock released, and generation counters let a reset discard results that finish afterwards.
 * Workers start only on the first Fresh or a non-empty Expect.
 */
#include "crypto/key_pool.h"

#include <algorithm>
#include <thread>

#include "platform/random.h"

namespace selvane::crypto {

void KeyPool::Secret::Assign(std::string_view text) {
  Clear();
  text_.assign(text);
}

// Wipes the text before clearing it, and shrink_to_fit gives back the buffer that held it.
void KeyPool::Secret::Clear() {
  Wipe(text_.data(), text_.size());
  text_.clear();
  text_.shrink_to_fit();
}

// A worker count of 0 means one worker per reported core, with at least one.
KeyPool::KeyPool(unsigned workers, std::span<std::byte> worker_stacks)
    : worker_count_(workers != 0 ? workers : std::max(1u, std::thread::hardware_concurrency())),
      worker_stacks_(worker_stacks) {}

KeyPool::~KeyPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker between its check and its wait cannot miss the wake-up.
    stopping_ = true;
  }
  work_.notify_all();
  // Each worker's stack is wiped as it ends.
  workers_.clear();
}

void KeyPool::StartWorkers() {
  if (!workers_.empty()) return;
  // Stacks are shared evenly and rounded down to whole 4096-byte pages: 1 MiB over 3 workers gives
  // 348160 bytes each.
  const size_t share = worker_stacks_.size() / worker_count_ / 4096 * 4096;
  for (unsigned i = 0; i < worker_count_; ++i) {
    const std::span<std::byte> stack =
        worker_stacks_.empty() ? std::span<std::byte>() : worker_stacks_.subspan(i * share, share);
    workers_.push_back(std::make_unique<platform::SecretThread>([this] { Work(); }, stack));
  }
}

void KeyPool::Work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    while (next_job_ < jobs_.size() && jobs_[next_job_].state != JobState::kWaiting) ++next_job_;
    if (next_job_ < jobs_.size()) {
      RunJob(lock);
    } else if (fresh_active_ && !fresh_failed_ &&
               fresh_stock_.size() + fresh_in_flight_ < kStockPerWorker * worker_count_) {
      RunFresh(lock);
    } else {
      work_.wait(lock);
    }
  }
}

// The strength, salt and password are copied before unlocking, because Expect or Forget may clear
// jobs_ during the derivation; a changed generation then drops the result.
void KeyPool::RunJob(std::unique_lock<std::mutex>& lock) {
  const size_t index = next_job_++;
  Job& job = jobs_[index];
  job.state = JobState::kRunning;
  const uint64_t generation = expected_generation_;
  const int strength = job.strength;
  const std::vector<uint8_t> salt = job.salt;
  Secret password;
  password.Assign(expected_password_.Text());
  lock.unlock();
  DerivedKeys keys = DeriveKeys(password.Text(), strength, salt);
  lock.lock();
  if (generation != expected_generation_) return;
  jobs_[index].keys = keys;
  jobs_[index].state = JobState::kDone;
  done_.notify_all();
}

void KeyPool::RunFresh(std::unique_lock<std::mutex>& lock) {
  // Counted in flight so other workers do not overfill the stock while this derivation runs.
  ++fresh_in_flight_;
  const uint64_t generation = fresh_generation_;
  const int strength = fresh_strength_;
  Secret password;
  password.Assign(fresh_password_.Text());
  lock.unlock();
  FreshKeys fresh;
  bool failed = false;
  try {
    platform::RandomBytes(std::span(fresh.salt.data(), StrongSaltSize(strength)));
    fresh.keys = DeriveKeys(password.Text(), strength,
                            std::span(fresh.salt.data(), StrongSaltSize(strength)));
  } catch (...) {
    // A failure stops all further fresh work until the next reset, and Fresh then derives on its
    // own thread.
    failed = true;
  }
  lock.lock();
  // After a reset, ResetFresh has already set the in-flight count to zero.
  if (generation != fresh_generation_) return;
  --fresh_in_flight_;
  if (failed) {
    fresh_failed_ = true;
  } else {
    fresh_stock_.push_back(fresh);
  }
  Wipe(fresh.salt.data(), fresh.salt.size());
}

void KeyPool::ResetFresh() {
  // A new generation makes derivations still running discard their results.
  ++fresh_generation_;
  fresh_active_ = false;
  fresh_failed_ = false;
  fresh_in_flight_ = 0;
  fresh_stock_.clear();
  fresh_password_.Clear();
}

void KeyPool::ResetExpected() {
  ++expected_generation_;
  jobs_.clear();
  jobs_.shrink_to_fit();
  job_of_salt_.clear();
  next_job_ = 0;
  expected_password_.Clear();
  done_.notify_all();
}

DerivedKeys KeyPool::Fresh(std::string_view password, int strength, std::span<uint8_t> salt) {
  {
    std::unique_lock lock(mutex_);
    // A change of password or strength discards the stock and starts again.
    if (!fresh_active_ || fresh_strength_ != strength || !fresh_password_.Equals(password)) {
      ResetFresh();
      fresh_password_.Assign(password);
      fresh_strength_ = strength;
      fresh_active_ = true;
      StartWorkers();
    }
    if (!fresh_stock_.empty()) {
      FreshKeys fresh = fresh_stock_.front();
      fresh_stock_.pop_front();
      lock.unlock();
      // One worker is woken to replace the keys just taken.
      work_.notify_one();
      std::copy_n(fresh.salt.begin(), salt.size(), salt.begin());
      return fresh.keys;
    }
  }
  work_.notify_all();
  // Nothing in stock: this thread derives too rather than wait.
  platform::RandomBytes(salt);
  return DeriveKeys(password, strength, salt);
}

void KeyPool::Expect(std::string_view password, std::vector<StrongCipher::ExpectedEntry> entries) {
  {
    std::lock_guard lock(mutex_);
    // Each call replaces the previous list; entries with an unknown strength or a salt of the
    // wrong length get no job.
    ResetExpected();
    expected_password_.Assign(password);
    jobs_.reserve(entries.size());
    for (auto& entry : entries) {
      if (!StrongStrengthKnown(entry.strength) ||
          entry.salt.size() != StrongSaltSize(entry.strength)) {
        continue;
      }
      job_of_salt_.emplace(std::make_pair(entry.strength, entry.salt), jobs_.size());
      Job& job = jobs_.emplace_back();
      job.strength = entry.strength;
      job.salt = std::move(entry.salt);
    }
    if (!jobs_.empty()) StartWorkers();
  }
  work_.notify_all();
}

DerivedKeys KeyPool::Open(std::string_view password, int strength, std::span<const uint8_t> salt) {
  {
    std::unique_lock lock(mutex_);
    // Pooled keys are looked up only when the password matches the one the jobs were made with.
    const auto found =
        expected_password_.Equals(password)
            ? job_of_salt_.find(std::make_pair(strength, std::vector(salt.begin(), salt.end())))
            : job_of_salt_.end();
    if (found != job_of_salt_.end()) {
      const size_t index = found->second;
      const uint64_t generation = expected_generation_;
      // Waits only while a worker is deriving this job, or until a reset makes the wait pointless.
      done_.wait(lock, [&] {
        return generation != expected_generation_ || jobs_[index].state != JobState::kRunning;
      });
      if (generation == expected_generation_) {
        Job& job = jobs_[index];
        if (job.state == JobState::kDone) {
          job.state = JobState::kTaken;
          DerivedKeys keys = job.keys;
          // The pool's copy is replaced, so the keys are handed out once; a second Open for the
          // same salt derives again.
          job.keys = DerivedKeys();
          return keys;
        }
        // Not started yet: claim it, so that no worker spends time on it.
        job.state = JobState::kTaken;
      }
    }
  }
  return DeriveKeys(password, strength, salt);
}

// Drops both the fresh stock and the expected jobs, wiping the passwords they held.
void KeyPool::Forget() {
  std::lock_guard lock(mutex_);
  ResetFresh();
  ResetExpected();
}

}  // namespace selvane::crypto
