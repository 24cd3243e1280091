// The lock and unlock operations' view of the user, answered with windows: "Notice" boxes, the
// size question, the progress window and the engine's hooks (its own questions, the busy cursor
// and the event pump that keeps the windows painted while it works). The main window adds the
// folder browser and its commands; the command-line unlock uses it as it is.
#pragma once

#include "locker/locker_ui.h"

class QWidget;

namespace selvane::desktop {

class ProgressWindow;

class DesktopUi : public locker::LockerUi {
 public:
  // Message boxes are owned by `parent`; `progress` is the progress window to drive.
  DesktopUi(QWidget* parent, ProgressWindow* progress);

  void Message(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowProgress(const std::string& caption) override;
  void SetProgress(int percent) override;
  void ReportProgress(const locker::ProgressReport& report) override;
  void CloseProgress() override;
  EngineHooks Hooks() override;
  // Says why the keyring cannot open the archive, with a "Use recovery key…" button that asks
  // for the key.
  std::optional<password::SecretText> AskRecoveryKey(const std::string& reason) override;

 protected:
  QWidget* parent_;
  ProgressWindow* progress_;
};

}  // namespace selvane::desktop
