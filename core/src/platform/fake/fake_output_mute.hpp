/*
 * Two fakes whose state is public, so a test scripts and inspects them through their fields. The
 * methods lock the mutex, but direct field access does not, so a test must take it itself while
 * another thread may be calling.
 */
#pragma once
// Scriptable output mute and consent store for tests.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/consent.hpp"
#include "platform/output_mute.hpp"

namespace zandrel::platform {

class FakeOutputMute final : public OutputMute {
 public:
  Result<bool> get_output_mute() override {
    std::lock_guard lock(mutex_);
    // Failed calls count as well, here and in set_output_mute.
    ++gets;
    if (get_error) return fail(*get_error);
    return muted;
  }
  Status set_output_mute(bool mute) override {
    std::lock_guard lock(mutex_);
    ++sets;
    // A failed set leaves the mute state unchanged.
    if (set_error) return fail(*set_error);
    muted = mute;
    return ok();
  }
  // Reads the state for the test without adding to gets or meeting the scripted get_error.
  bool is_muted() {
    std::lock_guard lock(mutex_);
    return muted;
  }

  std::mutex mutex_;
  bool muted = false;
  int gets = 0;
  int sets = 0;
  std::optional<std::string> get_error;
  std::optional<std::string> set_error;
};

class FakeConsentSource final : public ConsentSource {
 public:
  std::optional<std::string> read_consent_value(ConsentScope scope) override {
    std::lock_guard lock(mutex_);
    // Uses find, so asking about an unset scope does not insert an empty value.
    auto it = values.find(scope);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  Status open_privacy_settings() override {
    std::lock_guard lock(mutex_);
    ++opened;
    if (open_error) return fail(*open_error);
    return ok();
  }

  std::mutex mutex_;
  std::map<ConsentScope, std::string> values;
  int opened = 0;
  std::optional<std::string> open_error;
};

}  // namespace zandrel::platform
