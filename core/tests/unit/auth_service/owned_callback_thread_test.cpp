// A sign-in started without a task pool serves its loopback callback on a thread the service owns;
// dropping the service stops the servers still waiting and joins their threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "auth/callback_server.hpp"
#include "auth_fixture.hpp"

namespace zandrel::auth::service {
namespace {

using namespace std::chrono_literals;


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

}  // namespace
}  // namespace zandrel::auth::service
