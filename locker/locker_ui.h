// How the lock and unlock operations reach the user. The desktop program answers with windows,
// the terminal front end with lines and prompts, the tests with a scripted user; the operations
// know none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "password/secret_text.h"
#include "zip/engine_hooks.h"

namespace selvane::locker {

// The stretch of an operation that is running, in the order a lock or an unlock goes through
// them.
enum class ProgressStep {
  kWriting,     // lock: the archive is being written
  kChecking,    // lock: the archive is read back, every entry decrypted and checked
  kRemoving,    // lock: the original is deleted, file by file
  kExtracting,  // unlock: the entries come out into a staging folder beside the item
  kVerifying,   // unlock: the staging folder is checked and flushed to disk
  kPlacing,     // unlock: the item is put in place and the archive removed
};

// How far an operation has come, for a front end that shows more than a bar. Counts are of the
// current step: the files (and folders and links) and the bytes it has done of its total; bytes
// are 0 of 0 where the step does not go by bytes (removing, placing).
struct ProgressReport {
  std::string item;  // the item's name, as the user knows it
  ProgressStep step = ProgressStep::kWriting;
  int percent = 0;  // of the whole operation, every step included
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  // From the rate so far; none until the rate means something.
  std::optional<int64_t> seconds_left;
};

class LockerUi {
 public:
  virtual ~LockerUi() = default;

  // A modal message box with the caption "Notice", no icon and an OK button.
  virtual void Message(const std::string& text) = 0;
  // The size question: Yes and No buttons, no icon; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;

  // The progress window: shown with its bar at 0 and the caption, moved, closed.
  virtual void ShowProgress(const std::string& caption) = 0;
  virtual void SetProgress(int percent) = 0;
  // The same with what is behind the figure; a front end that shows only a bar keeps the
  // percentage.
  virtual void ReportProgress(const ProgressReport& report) { SetProgress(report.percent); }
  virtual void CloseProgress() = 0;

  // A strong archive whose key the keyring does not hold (locked on another machine, or under
  // another access password); `reason` says why. The recovery key the user wrote down, or
  // nothing when the user has none to give, and then the unlock fails for `reason`.
  virtual std::optional<password::SecretText> AskRecoveryKey(const std::string& reason) {
    (void)reason;
    return std::nullopt;
  }

  // The folder browser and the commands of the main window.
  virtual void RefreshBrowser() {}
  virtual void ClearSelection() {}
  virtual void DisableLock() {}
  virtual void DisableUnlock() {}

  // What the engine needs of the user while it works: its questions, the message pump. The
  // operations also pump messages while they delete, which can take long on a large tree.
  virtual EngineHooks Hooks() = 0;
};

}  // namespace selvane::locker
