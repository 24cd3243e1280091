// Key derivation ahead of time, on every core. Deriving one entry's keys costs about a third
// of a millisecond, which dominates an archive of many small files; the engine itself works on
// one thread, so the pool's workers derive while it reads and writes.
//
// A writer asks for fresh keys: the workers keep a small stock of random salts with their keys
// for the password and strength in use. A reader announces the salts of the entries it will
// open, in order: the workers derive them in that order, and the reader takes each one as it
// reaches its entry, waits when a worker is on it, or derives it itself when no worker has
// started it. Whatever the timing, each call returns the keys for its own password and salt.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/key_derivation.h"
#include "platform/secret_thread.h"
#include "zip/strong_cipher.h"

namespace selvane::crypto {

class KeyPool {
 public:
  // Fresh keys kept in stock per worker: enough to ride over a run of small files, few enough
  // that the derivations wasted at the end of a run cost nothing worth measuring.
  static constexpr size_t kStockPerWorker = 8;

  // workers 0 means one per core. The workers are secret threads (platform/secret_thread.h):
  // their stacks are wiped when they end. `worker_stacks`, when given, is the memory their
  // stacks are cut from, in equal page-aligned parts of at least 64 KiB; it stays the caller's
  // and is not wiped, so that tests can look at what the workers leave behind.
  explicit KeyPool(unsigned workers = 0, std::span<std::byte> worker_stacks = {});
  ~KeyPool();
  KeyPool(const KeyPool&) = delete;
  KeyPool& operator=(const KeyPool&) = delete;

  // Fills salt (StrongSaltSize(strength) bytes) with fresh random bytes and returns its keys.
  DerivedKeys Fresh(std::string_view password, int strength, std::span<uint8_t> salt);
  // The salts a reader will open, in order; replaces any earlier list.
  void Expect(std::string_view password, std::vector<StrongCipher::ExpectedEntry> entries);
  DerivedKeys Open(std::string_view password, int strength, std::span<const uint8_t> salt);
  // Drops every key held or being derived, and the passwords.
  void Forget();

 private:
  // A password held by the pool, wiped when replaced or dropped.
  class Secret {
   public:
    ~Secret() { Clear(); }
    void Assign(std::string_view text);
    void Clear();
    bool Equals(std::string_view text) const { return text_ == text; }
    const std::string& Text() const { return text_; }

   private:
    std::string text_;
  };

  struct FreshKeys {
    std::array<uint8_t, kStrongMaxSaltSize> salt;
    DerivedKeys keys;
  };
  enum class JobState { kWaiting, kRunning, kDone, kTaken };
  struct Job {
    int strength;
    std::vector<uint8_t> salt;
    JobState state = JobState::kWaiting;
    DerivedKeys keys;
  };

  void StartWorkers();
  void Work();
  // Each one runs with the lock held, and returns with it held.
  void RunJob(std::unique_lock<std::mutex>& lock);
  void RunFresh(std::unique_lock<std::mutex>& lock);
  void ResetFresh();
  void ResetExpected();

  unsigned worker_count_;
  std::mutex mutex_;
  std::condition_variable work_;  // wakes the workers
  std::condition_variable done_;  // wakes the caller waiting for a job
  std::span<std::byte> worker_stacks_;
  std::vector<std::unique_ptr<platform::SecretThread>> workers_;
  bool stopping_ = false;

  Secret fresh_password_;
  bool fresh_active_ = false;
  bool fresh_failed_ = false;  // the random source failed on a worker: the caller finds out why
  int fresh_strength_ = kStrongAes256;
  uint64_t fresh_generation_ = 0;
  size_t fresh_in_flight_ = 0;
  std::deque<FreshKeys> fresh_stock_;

  Secret expected_password_;
  uint64_t expected_generation_ = 0;
  std::vector<Job> jobs_;
  size_t next_job_ = 0;
  std::map<std::pair<int, std::vector<uint8_t>>, size_t> job_of_salt_;
};

}  // namespace selvane::crypto
