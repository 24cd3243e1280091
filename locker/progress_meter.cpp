#include "locker/progress_meter.h"

#include <algorithm>

namespace selvane::locker {

void ProgressMeter::Start(const std::string& item) {
  report_ = ProgressReport();
  report_.item = item;
  started_ = std::chrono::steady_clock::now();
  sent_percent_ = -1;
}

void ProgressMeter::Begin(ProgressStep step, int from, int to, uint64_t files_total,
                          uint64_t bytes_total) {
  report_.step = step;
  from_ = from;
  to_ = to;
  step_percent_ = 0;
  report_.files_done = 0;
  report_.bytes_done = 0;
  report_.files_total = files_total;
  report_.bytes_total = bytes_total;
  sent_percent_ = -1;
  Send();
}

void ProgressMeter::SetTotals(uint64_t files_total, uint64_t bytes_total) {
  report_.files_total = files_total;
  report_.bytes_total = bytes_total;
}

void ProgressMeter::StepPercent(int percent) {
  step_percent_ = std::clamp(percent, 0, 100);
  report_.bytes_done = report_.bytes_total * static_cast<uint64_t>(step_percent_) / 100;
  Send();
}

void ProgressMeter::FileDone(uint64_t count) {
  report_.files_done = std::min(report_.files_total, report_.files_done + count);
  Send();
}

void ProgressMeter::Finish() {
  report_.files_done = report_.files_total;
  step_percent_ = 100;
  report_.bytes_done = report_.bytes_total;
  Send();
}

void ProgressMeter::Send() {
  // A step that goes by bytes moves with them; one without bytes (the deletion, the
  // placing) moves file by file.
  double part = 0;
  if (report_.bytes_total > 0) {
    part = step_percent_ / 100.0;
  } else if (report_.files_total > 0) {
    part = static_cast<double>(report_.files_done) / static_cast<double>(report_.files_total);
  }
  const double whole = (from_ + (to_ - from_) * part) / 100.0;
  report_.percent = std::clamp(static_cast<int>(whole * 100), 0, 100);

  // Early on the rate says little: a guess is worse than none.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (elapsed >= 0.5 && whole >= 0.02 && whole < 1.0) {
    report_.seconds_left = static_cast<int64_t>(elapsed * (1.0 - whole) / whole + 0.5);
  } else {
    report_.seconds_left.reset();
  }

  // Every change of the figure, the step or the file count; not every block of every file.
  if (report_.percent == sent_percent_ && report_.files_done == sent_files_ &&
      report_.step == sent_step_) {
    return;
  }
  sent_percent_ = report_.percent;
  sent_files_ = report_.files_done;
  sent_step_ = report_.step;
  ui_.ReportProgress(report_);
}

}  // namespace selvane::locker
