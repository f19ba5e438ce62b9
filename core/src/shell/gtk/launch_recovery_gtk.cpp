#include "shell/gtk/launch_recovery_gtk.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "platform/main_loop.hpp"
#include "shell/app_info.hpp"
#include "shell/gtk/desktop_shell.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel";
constexpr auto kLoopPoll = std::chrono::milliseconds(100);

}  // namespace

PageState GtkLaunchRecoveryHost::page_state(std::string_view label) {
  if (parts_.shell == nullptr) return PageState::Missing;
  DesktopShell* shell = parts_.shell;
  const std::string name(label);
  // A loop that has ended leaves nothing to recover: the page counts as there.
  return platform::run_and_wait(*parts_.loop, [shell, name] {
           if (shell->view(name) == nullptr) return PageState::Missing;
           if (!shell->view_running(name)) return PageState::ProcessEnded;
           return shell->page_reached(name) ? PageState::Answered : PageState::Waiting;
         })
      .value_or(PageState::Answered);
}

PageState GtkLaunchRecoveryHost::wait_for_page(std::string_view label, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const PageState state = page_state(label);
    if (state != PageState::Waiting || std::chrono::steady_clock::now() >= deadline) return state;
    // The page's first message arrives on the main loop; it is looked for there at this pace.
    std::this_thread::sleep_for(kLoopPoll);
  }
}

Status GtkLaunchRecoveryHost::rebuild_view(std::string_view label) {
  if (parts_.shell == nullptr) return fail(std::string("the windows could not be created at start-up"));
  DesktopShell* shell = parts_.shell;
  const std::string name(label);
  auto rebuilt = platform::run_and_wait(*parts_.loop, [shell, name] { return shell->rebuild_view(name); });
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
