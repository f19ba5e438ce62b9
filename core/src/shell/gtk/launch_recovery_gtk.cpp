#include "shell/gtk/launch_recovery_gtk.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "shell/app_info.hpp"
#include "shell/gtk/desktop_shell.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel";
constexpr auto kLoopPoll = std::chrono::milliseconds(100);

template <class T>
struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
};

// Runs `job` on the main thread and waits for its result; none when the loop did not run it (it was
// refused, or the loop ended while waiting).
template <class T>
std::optional<T> on_main(const GtkLaunchRecoveryParts& parts, std::function<T()> job) {
  auto answer = std::make_shared<Answer<T>>();
  auto posted = parts.run_on_main([answer, job = std::move(job)] {
    T value = job();
    std::lock_guard lock(answer->mutex);
    answer->value = std::move(value);
    answer->ready.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock lock(answer->mutex);
  while (!answer->value) {
    if (answer->ready.wait_for(lock, kLoopPoll, [&] { return answer->value.has_value(); })) break;
    if (parts.loop_open && !parts.loop_open()) return std::nullopt;
  }
  return std::move(answer->value);
}

}  // namespace

bool GtkLaunchRecoveryHost::dashboard_exists() {
  if (parts_.shell == nullptr) return false;
  DesktopShell* shell = parts_.shell;
  return on_main<bool>(parts_, [shell] { return shell->view_running(kDashboardWindow); }).value_or(true);
}

Status GtkLaunchRecoveryHost::rebuild_dashboard() {
  if (parts_.shell == nullptr) return fail(std::string("the windows could not be created at start-up"));
  DesktopShell* shell = parts_.shell;
  auto rebuilt = on_main<Status>(parts_, [shell] { return shell->rebuild_view(kDashboardWindow); });
  if (!rebuilt) return fail(std::string("the event loop has ended"));
  return *rebuilt;
}

Status GtkLaunchRecoveryHost::relaunch_for_recovery() { return start_recovery_relaunch(parts_.argv); }

void GtkLaunchRecoveryHost::remove_tray() {
  if (parts_.remove_tray) parts_.remove_tray();
}

void GtkLaunchRecoveryHost::show_error_box(std::string_view caption, std::string_view text) {
  if (parts_.message_box != nullptr) {
    platform::MessageBoxRequest request{std::string(caption), std::string(text), platform::MessageBoxIcon::Error,
                                        platform::MessageBoxButtons::Ok};
    auto shown = parts_.message_box->show(request);
    if (shown) return;
    log::warn(kLogTarget, "The error box could not be shown: {}", shown.error().text());
  }
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()),
               text.data());
}

void GtkLaunchRecoveryHost::exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace zandrel::shell
