// A browser sign-in of the real application while 300 local clients crowd its loopback callback
// listener, each sending its request a byte a second (and connecting again when it is cut off), as any
// local process that found the port can. The browser's callback is answered with the signed-in page
// and the sign-in reaches the pages; the application's descriptors come back to where they were.
// Against the stand-in of the maker's service, through the automation socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// `count` clients on `port`, each a request line and then one header byte a second, on one thread; a
// client the server answers or cuts off connects again at once.
class SlowClients {
 public:
  SlowClients(int port, std::size_t count) : port_(port) {
    for (std::size_t i = 0; i < count; ++i) fds_.push_back(open_one());
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  [[nodiscard]] std::size_t connected() const { return connected_.load(); }
  [[nodiscard]] std::size_t reconnects() const { return reconnects_.load(); }

 private:
  int open_one() {
    const int fd = connect_to(port_);
    if (fd >= 0) ::send(fd, "GET /callback HTTP/1.1\r\nX-Slow: ", 32, MSG_NOSIGNAL);
    return fd;
  }
  void run() {
    while (!stop_) {
      std::size_t up = 0;
      for (int& fd : fds_) {
        pollfd p{fd, POLLIN, 0};
        const bool cut = fd < 0 || ::poll(&p, 1, 0) != 0 || ::send(fd, "x", 1, MSG_NOSIGNAL) != 1;
        if (cut) {
          if (fd >= 0) ::close(fd);
          fd = open_one();
          ++reconnects_;
        }
        up += fd >= 0;
      }
      connected_ = up;
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
    }
  }

  int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connected_{0};
  std::atomic<std::size_t> reconnects_{0};
  std::thread thread_;
};

std::size_t descriptors_of(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  return ec ? 0 : static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

// The resident memory of `pid` in KiB, from /proc/<pid>/status.
std::size_t resident_kib(pid_t pid) {
  const std::string status = slurp("/proc/" + std::to_string(pid) + "/status").value_or("");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
}

TEST(SignInSlowClients, TheBrowsersCallbackIsAnsweredWhileThreeHundredSlowClientsAreConnected) {
  testing::MockMakerService service;
  AppHarness app({.environment = {{"VITE_API_URL", service.origin()}, {"VITE_WEB_URL", service.origin()}},
                  .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  AutomationClient& client = app.automation();
  const auto init = client.call("dashboard", "init_auth");
  ASSERT_TRUE(init && init->ok) << app.log();
  const auto address = client.call("dashboard", "start_web_login", Json{{"redirectUri", "zandrel://auth/callback"}});
  ASSERT_TRUE(address && address->ok && address->value.is_string()) << app.log();
  const std::string url = address->value.get<std::string>();
  const std::string redirect = testing::percent_decode(testing::query_value(url, "redirect_uri"));
  const std::string state = testing::query_value(url, "state");
  const std::string loopback = "http://127.0.0.1:";
  ASSERT_EQ(redirect.rfind(loopback, 0), 0u) << url;
  const int port = std::stoi(redirect.substr(loopback.size()));

  const std::size_t descriptors_before = descriptors_of(app.app_pid());
  const std::size_t memory_before = resident_kib(app.app_pid());
  std::size_t descriptors_crowded = 0;
  std::size_t memory_crowded = 0;
  std::chrono::milliseconds answered_in{};
  {
    SlowClients crowd(port, 300);
    ASSERT_TRUE(wait_until([&] { return crowd.connected() == 300; }, 10s)) << crowd.connected() << " connected";
    std::this_thread::sleep_for(1500ms);  // every client well into its trickle
    descriptors_crowded = descriptors_of(app.app_pid());
    memory_crowded = resident_kib(app.app_pid());

    httplib::Client browser("127.0.0.1", port);
    browser.set_connection_timeout(5, 0);
    browser.set_read_timeout(30, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto page = browser.Get("/callback?desktopCode=" + service.issue_desktop_code() + "&state=" + state);
    answered_in = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(page) << "the callback was not answered within 30 s behind the slow clients\n" << app.log();
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("You&rsquo;re signed in"), std::string::npos) << page->body;
    EXPECT_EQ(crowd.connected(), 300u);
    std::printf("callback answered in %lld ms with 300 slow clients connected (%zu reconnects)\n",
                static_cast<long long>(answered_in.count()), crowd.reconnects());
  }
  const auto changed = client.wait_event(
      [](const Json& e) { return e["event"] == "auth-state-changed" && e["payload"]["isAuthenticated"] == true; }, 30s);
  EXPECT_TRUE(changed.has_value()) << app.log();

  // The listener and every connection it took are closed once the callback came.
  std::size_t descriptors_after = 0;
  wait_until([&] { return (descriptors_after = descriptors_of(app.app_pid())) <= descriptors_before + 8; }, 10s);
  std::printf("application descriptors: %zu before, %zu with the clients connected, %zu after; resident memory: "
              "%zu KiB before, %zu KiB with the clients connected, %zu KiB after\n",
              descriptors_before, descriptors_crowded, descriptors_after, memory_before, memory_crowded,
              resident_kib(app.app_pid()));
  EXPECT_LE(descriptors_after, descriptors_before + 8);

  const auto code = app.stop_app();
  ASSERT_TRUE(code.has_value()) << app.log();
  EXPECT_EQ(*code, 0) << app.log();
}

}  // namespace
}  // namespace zandrel::system_test
