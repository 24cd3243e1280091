// How the lock and unlock operations reach the user. The desktop program answers with windows,
// the terminal front end with lines and prompts, the tests with a scripted user; the operations
// know none of them.
#pragma once

#include <string>

#include "zip/engine_hooks.h"

namespace selvane::locker {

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
  virtual void CloseProgress() = 0;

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
