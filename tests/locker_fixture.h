// The ground the lock and unlock suites stand on: a scratch folder `work_`, a configuration
// home of its own so that no test reads the developer's settings, a scripted user, and the
// operations over them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "locker/lock_names.h"
#include "locker/locker.h"
#include "scoped_config_home.h"
#include "scripted_locker_ui.h"
#include "test_support.h"

namespace selvane::locker {

// The standard lock's archive password, as peers are given it to check our archives.
constexpr const char* kArchivePassword = "CwvdSooiUybktcDgfHzyvsxj";

class LockerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SELVANE_ARCHIVE_PASSWORD");
    work_ = dir_ / "work";
    std::filesystem::create_directories(work_);
    locker_.SetThreads(test::ReaderThreads());
  }
  void TearDown() override { mounts_.clear(); }

  // A small file system of its own, for the bad days of a full disk.
  bool MountTmpfs(const std::string& path, const std::string& size) {
    std::filesystem::create_directories(path);
    auto mount = test::ScopedMount::Tmpfs(path, size);
    if (!mount) return false;
    mounts_.push_back(std::move(mount));
    return true;
  }
  Outcome LockIn(const std::string& folder, const std::string& name) {
    return locker_.Lock(folder + "/" + name, folder, name);
  }
  Outcome LockItem(const std::string& name) { return LockIn(work_, name); }
  std::string ArchiveOf(const std::string& name, bool folder = true) {
    return work_ + "/" + name + std::string(folder ? kFolderExtension : kFileExtension);
  }

  test::ScopedConfigHome config_;
  test::TempDir dir_;
  std::string work_;
  ScriptedUi ui_;
  Locker locker_{ui_};
  std::vector<std::unique_ptr<test::ScopedMount>> mounts_;
};

}  // namespace selvane::locker
