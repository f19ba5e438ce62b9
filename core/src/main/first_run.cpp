/*
 * Decides whether this start should turn on launch at login, and does so at most once per
 * successful attempt by saving a flag before flipping the switch.
 */
#include "main/first_run.hpp"

#include "base/log.hpp"

namespace zandrel::main {

namespace {
constexpr std::string_view kLogTarget = "zandrel";
}  // namespace

ExecutableOrigin executable_origin(const std::filesystem::path& executable) {
  std::error_code ec;
  // For `/opt/app/bin/x` this looks in `/opt/app/bin`, `/opt/app`, `/opt` and `/`. A bare file
  // name has no parent, so it counts as installed.
  for (auto dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    // With the error code passed in, a folder that cannot be examined reads as "no file" instead
    // of throwing.
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return ExecutableOrigin::BuildTree;
    // The root is its own parent, so the loop would never end without this.
    if (dir == dir.root_path()) break;
  }
  return ExecutableOrigin::Installed;
}

void apply_first_run_launch_at_login(storage::ConfigState& settings, const std::function<Status(bool)>& set_enabled,
                                     ExecutableOrigin origin) {
  if (settings.snapshot().ui.autostart_initialized) return;
  if (origin == ExecutableOrigin::BuildTree) {
    log::info(kLogTarget, "Launch-at-login not turned on: this build runs from its build tree");
    return;
  }
  if (auto saved = settings.update([](storage::Config& c) { c.ui.autostart_initialized = true; }); !saved) {
    log::warn(kLogTarget,
              "Failed to persist autostart_initialized flag: {}; launch-at-login is left as it is until the "
              "settings can be saved",
              saved.error().text());
    return;
  }
  if (auto enabled = set_enabled(true); !enabled) {
    log::warn(kLogTarget, "Failed to enable launch-at-login on first run: {}", enabled.error().text());
    // The default was not applied: the next start tries again.
    if (auto undone = settings.update([](storage::Config& c) { c.ui.autostart_initialized = false; }); !undone)
      log::warn(kLogTarget, "Failed to persist autostart_initialized flag: {}", undone.error().text());
    return;
  }
  log::info(kLogTarget, "Launch-at-login enabled by default (first run)");
}

}  // namespace zandrel::main
