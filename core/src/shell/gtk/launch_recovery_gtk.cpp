/*
 * Lets launch recovery, running off the main thread, inspect and rebuild the shell's pages.
 * Questions about a view are posted to the main loop through on_main and waited for, while the
 * error box, relaunch and exit are carried out on the calling thread.
 */
#include "shell/gtk/launch_recovery_gtk.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "shell/app_info.hpp"
#include "shell/gtk/desktop_shell.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel";
constexpr auto kLoopPoll = std::chrono::milliseconds(100);

// Held by both the waiting thread and the posted job, so a job that runs after the wait was given
// up still writes to live memory.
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
    // Wakes every 100 ms to ask whether the loop is still open; without a loop_open function the
    // wait ends only with the answer.
    if (answer->ready.wait_for(lock, kLoopPoll, [&] { return answer->value.has_value(); })) break;
    if (parts.loop_open && !parts.loop_open()) return std::nullopt;
  }
  return std::move(answer->value);
}

}  // namespace

PageState GtkLaunchRecoveryHost::page_state(std::string_view label) {
  if (parts_.shell == nullptr) return PageState::Missing;
  DesktopShell* shell = parts_.shell;
  // Copied, since the job may outlive this call and the text the label points to.
  const std::string name(label);
  // A loop that has ended leaves nothing to recover: the page counts as there.
  return on_main<PageState>(parts_, [shell, name] {
           // The order decides: an ended process is reported even when the page had reached the
           // core before.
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
    // The state is read before the clock, so a zero limit still gets one look. The sleep is not
    // shortened to fit: with a limit of 250 ms the looks come at about 0, 100, 200 and 300 ms, and
    // the last one returns Waiting.
    if (state != PageState::Waiting || std::chrono::steady_clock::now() >= deadline) return state;
    // The page's first message arrives on the main loop; it is looked for there at this pace.
    std::this_thread::sleep_for(kLoopPoll);
  }
}

Status GtkLaunchRecoveryHost::rebuild_view(std::string_view label) {
  if (parts_.shell == nullptr) return fail(std::string("the windows could not be created at start-up"));
  DesktopShell* shell = parts_.shell;
  const std::string name(label);
  auto rebuilt = on_main<Status>(parts_, [shell, name] { return shell->rebuild_view(name); });
  // An empty optional means the job gave no answer; a failure of the rebuild itself, such as an
  // unknown label, is passed on in the inner Status.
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
  // A string_view need not end in a null character, so the lengths are given to printf.
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()),
               text.data());
}

void GtkLaunchRecoveryHost::exit_now(int code) {
  // _Exit runs no destructors or atexit handlers and need not flush the streams, so buffered
  // output is written out first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace zandrel::shell
