/*
 * Looks up each requested name in a map the test fills, and logs the names asked for. Lookups and
 * changes share one mutex, so one read sees a single consistent state for all its names.
 */
#pragma once
// Physical key state for tests: each name reads as the test set it (Unknown when never set).

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/physical_keys.hpp"

namespace zandrel::platform {

class FakePhysicalKeyState final : public PhysicalKeyState {
 public:
  std::vector<KeyReading> read(std::span<const std::string> names) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    std::vector<KeyReading> out;
    // The result has one reading per name in the same order, duplicates included, so callers can
    // pair them by index.
    for (const auto& name : names) {
      read_names_.push_back(name);
      auto it = keys_.find(name);
      out.push_back(it == keys_.end() ? KeyReading::Unknown : it->second);
    }
    return out;
  }
  void set(const std::string& name, KeyReading reading) {
    std::lock_guard lock(mutex_);
    keys_[name] = reading;
  }
  [[nodiscard]] int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  [[nodiscard]] std::vector<std::string> read_names() const {
    std::lock_guard lock(mutex_);
    return read_names_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, KeyReading> keys_;
  // Grows across reads and is never cleared; reading two names and then one leaves three entries.
  std::vector<std::string> read_names_;
  int reads_ = 0;
};

}  // namespace zandrel::platform
