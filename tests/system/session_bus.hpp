#pragma once
// A private D-Bus session bus for one test process (its address in DBUS_SESSION_BUS_ADDRESS while it
// lives), and the wait for a child's exit status that the whole-application tests share.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_harness.hpp"

namespace zandrel::system_test {

using namespace std::chrono_literals;

// A private session bus; its address is put into the environment while it lives, and the address
// there before is put back afterwards. With `Activation::Off` the bus starts no service on demand, so
// only the services a test starts itself answer (a desktop without a keyring, say).
class SessionBus {
 public:
  enum class Activation { On, Off };

  explicit SessionBus(Activation activation = Activation::On) {
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    std::vector<std::string> argv{"dbus-daemon", "--session", "--nofork"};
    if (activation == Activation::Off) {
      char dir[] = "/tmp/zn-bus-XXXXXX";
      if (!mkdtemp(dir)) return;
      config_dir_ = dir;
      const std::string config = config_dir_ + "/session.conf";
      FILE* f = fopen(config.c_str(), "w");
      if (!f) return;
      fprintf(f,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:dir=%s</listen>\n"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
              config_dir_.c_str());
      fclose(f);
      argv = {"dbus-daemon", "--config-file=" + config, "--nofork"};
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    argv.push_back("--print-address=" + std::to_string(fds[1]));
    pid_ = spawn_child(argv, fds[1]);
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
    if (!config_dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(config_dir_, ec);
    }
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
  std::string config_dir_;  // Activation::Off: the bus's configuration and socket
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
