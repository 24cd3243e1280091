#include "zip/encoding_workers.h"

#include <algorithm>

#include "platform/secret_thread.h"
#include "zip/deflate.h"

namespace selvane {

EncodingWorkers::EncodingWorkers(int threads, size_t window_bytes) : window_(window_bytes) {
  try {
    for (int i = 0; i < threads; ++i) {
      threads_.push_back(std::make_unique<platform::SecretThread>([this] { Work(); }));
    }
  } catch (...) {
    StopAll();
    throw;
  }
}

EncodingWorkers::~EncodingWorkers() {
  StopAll();
}

void EncodingWorkers::StopAll() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_ = true;
  }
  work_ready_.notify_all();
  threads_.clear();  // each joins its thread
}

void EncodingWorkers::Start(EntryJob& job, size_t bytes) {
  reserved_ += bytes;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&job);
  }
  work_ready_.notify_one();
}

void EncodingWorkers::Wait(const EntryJob& job) {
  std::unique_lock lock(mutex_);
  job_done_.wait(lock, [&] { return std::find(done_.begin(), done_.end(), &job) != done_.end(); });
  done_.erase(std::find(done_.begin(), done_.end(), &job));
}

void EncodingWorkers::Work() {
  // Made on first use: a run that only stores needs no compressor.
  std::unique_ptr<Deflater> deflater;
  for (;;) {
    EntryJob* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    if (job->level > 0 && !deflater) {
      try {
        deflater = std::make_unique<Deflater>();
      } catch (...) {
        job->error = std::current_exception();
      }
    }
    if (!job->error) EncodeEntry(*job, deflater.get(), stop_);
    {
      std::lock_guard lock(mutex_);
      done_.push_back(job);
    }
    job_done_.notify_all();
  }
}

}  // namespace selvane
