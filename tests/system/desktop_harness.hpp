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
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Starts a child with a parent-death signal; `out`, when given, receives its standard output; `keep_fd`
// stays open in the child.
inline pid_t start_child(const std::vector<std::string>& argv, const std::string& out = {}, int keep_fd = -1) {
  // Everything the child needs is made before fork: only async-signal-safe calls run after it.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  if (!out.empty()) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
  } else {
    dup2(null_fd, 1);
  }
  dup2(null_fd, 2);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) close(fd);
  execvp(args[0], args.data());
  _exit(127);
}

inline void stop_child(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Runs a program to its end and gives its standard output.
inline std::optional<std::string> capture_output(const std::vector<std::string>& argv, const std::filesystem::path& scratch) {
  const pid_t pid = start_child(argv, scratch.string());
  if (pid <= 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return slurp(scratch);
}

class XDesktop {
 public:
  XDesktop() {
    char templ[] = "/tmp/zandrel-x11-XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    dir_ = templ;
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = start_child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten",
                         "tcp", "-noreset"},
                        {}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd_read(fds[0], number);
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    openbox_ = start_child({"openbox", "--sm-disable"});
    ok_ = wait_until([] { return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0; },
                     std::chrono::seconds(10));
  }

  ~XDesktop() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) stop_child(*it);
    stop_child(openbox_);
    stop_child(xvfb_);
    unsetenv("DISPLAY");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  pid_t start(const std::vector<std::string>& argv) {
    const pid_t pid = start_child(argv);
    children_.push_back(pid);
    return pid;
  }
  void stop(pid_t pid) {
    std::erase(children_, pid);
    stop_child(pid);
  }

 private:
  static void pollfd_read(int fd, std::string& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[32];
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        if (out.find('\n') != std::string::npos) break;
      } else if (n == 0) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  }

  std::filesystem::path dir_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::vector<pid_t> children_;
  bool ok_ = false;
};

}  // namespace zandrel::system_test
