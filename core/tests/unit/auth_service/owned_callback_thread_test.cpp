// A sign-in started without a task pool serves its loopback callback on a thread the service owns;
// dropping the service stops the servers still waiting and joins their threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/callback_pages.hpp"
#include "auth/callback_server.hpp"
#include "auth/callback_task.hpp"
#include "auth/device_fingerprint.hpp"
#include "auth/oauth_flow.hpp"
#include "auth_fixture.hpp"

namespace zandrel::auth::service {
namespace {

using namespace std::chrono_literals;

// Threads of this process serving sign-in callbacks (they name themselves).
std::size_t callback_threads() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "auth-callback" ? 1 : 0;
  }
  return n;
}

class OwnedCallbackThread : public testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    app_.tasks = nullptr;
  }
  void TearDown() override {
    if (auth_) AuthFixture::TearDown();
  }
  std::uint16_t sign_in() {
    auto address = auth::commands::start_web_login(app_, auth_, "zandrel://auth/callback");
    EXPECT_TRUE(address);
    auto at = address->find("127.0.0.1%3A") + 12;
    return static_cast<std::uint16_t>(std::stoi(address->substr(at, address->find('%', at) - at)));
  }
  std::string get(std::uint16_t port, const std::string& target) {
    return zandrel::testing::exchange_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  }
};

TEST_F(OwnedCallbackThread, ServesTheCallbackAndIsJoinedWhenTheServiceGoes) {
  const auto port = sign_in();
  const auto state = service().pending_flow()->state;
  EXPECT_EQ(get(port, "/callback?desktopCode=" + mock_.issue_desktop_code() + "&state=" + state), success_response());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (events_.named("deep-link-open").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);  // polling with a deadline
  ASSERT_EQ(events_.named("deep-link-open").size(), 1u);

  // A second sign-in is left waiting for its browser; the service goes meanwhile.
  const auto waiting = sign_in();
  auth_.reset();
  // Its server has been stopped and its thread joined: nothing listens, nothing more is emitted.
  const auto emitted = events_.events().size();
  EXPECT_EQ(get(waiting, "/callback?code=c&state=s"), "<connect failed>");
  EXPECT_EQ(events_.events().size(), emitted);
  tasks_.shutdown();
}

TEST_F(OwnedCallbackThread, SignInsStartedInARowLeaveOneListenerWaiting) {
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 40; ++i) ports.push_back(sign_in());
  // Each sign-in ended the wait of the one before: one thread is left waiting, the others are gone.
  EXPECT_TRUE(zandrel::testing::wait_until([&] { return callback_threads() == 1; }))
      << callback_threads() << " callback threads";
  for (std::size_t i = 0; i + 1 < ports.size(); ++i) {
    if (ports[i] == ports.back()) continue;  // the port came round again
    EXPECT_EQ(get(ports[i], "/callback?code=c&state=s"), "<connect failed>") << i;
  }
  const auto state = service().pending_flow()->state;
  EXPECT_EQ(get(ports.back(), "/callback?desktopCode=" + mock_.issue_desktop_code() + "&state=" + state),
            success_response());
}

}  // namespace
}  // namespace zandrel::auth::service
