/*
 * Answers each check from scripted state, read only once the call is no longer held. A value or
 * crash text set during the hold therefore decides the waiting call too.
 */
#include "platform/fake/fake_injection_check.hpp"

#include <stdexcept>

namespace zandrel::platform {

bool FakeInjectionCheck::injection_available() {
  std::unique_lock lock(mutex_);
  // Counted before the wait, so a test can see that a call has arrived while it is still held.
  ++calls_;
  cv_.wait(lock, [&] { return !held_; });
  // The text is not cleared, so every call after crash_with throws, whatever set_available says.
  if (crash_) throw std::runtime_error(*crash_);
  return available_;
}

void FakeInjectionCheck::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void FakeInjectionCheck::crash_with(std::string text) {
  std::lock_guard lock(mutex_);
  crash_ = std::move(text);
}

void FakeInjectionCheck::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeInjectionCheck::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

int FakeInjectionCheck::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace zandrel::platform
