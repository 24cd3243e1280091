// Work that must happen when a scope ends, however it ends: by return or by an exception.
#pragma once

#include <utility>

namespace selvane::platform {

// Sets a value for the scope and puts the old one back at its end.
template <typename T>
class Restore {
 public:
  Restore(T& target, T value) : target_(target), saved_(target) { target_ = std::move(value); }
  ~Restore() { target_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& target_;
  T saved_;
};

// Runs `action` at the end of the scope.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F action) : action_(std::move(action)) {}
  ~ScopeExit() { action_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F action_;
};

}  // namespace selvane::platform
