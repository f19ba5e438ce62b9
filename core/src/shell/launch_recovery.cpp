/*
 * Checks after startup whether the web pages of the two windows came up and tries to bring back
 * those that did not. The dashboard goes first and climbs a ladder: rebuild its view, relaunch the
 * process, then show an error box and exit. If the dashboard is there or was rebuilt, a second
 * pass waits for silent pages and rebuilds views one by one. An environment variable marks a
 * relaunched process, which keeps the ladder from relaunching again, and the data folder can be
 * set aside for a fresh one on a recovery start.
 */
#include "shell/launch_recovery.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/strings.hpp"
#include "platform/paths.hpp"
#include "shell/app_info.hpp"

namespace zandrel::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "zandrel";

}  // namespace

std::string recovery_failure_text() {
  return "Zandrel couldn't start its window because its web view (WebKitGTK) is in a bad state on this PC "
         "(its web process may have failed to start, or its data folder is locked by another process)."
         "\n\n"
         "Try again in a minute, or restart your PC. If it keeps happening, reinstalling the WebKitGTK "
         "package (libwebkit2gtk-4.1-0) usually fixes it.";
}

// The text is lowered first, so the needles must be written in lower case; "0x8007139F" then
// matches too. In this file the result only decides which error is logged.
bool is_webview_invalid_state_error(std::string_view text) {
  auto lower = strings::ascii_lower(text);
  for (std::string_view needle : {"0x8007139f", "not in the correct state", "error_invalid_state"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Only the presence of the variable counts, whatever its value.
bool recovery_marker_in_environment() { return std::getenv(kWebviewRecoveryVariable) != nullptr; }

LaunchRecoveryOutcome check_dashboard_after_launch(LaunchRecoveryHost& host, bool recovery_marker_set) {
  const PageState state = host.page_state(kDashboardWindow);
  // A page that is still waiting counts as present here, because check_pages_after_launch gives it
  // time and deals with it if it stays silent. Missing and ended pages go on to the rebuild.
  if (state == PageState::Answered || state == PageState::Waiting) return LaunchRecoveryOutcome::DashboardPresent;
  // A web process that ended (crashed, killed, out of memory) is no failed launch: the log says which.
  const bool ended = state == PageState::ProcessEnded;
  if (ended)
    log::warn(kLogTarget, "Dashboard web process ended after startup; rebuilding its view{}",
              recovery_marker_set ? " (post-recovery)" : "");
  else
    log::warn(kLogTarget, "Dashboard window missing after startup \u2014 assuming WebKitGTK launch failure (ZANDREL-2N){}",
              recovery_marker_set ? ", post-recovery" : "");

  auto rebuilt = host.rebuild_view(kDashboardWindow);
  if (rebuilt) {
    if (ended)
      log::warn(kLogTarget, "Recovered: rebuilt dashboard view after its web process ended");
    else
      log::warn(kLogTarget, "Recovered: rebuilt dashboard window after WebKitGTK launch failure");
    return LaunchRecoveryOutcome::Rebuilt;
  }
  // The kind of failure only changes the log line; each of these branches goes on to the relaunch
  // or the error box.
  if (rebuilt.error().is(ErrorKind::NotFound)) {
    log::error(kLogTarget, "Could not find '{}' window config to rebuild", "dashboard");
  } else if (is_webview_invalid_state_error(rebuilt.error().text())) {
    log::error(kLogTarget, "Dashboard rebuild also hit a wedged WebKitGTK environment: {}", rebuilt.error().text());
  } else {
    log::error(kLogTarget, "Dashboard rebuild failed: {}", rebuilt.error().text());
  }

  // A process relaunches itself at most once.
  if (!recovery_marker_set) {
    log::warn(kLogTarget, "Relaunching Zandrel once to recover the WebKitGTK environment");
    auto started = host.relaunch_for_recovery();
    // The tray is removed and the process exits only once the new process has started. If the
    // start fails, this one stays alive long enough to show the error box.
    if (started) {
      host.remove_tray();
      host.exit_now(0);
      return LaunchRecoveryOutcome::Relaunched;
    }
    // start_recovery_relaunch returns NotFound when it cannot tell its own path and has logged
    // that already, so it is not logged twice.
    if (!started.error().is(ErrorKind::NotFound)) {
      log::error(kLogTarget, "WebKitGTK recovery relaunch failed to spawn: {}", started.error().text());
    }
  }

  // Reached when this process is itself a recovery relaunch, or when the relaunch could not be
  // started.
  host.show_error_box(kRecoveryFailureCaption, recovery_failure_text());
  host.exit_now(1);
  return LaunchRecoveryOutcome::GaveUp;
}

// Returns the labels of the views it rebuilt. A failed rebuild is logged and does not keep the
// other page from being checked.
std::vector<std::string> check_pages_after_launch(LaunchRecoveryHost& host, std::chrono::milliseconds limit) {
  std::vector<std::string> rebuilt_labels;
  for (const std::string_view label : {kMainWindow, kDashboardWindow}) {
    const std::string_view name = label == kMainWindow ? "widget" : "dashboard";
    const std::string_view other = label == kMainWindow ? kDashboardWindow : kMainWindow;
    // Only a waiting page is given more time; a missing view or an ended process is acted on at
    // once.
    PageState state = host.page_state(label);
    if (state == PageState::Waiting) {
      // While the other page is silent too, the machine is slow (loaded), not this page stuck. Once
      // the other has answered, this one gets `limit`.
      (void)host.wait_for_page(other, kSharedProcessLimit);
      state = host.wait_for_page(label, limit);
    }
    std::string_view why;
    // Works on the state after the wait, so a slow page that has answered by now is left alone.
    // The two cases that fall out of the switch both set `why`.
    switch (state) {
      case PageState::Answered: continue;
      case PageState::Missing:
        // A window that was never made cannot be rebuilt here; the dashboard's own check covers it.
        log::error(kLogTarget, "The {} window has no view after startup", name);
        continue;
      case PageState::Waiting: why = "its page did not reach the core"; break;
      case PageState::ProcessEnded: why = "its web process ended"; break;
    }
    log::warn(kLogTarget, "The {} page has not started ({}); rebuilding its view", name, why);
    if (auto rebuilt = host.rebuild_view(label); !rebuilt) {
      log::error(kLogTarget, "The {} view could not be rebuilt: {}", name, rebuilt.error().text());
      continue;
    }
    log::warn(kLogTarget, "Recovered: rebuilt the {} view after {}", name, why);
    rebuilt_labels.emplace_back(label);
  }
  return rebuilt_labels;
}

// After a relaunch or after giving up, the exit has been requested, so the pages are not touched.
// A dashboard that was merely waiting gets its real check in the second pass.
void check_after_launch(LaunchRecoveryHost& host, bool recovery_marker_set) {
  const auto outcome = check_dashboard_after_launch(host, recovery_marker_set);
  if (outcome == LaunchRecoveryOutcome::DashboardPresent || outcome == LaunchRecoveryOutcome::Rebuilt)
    (void)check_pages_after_launch(host);
}

Status start_recovery_relaunch(std::span<const std::string> argv, const RelaunchStarter& start) {
  auto exe = platform::paths::current_executable();
  if (!exe) {
    log::error(kLogTarget, "WebKitGTK recovery: current_exe() failed ({})", exe.error().text());
    return fail(exe.error().text(), ErrorKind::NotFound);
  }
  std::vector<std::string> args;
  // The program name is dropped because the resolved executable path replaces it: {"zandrel",
  // "--x"} passes on just "--x". The size test keeps begin() + 1 valid for an empty argv.
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  return start(self_relaunch_request(*exe, std::move(args), std::chrono::milliseconds(0),
                                     {{kWebviewRecoveryVariable, "1"}}));
}

Result<fs::path> prepare_webview_data_dir(const fs::path& base, bool recovery, const Clock& clock) {
  const fs::path dir = base / kWebviewDataFolder;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link, even a dangling one, is found and moved
  // aside rather than its target.
  if (recovery && fs::exists(fs::symlink_status(dir, ec))) {
    auto seconds = clock.unix_seconds();
    // At Unix time 1700000000 the name ends in ".corrupt-1700000000"; a clock before 1970 gives 0.
    // If the rename fails, startup goes on with the old folder.
    fs::path aside = base / fmt::format("{}.corrupt-{}", kWebviewDataFolder, seconds < 0 ? 0 : seconds);
    fs::rename(dir, aside, ec);
    if (!ec) {
      log::warn(kLogTarget, "WebKitGTK recovery: moved suspect data folder to {}", aside.string());
    } else {
      log::warn(kLogTarget, "WebKitGTK recovery: could not move data folder aside ({}); retrying against it",
                os_error(ec).text());
    }
  }
  // Sets `ec` afresh, so a failed rename above does not count as a failure here. A folder that
  // already exists is no error.
  fs::create_directories(dir, ec);
  if (ec) {
    log::warn(kLogTarget, "Failed to create the WebKitGTK data folder {} ({}); using the default",
              dir.string(), os_error(ec).text());
    // The folder is optional to the start: as the warning says, the default one is used instead.
    return fail(os_error(ec));
  }
  (void)::chmod(dir.c_str(), 0700);
  log::info(kLogTarget, "Using WebKitGTK data folder: {}", dir.string());
  return dir;
}

}  // namespace zandrel::shell
