#pragma once
// ConfigState: the one in-memory copy of the settings the whole process shares (state name
// `configState`).
//
// Readers take a complete copy with snapshot(); it never fails and never waits for the disk, only for
// the moment an update swaps new settings in. Every change goes through update(), which runs the changes
// one at a time (the write-serial lock): it copies the current settings, applies the change to the copy,
// writes config.json from the copy, and only then puts the copy in place. So memory and file agree after
// every successful update, a refused change or a failed save leaves both untouched, and two updates of
// different fields never lose one another. update() blocks its caller while the file is written; call
// it off the event-loop thread where that matters. A change runs under the write-serial lock and must
// not call update() itself.
//
// A change that throws poisons the write-serial lock: the exception reaches the caller, and every later
// update fails with "config write-serial lock poisoned" while snapshots keep answering with the last
// settings. Copies of a ConfigState share the settings and the locks.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "base/locks.hpp"
#include "base/result.hpp"
#include "storage/config.hpp"

namespace zandrel::storage::config_state {

using config::Config;

class ConfigState {
 public:
  // Saves through Config::save (the settings folder of the environment).
  explicit ConfigState(Config config);
  // Saves to `file` instead (tests, tools).
  ConfigState(Config config, std::filesystem::path file);

  [[nodiscard]] Config snapshot() const;

  // `change` receives the copy to modify and returns nothing, a Status, or a Result<T> whose value is
  // handed back on success. Its error text is returned unchanged and nothing is written.
  template <class F>
  auto update(F&& change) {
    using R = std::invoke_result_t<F&, Config&>;
    if constexpr (std::is_void_v<R>) {
      return update([&](Config& c) -> Status {
        change(c);
        return ok();
      });
    } else {
      using T = typename R::value_type;
      auto serial = shared_->write_serial.lock();
      if (shared_->write_serial.is_poisoned()) return Result<T>(poisoned());
      Config copy = snapshot();
      R value = change(copy);
      if (!value) return Result<T>(fail(std::move(value.error())));
      if (auto saved = save(copy); !saved) return Result<T>(fail(std::move(saved.error())));
      replace(std::move(copy));
      return Result<T>(std::move(value));
    }
  }

 private:
  struct Unit {};
  struct Shared {
    explicit Shared(Config c, std::optional<std::filesystem::path> f) : config(std::move(c)), file(std::move(f)) {}
    mutable std::shared_mutex lock;
    Config config;
    PoisonableMutex<Unit> write_serial;
    std::optional<std::filesystem::path> file;
  };

  static std::unexpected<Error> poisoned();
  Status save(const Config& config) const;
  void replace(Config config);

  std::shared_ptr<Shared> shared_;
};

}  // namespace zandrel::storage::config_state

namespace zandrel::storage {
using config_state::ConfigState;
}  // namespace zandrel::storage
