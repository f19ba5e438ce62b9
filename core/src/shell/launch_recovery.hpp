#pragma once
// Recovery when the web view failed to come up at start.
//
// WebKitGTK can fail to give us the dashboard: its web process may fail to start or crash at once,
// or its data folder may be locked by another process. Shortly after the event loop is ready (the
// setup waits kDashboardCheckDelay) `check_dashboard_after_launch` looks for a working dashboard:
//   present                      -> nothing happens, nothing is logged;
//   missing, rebuilt             -> the rebuilt window stays;
//   rebuild fails, first attempt -> this program is started again with ZANDREL_WEBVIEW_RECOVERY=1
//                                   and the same arguments, the tray icon is removed and the process
//                                   ends with 0 (the new one moves the web view's data folder aside
//                                   before it creates its views: prepare_webview_data_dir);
//   rebuild fails after that     -> an error box, then the process ends with 1.
// A process relaunches itself at most once: with the recovery variable set (any value, even empty)
// it never relaunches again. The two process ends do not pass the exit gate. A dashboard whose web
// process ended counts as missing; the log then says so instead of assuming a failed launch.
//
// A window can also be there with a page that never reaches the core: its view was given a web
// process that never loads the page. (The one way we have seen it happen, the dashboard's page
// committing in a web process shared with the pill before WebKit had placed the pill's first
// navigation, cannot happen since each view has a process of its own; the check stays for whatever
// else may do the same.) The
// pill's page drives dictation, so such a start would leave push-to-talk dead.
// `check_pages_after_launch` follows: each page (the pill's first) that has not
// reached the core by then gets kPageAnswerLimit more once the other page has reached it (both
// silent means a slow machine; that wait is bounded by
// kSharedProcessLimit), and a page still silent after that, or whose web process ended, has its view
// rebuilt (logged). `check_after_launch` runs both.
//
// The check runs on a task thread; the host posts window lookups and building to the event loop and
// blocks the calling thread for the error box and while it waits for a page.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "shell/relaunch.hpp"

namespace zandrel::shell {

inline constexpr std::chrono::milliseconds kDashboardCheckDelay{2500};
inline constexpr std::chrono::milliseconds kPageAnswerLimit{5000};
inline constexpr std::chrono::milliseconds kSharedProcessLimit{60000};
inline constexpr const char* kWebviewRecoveryVariable = "ZANDREL_WEBVIEW_RECOVERY";

inline constexpr std::string_view kRecoveryFailureCaption = "Zandrel \u2014 couldn't start";
// The error box's text: two paragraphs separated by an empty line.
std::string recovery_failure_text();

// True when `text`, lower-cased in the ASCII range, contains "0x8007139f", "not in the correct state"
// or "error_invalid_state": the web view's environment is wedged rather than merely failing.
bool is_webview_invalid_state_error(std::string_view text);

// Where the page of a window stands.
enum class PageState {
  Answered,      // its view's web process runs and the page has reached the core since it loaded
  Waiting,       // its view's web process runs; the page has not reached the core yet
  ProcessEnded,  // the window is there, but the web process of its view has ended
  Missing,       // no such window, or no view in it
};

class LaunchRecoveryHost {
 public:
  virtual ~LaunchRecoveryHost() = default;
  virtual PageState page_state(std::string_view label) = 0;
  // Waits until the page of window `label` has reached the core or `limit` has passed; its state then.
  virtual PageState wait_for_page(std::string_view label, std::chrono::milliseconds limit) = 0;
  // Builds the view of window `label` again from its window configuration. Fails with kind NotFound
  // when there is no configuration with that label, otherwise with the web view's error text.
  virtual Status rebuild_view(std::string_view label) = 0;
  // Starts this program again with the recovery variable (start_recovery_relaunch). Fails with kind
  // NotFound when the executable's path is unknown (already logged), otherwise with the spawn error.
  virtual Status relaunch_for_recovery() = 0;
  virtual void remove_tray() = 0;
  // Shows an error box with one OK button and blocks until it is closed.
  virtual void show_error_box(std::string_view caption, std::string_view text) = 0;
  // Ends the process at once with `code`. Does not return in the application (tests record it).
  virtual void exit_now(int code) = 0;
};

enum class LaunchRecoveryOutcome { DashboardPresent, Rebuilt, Relaunched, GaveUp };

// `recovery_marker_set`: ZANDREL_WEBVIEW_RECOVERY is in the environment (recovery_marker_in_environment).
LaunchRecoveryOutcome check_dashboard_after_launch(LaunchRecoveryHost& host, bool recovery_marker_set);

// The pages of the pill and of the dashboard, in that order; the labels whose view was rebuilt.
std::vector<std::string> check_pages_after_launch(LaunchRecoveryHost& host,
                                                  std::chrono::milliseconds limit = kPageAnswerLimit);

// The dashboard check, then (unless the process ended) the pages.
void check_after_launch(LaunchRecoveryHost& host, bool recovery_marker_set);

bool recovery_marker_in_environment();

// Starts this program at once with `argv` minus the program path, ZANDREL_WEBVIEW_RECOVERY=1 and the
// relaunch marker (so it waits for this process to let go of the single instance).
Status start_recovery_relaunch(std::span<const std::string> argv, const RelaunchStarter& start = start_relauncher);

// The web view's data folder under `base` (the application's local identifier folder), made ready
// before the first view exists. With `recovery` set, an existing folder is first renamed to
// "<name>.corrupt-<unix seconds>" (logged; when the rename fails, the old folder is used again).
// Returns the folder, created 0700, or the error of creating it (the caller then keeps WebKit's
// default folder).
inline constexpr std::string_view kWebviewDataFolder = "webview";
Result<std::filesystem::path> prepare_webview_data_dir(const std::filesystem::path& base, bool recovery,
                                                       const Clock& clock);

}  // namespace zandrel::shell
