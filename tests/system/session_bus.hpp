#pragma once
// A private D-Bus session bus for one test process (its address in DBUS_SESSION_BUS_ADDRESS while it
// lives), and the wait for a child's exit status that the whole-application tests share.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "desktop_harness.hpp"

namespace zandrel::system_test {

using namespace std::chrono_literals;

// A private session bus; its address is put into the environment while it lives, and the address
// there before is put back afterwards.
class SessionBus {
 public:
  SessionBus() {
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn_child({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, fds[1]);
    close(fds[1]);
    std::string address;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      address += c;
    }
    close(fds[0]);
    if (address.empty()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ok_ = true;
  }
  ~SessionBus() {
    end_child(pid_);
    if (saved_)
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::optional<std::string> saved_;
};

// The exit status of child `pid` once it has ended within `limit`; none while it still runs.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit, 20ms);
  return code;
}

}  // namespace zandrel::system_test
