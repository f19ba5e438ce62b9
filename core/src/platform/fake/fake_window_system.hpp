#pragma once
// A scripted desktop for tests: windows with their process, executable, title, class and visibility, a
// foreground window, and an `activate` that can be refused, can lose the window on the way, or can run
// a hook (to stall, or to change the desktop while delivery waits). Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/window_system.hpp"

namespace zandrel::platform {

class FakeWindowSystem final : public WindowSystem {
 public:
  struct Window {
    std::uint32_t pid = 0;
    std::optional<std::string> path;
    std::optional<std::string> title;
    std::optional<WindowClass> window_class;
    bool visible = true;
    bool accepts_focus = true;  // activate brings it to the front
  };

  WindowId foreground_window() override;
  std::uint32_t window_process_id(WindowId window) override;
  std::optional<std::string> process_image_path(WindowId window) override;
  std::optional<std::string> window_title(WindowId window) override;
  std::optional<WindowClass> window_class(WindowId window) override;
  bool is_window(WindowId window) override;
  bool is_visible(WindowId window) override;
  bool activate(WindowId window, std::chrono::milliseconds confirm) override;
  std::uint32_t current_process_id() override { return own_pid_; }
  std::optional<std::uint32_t> integrity_level(std::uint32_t) override { return std::nullopt; }

  void add(WindowId id, Window window);
  void remove(WindowId id);  // the window is destroyed (and no longer in front)
  void set_visible(WindowId id, bool visible);
  void set_foreground(WindowId id);
  void set_own_pid(std::uint32_t pid) { own_pid_ = pid; }
  // Runs at the start of every activate call, outside the fake's lock (it may call the setters).
  void set_activate_hook(std::function<void(WindowId)> hook);
  [[nodiscard]] std::vector<WindowId> activations() const;
  [[nodiscard]] int foreground_queries() const;

 private:
  mutable std::mutex mutex_;
  std::map<WindowId, Window> windows_;
  WindowId foreground_ = 0;
  std::uint32_t own_pid_ = 4242;
  std::function<void(WindowId)> activate_hook_;
  std::vector<WindowId> activations_;
  int foreground_queries_ = 0;
};

}  // namespace zandrel::platform
