// A user for the lock and unlock operations, scripted: it records every message, question
// and progress caption it sees and answers questions as the test sets it up to.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "locker/locker_ui.h"

namespace selvane::locker {

class ScriptedUi : public LockerUi {
 public:
  void Message(const std::string& text) override { seen.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    seen.push_back("? " + text);
    return answer_yes;
  }
  void ShowProgress(const std::string& caption) override { seen.push_back("[" + caption + "]"); }
  void SetProgress(int percent) override { last_percent = percent; }
  void CloseProgress() override { seen.push_back("[close]"); }
  void RefreshBrowser() override { ++refreshes; }
  void ClearSelection() override { ++selection_clears; }
  void DisableLock() override { lock_disabled = true; }
  void DisableUnlock() override { unlock_disabled = true; }
  EngineHooks Hooks() override {
    EngineHooks hooks;
    hooks.process_messages = [this]() {
      if (pump) pump();
    };
    hooks.message_box = [this](const std::string&, const std::string&, MessageButtons) {
      return overwrite_yes ? MessageResult::kYes : MessageResult::kNo;
    };
    return hooks;
  }

  std::vector<std::string> seen;
  bool answer_yes = true;
  bool overwrite_yes = false;
  int last_percent = -1;
  int refreshes = 0;
  int selection_clears = 0;
  bool lock_disabled = false;
  bool unlock_disabled = false;
  std::function<void()> pump;
};

using Seen = std::vector<std::string>;

}  // namespace selvane::locker
