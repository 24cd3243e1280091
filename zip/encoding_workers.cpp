#include "zip/encoding_workers.h"

#include <unistd.h>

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
  Flush();
  reserved_ += bytes;
  gathering_.push_back(&job);
  Flush();
}

void EncodingWorkers::Add(EntryJob& job, size_t bytes) {
  reserved_ += bytes;
  gathering_.push_back(&job);
  gathering_bytes_ += job.size_at_open;
  if (gathering_.size() >= kBatchJobs || gathering_bytes_ >= kBatchSourceBytes) Flush();
}

void EncodingWorkers::Flush() {
  if (gathering_.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(gathering_));
    wake = sleeping_ > 0;
  }
  gathering_.clear();
  gathering_.reserve(kBatchJobs);
  gathering_bytes_ = 0;
  if (wake) work_ready_.notify_one();
}

void EncodingWorkers::Wait(const EntryJob& job) {
  if (job.done.load(std::memory_order_acquire)) return;
  Flush();
  // Announced before the flag is looked at again, as a worker sets the flag before it looks
  // for a waiting writer: one of the two sees the other.
  writer_waiting_.store(true);
  {
    std::unique_lock lock(mutex_);
    job_done_.wait(lock, [&] { return job.done.load(); });
  }
  writer_waiting_.store(false, std::memory_order_relaxed);
}

void EncodingWorkers::Work() {
  // Made on first use: a run that only stores needs no compressor.
  std::unique_ptr<Deflater> deflater;
  for (;;) {
    std::vector<EntryJob*> batch;
    {
      std::unique_lock lock(mutex_);
      while (!stopping_ && queue_.empty()) {
        ++sleeping_;
        work_ready_.wait(lock);
        --sleeping_;
      }
      if (stopping_) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    for (EntryJob* job : batch) {
      if (stop_.load(std::memory_order_relaxed)) return;
      if (job->level > 0 && !deflater) {
        try {
          deflater = std::make_unique<Deflater>();
        } catch (...) {
          job->error = std::current_exception();
        }
      }
      if (!job->error) EncodeEntry(*job, deflater.get(), stop_);
      // A close takes the system a while (the file's last reference goes), time better spent
      // here than on the writer, which every other thread waits on.
      if (job->close_when_made && !job->error && !job->grew && !job->unseekable) {
        ::close(job->fd);
        job->source_closed = true;
      }
      job->done.store(true);
      if (writer_waiting_.load()) {
        // Taken and left, so that the writer is either asleep or yet to look at the flag.
        { std::lock_guard lock(mutex_); }
        job_done_.notify_one();
      }
    }
  }
}

}  // namespace selvane
