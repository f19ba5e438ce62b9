/*
 * Models a desktop as a map from window id to its properties, plus the id in front. Queries about
 * an id not in the map get a plain negative answer: 0, nullopt or false. Activation is the one
 * path with several steps: it logs the attempt, runs the test's hook, and then decides from
 * whatever state the hook left behind.
 */
#include "platform/fake/fake_window_system.hpp"

namespace zandrel::platform {

WindowId FakeWindowSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  ++foreground_queries_;
  return foreground_;
}

std::uint32_t FakeWindowSystem::window_process_id(WindowId window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.pid;
}

std::optional<std::string> FakeWindowSystem::process_image_path(WindowId window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::nullopt : it->second.path;
}

std::optional<std::string> FakeWindowSystem::window_title(WindowId window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::nullopt : it->second.title;
}

std::optional<WindowClass> FakeWindowSystem::window_class(WindowId window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::nullopt : it->second.window_class;
}

bool FakeWindowSystem::is_window(WindowId window) {
  std::lock_guard lock(mutex_);
  return windows_.contains(window);
}

bool FakeWindowSystem::is_visible(WindowId window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.visible;
}

bool FakeWindowSystem::activate(WindowId window, std::chrono::milliseconds) {
  std::function<void(WindowId)> hook;
  {
    std::lock_guard lock(mutex_);
    // Logged before the outcome is known, so refused attempts appear in activations() too.
    activations_.push_back(window);
    hook = activate_hook_;
  }
  // Runs unlocked so it can call remove or set_visible without deadlocking on the mutex.
  if (hook) hook(window);
  std::lock_guard lock(mutex_);
  // The window must be looked up only now, since the hook may have removed or hidden it. If it
  // did, the call returns false and the foreground stays as the hook left it. The time limit is
  // ignored; only the hook can make this call slow.
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second.visible || !it->second.accepts_focus) return false;
  foreground_ = window;
  return true;
}

void FakeWindowSystem::add(WindowId id, Window window) {
  std::lock_guard lock(mutex_);
  // Replaces all properties of an id that is already present.
  windows_[id] = std::move(window);
}

void FakeWindowSystem::remove(WindowId id) {
  std::lock_guard lock(mutex_);
  windows_.erase(id);
  // Without this, foreground_window would go on naming a window that is_window denies.
  if (foreground_ == id) foreground_ = 0;
}

void FakeWindowSystem::set_visible(WindowId id, bool visible) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it != windows_.end()) it->second.visible = visible;
}

void FakeWindowSystem::set_foreground(WindowId id) {
  std::lock_guard lock(mutex_);
  // The id is not checked against the map, so a test can put an unknown window in front, or 0 for
  // none.
  foreground_ = id;
}

void FakeWindowSystem::set_activate_hook(std::function<void(WindowId)> hook) {
  std::lock_guard lock(mutex_);
  activate_hook_ = std::move(hook);
}

std::vector<WindowId> FakeWindowSystem::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

int FakeWindowSystem::foreground_queries() const {
  std::lock_guard lock(mutex_);
  return foreground_queries_;
}

}  // namespace zandrel::platform
