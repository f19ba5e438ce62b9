// The real application driven through its automation socket on a private desktop (Xvfb, openbox,
// xcompmgr, a private sound server and D-Bus session, every data folder redirected): each window's
// commands answer as that window's page would get them, settings written through update_settings
// read back the same and reach the settings file, the fresh history is empty, an event the core
// sends to the pages reaches the socket too, and a quit removes the socket.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "automation_client.hpp"
#include "desktop_harness.hpp"
#include "process_io.hpp"
#include "pulse_harness.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

// A private session bus; its address is put into the environment.
class SessionBus {
 public:
  SessionBus() {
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
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// The application process: ended with SIGKILL when the test leaves without a clean quit.
class AppProcess {
 public:
  explicit AppProcess(const std::string& log) : pid_(spawn_child({ZN_APP_BINARY}, -1, log, true)) {}
  ~AppProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;
  [[nodiscard]] pid_t pid() const { return pid_; }

  // SIGTERM, then the exit status once the process ended within `limit`.
  std::optional<int> quit(std::chrono::milliseconds limit) {
    kill(pid_, SIGTERM);
    std::optional<int> code;
    wait_until(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          pid_ = -1;
          return true;
        },
        limit, 20ms);
    return code;
  }

 private:
  pid_t pid_;
};

TEST(AutomationSystem, TheRealBinaryAnswersThroughTheSocketAndMirrorsItsEvents) {
  PulseServer pulse(ZN_SOURCE_DIR "/tests/system/pulse.pa");
  ASSERT_TRUE(pulse.ok());
  XDesktop desktop;
  ASSERT_TRUE(desktop.ok());
  desktop.start({"xcompmgr"});
  ASSERT_TRUE(wait_until([] { return capture("xprop -root _NET_SUPPORTED").find("_NET") != std::string::npos; }, 10s));
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  setenv("HOME", pulse.data_dir().c_str(), 1);
  setenv("ZANDREL_LOG", "info,zandrel::commands=debug", 1);
  unsetenv("SENTRY_DSN");
  // The desktop's scratch folder is private to this user (mkdtemp), as the socket's folder must be.
  const std::string socket = (desktop.dir() / "automation.sock").string();
  setenv("ZANDREL_AUTOMATION_SOCKET", socket.c_str(), 1);

  const std::string log = (desktop.dir() / "zandrel.log").string();
  AppProcess app(log);
  unsetenv("ZANDREL_AUTOMATION_SOCKET");
  ASSERT_GT(app.pid(), 0);
  const auto text = [&] { return slurp(log).value_or(""); };

  auto client = AutomationClient::connect(socket, 90s);
  ASSERT_TRUE(client.connected()) << text();
  EXPECT_NE(text().find("Automation socket listening at " + socket), std::string::npos) << text();
  EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Each window's command runs as that window's page would send it.
  for (const char* window : {"main", "dashboard"}) {
    SCOPED_TRACE(window);
    const auto label = client.call(window, "get_window_label");
    ASSERT_TRUE(label.has_value()) << text();
    EXPECT_TRUE(label->ok);
    EXPECT_EQ(label->value, window);
  }
  EXPECT_NE(text().find("Command get_window_label from dashboard answered ok"), std::string::npos) << text();
  const auto unknown = client.call("main", "no_such_command");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->ok);
  EXPECT_EQ(unknown->value, "Command no_such_command not found");

  // Settings round trip: one field changed, everything else as it was, and the file on disk agrees.
  const auto before = client.call("dashboard", "get_settings");
  ASSERT_TRUE(before && before->ok) << text();
  ASSERT_TRUE(before->value.is_object()) << before->value.dump();
  Json changed = before->value;
  const bool punctuation = changed.at("auto_punctuation").get<bool>();
  changed["auto_punctuation"] = !punctuation;
  const auto stored = client.call("dashboard", "update_settings", Json{{"settings", changed}});
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->ok) << stored->value.dump();
  EXPECT_EQ(stored->value, nullptr);
  const auto after = client.call("dashboard", "get_settings");
  ASSERT_TRUE(after && after->ok);
  EXPECT_EQ(after->value, changed);
  auto file = Json::parse(slurp(pulse.data_dir() + "/zandrel/config.json").value_or("null"), nullptr, false);
  ASSERT_TRUE(file.is_object()) << file.dump();
  EXPECT_EQ(file["transcription"]["auto_punctuate"], !punctuation) << file.dump();

  // A fresh start has no history.
  const auto history = client.call("dashboard", "get_history", Json{{"limit", 10}});
  ASSERT_TRUE(history && history->ok) << (history ? history->value.dump() : text());
  EXPECT_EQ(history->value, Json::array());

  // An event the core sends to the pages arrives on the socket as well.
  const auto style = client.call("dashboard", "set_pill_style", Json{{"style", "logo-only"}});
  ASSERT_TRUE(style && style->ok) << (style ? style->value.dump() : text());
  EXPECT_EQ(style->value, "logo-only");
  const auto event = client.wait_event("pill-style-changed", 30s);
  ASSERT_TRUE(event.has_value()) << text();
  EXPECT_EQ(event->dump(), R"({"event":"pill-style-changed","window":null,"payload":"logo-only"})");

  // A quit closes the connection and removes the socket.
  const auto code = app.quit(30s);
  ASSERT_TRUE(code.has_value()) << "the application did not end\n" << text();
  EXPECT_EQ(*code, 0) << text();
  EXPECT_TRUE(client.wait_closed(10s));
  EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
}  // namespace zandrel::system_test
