#pragma once
// A private X display for one test process: Xvfb on a free display number (-displayfd), openbox as the
// window manager, DISPLAY pointed at it. Every child is started with a parent-death signal, so a test
// killed by its time-out takes them along; the destructor stops them on every other path.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zandrel::system_test {

// Starts a program that dies with this process; `keep_fd` stays open in the child; `out`, when given,
// receives its standard output (else it goes to /dev/null), and its standard error too when
// `errors_too` is set (else standard error is this process's). With `own_group` the child leads a new
// process group, so everything it starts can be ended together (kill(-pid, …)).
inline pid_t spawn_child(const std::vector<std::string>& argv, int keep_fd = -1, const std::string& out = {},
                         bool errors_too = false, bool own_group = false) {
  // Everything the child needs is made before fork: only async-signal-safe calls run after it.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) {
    if (pid > 0 && own_group) setpgid(pid, pid);  // both sides set it: no kill can find it unset
    return pid;
  }
  if (own_group) setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  const int out_fd = out.empty() ? null_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out_fd, 1);
  if (errors_too) dup2(out_fd, 2);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) close(fd);
  execvp(args[0], args.data());
  _exit(127);
}

inline void end_child(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Runs a program to its end; its exit status, or -1.
inline int run_child(const std::vector<std::string>& argv) {
  const pid_t pid = spawn_child(argv);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XDisplay {
 public:
  XDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = spawn_child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten",
                         "tcp", "-noreset"},
                        fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_SESSION_TYPE", "x11", 1);
    openbox_ = spawn_child({"openbox", "--sm-disable"});
    // openbox is ready once it owns the window-manager selection.
    const auto wm_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < wm_deadline) {
      if (run_child({"xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"}) == 0 && wm_ready()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~XDisplay() {
    end_child(openbox_);
    end_child(xvfb_);
    unsetenv("DISPLAY");
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  [[nodiscard]] bool ok() const { return !display_.empty(); }
  [[nodiscard]] const std::string& name() const { return display_; }

 private:
  static bool wm_ready() {
    // xprop prints "no such atom" or "not found" until the manager sets the property.
    FILE* out = popen("xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
    if (!out) return false;
    char buf[256] = {};
    const bool got = fgets(buf, sizeof buf, out) != nullptr;
    pclose(out);
    return got && std::string(buf).find("window id") != std::string::npos;
  }

  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::string display_;
};

}  // namespace zandrel::system_test
