#pragma once
// A private X desktop for one test process: Xvfb started with -displayfd (so no display number is
// guessed), openbox as the window manager, and helper programs (our GTK text window, xterm,
// lxterminal, xclip). Every child is started with a parent-death signal, so a test killed on timeout
// leaves nothing behind; the destructor stops them all in reverse order. DISPLAY is set for the
// process while the desktop lives.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x_harness.hpp"

namespace zandrel::system_test {

// Polls `ready` every `poll` until it is true or `limit` has passed.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                       std::chrono::microseconds poll = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

inline std::optional<std::string> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program to its end and gives its standard output.
inline std::optional<std::string> capture_output(const std::vector<std::string>& argv, const std::filesystem::path& scratch) {
  const pid_t pid = spawn_child(argv, -1, scratch.string());
  if (pid <= 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return slurp(scratch);
}

// The keyboard map as the X server of $DISPLAY has it now, in xkbcomp's text (`scratch` holds its output).
inline std::optional<std::string> keyboard_map(const std::filesystem::path& scratch) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return std::nullopt;
  return capture_output({"xkbcomp", "-xkb", display, "-"}, scratch / "keymap.out");
}

// The X display of x_harness.hpp plus a scratch folder and the helper programs a test starts on it.
class XDesktop {
 public:
  XDesktop() {
    char templ[] = "/tmp/zandrel-x11-XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    dir_ = templ;
  }

  ~XDesktop() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) end_child(*it);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  [[nodiscard]] bool ok() const { return display_.ok() && !dir_.empty(); }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  pid_t start(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_child(argv);
    children_.push_back(pid);
    return pid;
  }
  void stop(pid_t pid) {
    std::erase(children_, pid);
    end_child(pid);
  }

 private:
  XDisplay display_;  // first member: built before and torn down after the helpers
  std::filesystem::path dir_;
  std::vector<pid_t> children_;
};

}  // namespace zandrel::system_test
