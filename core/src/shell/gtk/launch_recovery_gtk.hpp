#pragma once
// The launch-failure recovery (launch_recovery.hpp) over the GTK shell and the running application.
//
// The check runs on a task thread; the window questions and the rebuild are posted to the GTK main
// thread and waited for (a page awaited is asked about every 100 ms). When the event loop has ended
// before it ran them, every page counts as answered: the application is closing and there is nothing
// left to recover. The error box is the
// platform's GTK message box (it runs on the UI thread itself). `exit_now` flushes standard output and
// error and ends the process at once, without the exit gate.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/message_box.hpp"
#include "shell/launch_recovery.hpp"

namespace zandrel::shell {

class DesktopShell;

struct GtkLaunchRecoveryParts {
  DesktopShell* shell = nullptr;  // null: the windows could not be created
  // Runs the closure on the GTK main thread later; an error when the loop cannot take it.
  std::function<Status(std::function<void()>)> run_on_main;
  // False once the event loop has ended.
  std::function<bool()> loop_open;
  std::vector<std::string> argv;       // this process's command line, the program path first
  std::function<void()> remove_tray;   // only its first call acts
  platform::MessageBox* message_box = nullptr;  // null: the text goes to standard error
};

class GtkLaunchRecoveryHost final : public LaunchRecoveryHost {
 public:
  explicit GtkLaunchRecoveryHost(GtkLaunchRecoveryParts parts) : parts_(std::move(parts)) {}

  PageState page_state(std::string_view label) override;
  PageState wait_for_page(std::string_view label, std::chrono::milliseconds limit) override;
  Status rebuild_view(std::string_view label) override;
  Status relaunch_for_recovery() override;
  void remove_tray() override;
  void show_error_box(std::string_view caption, std::string_view text) override;
  [[noreturn]] void exit_now(int code) override;

 private:
  GtkLaunchRecoveryParts parts_;
};

}  // namespace zandrel::shell
