// A user for the lock and unlock operations who says yes to every question and keeps only
// the messages, for tests that look at what an operation said, not at how it asked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "locker/locker_ui.h"

namespace selvane::locker {

class QuietUi : public LockerUi {
 public:
  void Message(const std::string& text) override { seen.push_back(text); }
  bool AskYesNo(const std::string&) override { return true; }
  void ShowProgress(const std::string&) override {}
  void SetProgress(int) override {}
  void CloseProgress() override {}
  EngineHooks Hooks() override {
    EngineHooks hooks;
    hooks.process_messages = pump;
    return hooks;
  }
  std::string All() const { return ::testing::PrintToString(seen); }
  std::vector<std::string> seen;
  // Run where the operation lets its user's events through, when set.
  std::function<void()> pump;
};

// The names in `folder`, sorted.
inline std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace selvane::locker
