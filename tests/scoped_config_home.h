// Points the program's configuration folder at a scratch folder for one test, so that tests
// never read or change the real user's settings or password store.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/test_support.h"

namespace selvane::test {

class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

  const std::string& home() const { return home_.path(); }
  // The program's own folder below it ($XDG_CONFIG_HOME/selvane).
  std::string folder() const { return home_ / "selvane"; }

 private:
  TempDir home_;
  std::optional<std::string> saved_;
};

}  // namespace selvane::test
