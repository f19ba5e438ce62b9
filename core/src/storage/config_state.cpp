/*
 * Supplies the steps that update() in the header strings together: save() writes the file without
 * taking the settings lock, then replace() takes it exclusively for a single move.
 */
#include "storage/config_state.hpp"

#include <mutex>

namespace zandrel::storage::config_state {

ConfigState::ConfigState(Config config) : shared_(std::make_shared<Shared>(std::move(config), std::nullopt)) {}

ConfigState::ConfigState(Config config, std::filesystem::path file)
    : shared_(std::make_shared<Shared>(std::move(config), std::move(file))) {}

Config ConfigState::snapshot() const {
  std::shared_lock lock(shared_->lock);
  // The copy is finished before the lock is released, so a concurrent replace() cannot change it
  // halfway.
  return shared_->config;
}

std::unexpected<Error> ConfigState::poisoned() {
  return fail("config write-serial lock poisoned", ErrorKind::Poisoned);
}

Status ConfigState::save(const Config& config) const {
  if (shared_->file) return Config::save_to(*shared_->file, config);
  return Config::save(config);
}

void ConfigState::replace(Config config) {
  std::unique_lock lock(shared_->lock);
  shared_->config = std::move(config);
}

}  // namespace zandrel::storage::config_state
