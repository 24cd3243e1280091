// Turns the pieces of work an operation reports (the engine's percentages, files done, the
// deletion's items) into one honest figure for the whole operation: each step owns a stretch
// of the bar, so the bar keeps moving through the read-back and the deletion instead of
// filling up with the writing alone. The time left comes from the rate so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "locker/locker_ui.h"

namespace selvane::locker {

class ProgressMeter {
 public:
  explicit ProgressMeter(LockerUi& ui) : ui_(ui) {}

  // A new operation on `item`: the clock starts and the bar is at 0.
  void Start(const std::string& item);
  // A step begins and takes the bar from `from` to `to` percent; shown at once.
  void Begin(ProgressStep step, int from, int to, uint64_t files_total, uint64_t bytes_total);
  // The totals of the current step, once they are known.
  void SetTotals(uint64_t files_total, uint64_t bytes_total);
  // The engine's own percentage of the current step, which goes by bytes.
  void StepPercent(int percent);
  // `count` more files (or folders, or links) of the current step are done.
  void FileDone(uint64_t count = 1);
  // The current step is over, whatever its counts said.
  void Finish();

  const ProgressReport& Last() const { return report_; }

 private:
  void Send();

  LockerUi& ui_;
  ProgressReport report_;
  int from_ = 0;
  int to_ = 0;
  int step_percent_ = 0;
  std::chrono::steady_clock::time_point started_;
  int sent_percent_ = -1;
  uint64_t sent_files_ = UINT64_MAX;
  ProgressStep sent_step_ = ProgressStep::kWriting;
};

}  // namespace selvane::locker
