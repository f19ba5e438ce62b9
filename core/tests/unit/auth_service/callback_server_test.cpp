// The loopback callback server: what it accepts and refuses on the wire, and what a valid callback sets
// in motion.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "auth/callback_pages.hpp"
#include "auth/callback_server.hpp"
#include "auth/callback_task.hpp"
#include "auth/device_fingerprint.hpp"
#include "auth/oauth_flow.hpp"
#include "auth_fixture.hpp"

namespace zandrel::auth::service {
namespace {

using namespace std::chrono_literals;

using zandrel::testing::exchange_raw;

class AcceptLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.idle_pause = 5ms;
    settings_.receive_timeout = 200ms;
    settings_.connection_limit = 600ms;
    auto l = Listener::bind_loopback();
    ASSERT_TRUE(l);
    listener_ = std::move(*l);
    port_ = listener_.port();
    stop_ = std::make_unique<CallbackServerStop>(listener_.fd());
    loop_ = std::async(std::launch::async, [this] {
      return accept_callback_request(listener_, port_, "xyz", settings_, SystemClock::instance(), stop_.get());
    });
  }
  void TearDown() override {
    if (stop_) stop_->request();
    if (loop_.valid()) loop_.wait();
  }
  std::optional<AcceptedCallback> finish() { return loop_.get(); }

  CallbackServerSettings settings_;
  Listener listener_;
  std::uint16_t port_ = 0;
  std::unique_ptr<CallbackServerStop> stop_;
  std::future<std::optional<AcceptedCallback>> loop_;
};

TEST_F(AcceptLoopTest, RefusesWhatIsNotOurCallbackAndKeepsListening) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::vector<std::string> refused = {
      "POST /callback?code=a HTTP/1.1\r\n" + host + "\r\n",
      "get /callback?code=a HTTP/1.1\r\n" + host + "\r\n",
      "GET /callback/ HTTP/1.1\r\n" + host + "\r\n",
      "GET /callbackx HTTP/1.1\r\n" + host + "\r\n",
      "GET /callback#frag HTTP/1.1\r\n" + host + "\r\n",
      "GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /callback HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
      "GET /callback HTTP/1.1\r\nHost: evil.example\r\n\r\n",
      "GET /callback HTTP/1.1\r\n\r\n",
      // Two Host headers: which one names the server is anyone's guess.
      "GET /callback HTTP/1.1\r\n" + host + host + "\r\n",
      "GET /callback HTTP/1.1\r\nHost: evil.example\r\n" + host + "\r\n",
      "GET /callback?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
      "GET /callback HTTP/1.1\r\nX-Big: " + std::string(9000, 'b') + "\r\n" + host + "\r\n",
  };
  std::string many_headers = "GET /callback HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many_headers += "X-N: 1\r\n";
  const std::string expected =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
      "Invalid auth callback";
  for (const auto& request : refused) EXPECT_EQ(exchange_raw(port_, request), expected) << request.substr(0, 60);
  EXPECT_EQ(exchange_raw(port_, many_headers + host + "\r\n"), expected);

  // A connection that sends nothing is closed without an answer.
  EXPECT_EQ(exchange_raw(port_, ""), "");

  // Request line without a version, Host in other forms.
  std::thread client([&] {
    exchange_raw(port_, "GET /callback?code=abc&state=xyz\r\nhost:LOCALHOST:" + std::to_string(port_) + "  \r\n\r\n", true);
  });
  auto accepted = finish();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->target, "/callback?code=abc&state=xyz");
  write_callback_response("done", std::move(accepted->connection));
  client.join();
  // After the valid request the listener is closed.
  EXPECT_EQ(exchange_raw(port_, "GET /favicon.ico HTTP/1.1\r\n\r\n"), "<connect failed>");
}

TEST_F(AcceptLoopTest, BoundsASlowConnection) {
  // Header bytes trickle in past the per-connection limit: the connection is cut and the loop goes on.
  const int fd = zandrel::testing::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  ::send(fd, "GET /callback HTTP/1.1\r\n", 24, MSG_NOSIGNAL);
  bool cut = false;
  while (!cut && std::chrono::steady_clock::now() - start < 10s) {
    // The next header line goes out 50 ms later, or as soon as the server closes its end.
    pollfd closed{fd, POLLIN, 0};
    (void)::poll(&closed, 1, 50);
    cut = ::send(fd, "X: 1\r\n", 6, MSG_NOSIGNAL) < 0;
  }
  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_GE(n, 0);
  std::string request = "GET /callback?state=xyz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  std::thread client([&] { exchange_raw(port_, request, true); });
  auto accepted = finish();
  if (accepted) accepted->connection.close();
  client.join();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->target, "/callback?state=xyz");
}

// A client connection that stays open until the test ends it.
class HeldConnection {
 public:
  HeldConnection(std::uint16_t port, std::string_view first_bytes) : fd_(zandrel::testing::connect_loopback(port)) {
    connected_ = fd_ >= 0;
    if (connected_ && !first_bytes.empty()) ::send(fd_, first_bytes.data(), first_bytes.size(), MSG_NOSIGNAL);
  }
  ~HeldConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  [[nodiscard]] bool connected() const { return connected_; }
  // Everything the server sent until it closed the connection.
  std::string answer() {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class BusyLoopTest : public ::testing::Test {
 protected:
  void start(std::size_t max_connections) {
    // Limits far beyond the test: a held connection is only ever closed by the loop returning.
    settings_.idle_pause = 5ms;
    settings_.receive_timeout = 1h;
    settings_.connection_limit = 1h;
    settings_.max_connections = max_connections;
    listener_ = *Listener::bind_loopback();
    port_ = listener_.port();
    stop_ = std::make_unique<CallbackServerStop>(listener_.fd());
    loop_ = std::async(std::launch::async, [this] {
      return accept_callback_request(listener_, port_, "s", settings_, SystemClock::instance(), stop_.get());
    });
  }
  void TearDown() override {
    if (stop_) stop_->request();
    if (loop_.valid()) loop_.wait();
  }
  std::string valid_request() const {
    return "GET /callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }

  CallbackServerSettings settings_;
  Listener listener_;
  std::uint16_t port_ = 0;
  std::unique_ptr<CallbackServerStop> stop_;
  std::future<std::optional<AcceptedCallback>> loop_;
};

TEST_F(BusyLoopTest, AnswersTheCallbackWhileTenIdleOrSlowClientsHoldTheirConnections) {
  start(16);
  std::vector<std::unique_ptr<HeldConnection>> held;
  for (int i = 0; i < 10; ++i) {
    // Idle ones send nothing; slow ones stop in the middle of their request.
    held.push_back(std::make_unique<HeldConnection>(port_, i % 2 == 0 ? "" : "GET /callback HTTP/1.1\r\nX-Slo"));
    ASSERT_TRUE(held.back()->connected());
  }
  HeldConnection browser(port_, valid_request());
  ASSERT_EQ(loop_.wait_for(30s), std::future_status::ready) << "the callback waited behind the held connections";
  auto accepted = loop_.get();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->target, "/callback?code=c&state=s");
  write_callback_response("done", std::move(accepted->connection));
  EXPECT_EQ(browser.answer(), "done");
  // The held connections were open all along (their limits are an hour) and get no answer.
  for (auto& c : held) EXPECT_EQ(c->answer(), "");
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// As many local clients as a hostile process opens at once, each holding its connection in the middle of
// a request: with the default bound they are served side by side with the browser, and every descriptor
// the loop took is given back when it returns.
TEST_F(BusyLoopTest, AnswersTheCallbackWhileThreeHundredSlowClientsHoldTheirConnections) {
  const std::size_t before = open_descriptors();
  start(CallbackServerSettings{}.max_connections);
  std::vector<std::unique_ptr<HeldConnection>> held;
  for (int i = 0; i < 300; ++i) {
    held.push_back(std::make_unique<HeldConnection>(port_, i % 3 == 0 ? "" : "GET /callback HTTP/1.1\r\nX-Slo"));
    ASSERT_TRUE(held.back()->connected());
  }
  auto browser = std::make_unique<HeldConnection>(port_, valid_request());
  ASSERT_EQ(loop_.wait_for(30s), std::future_status::ready) << "the callback waited behind the slow clients";
  auto accepted = loop_.get();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->target, "/callback?code=c&state=s");
  write_callback_response("done", std::move(accepted->connection));
  EXPECT_EQ(browser->answer(), "done");
  browser.reset();
  held.clear();
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(BusyLoopTest, ConnectionsBeyondTheBoundWaitForAFreeSlot) {
  start(2);
  auto first = std::make_unique<HeldConnection>(port_, "");
  HeldConnection second(port_, "GET /x HTTP/1.1\r\n");
  HeldConnection browser(port_, valid_request());
  EXPECT_EQ(loop_.wait_for(200ms), std::future_status::timeout);
  first.reset();  // a slot frees: the waiting connection is served
  ASSERT_EQ(loop_.wait_for(30s), std::future_status::ready);
  auto accepted = loop_.get();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->target, "/callback?code=c&state=s");
}

// A crowd of local clients against a process with few descriptors to spare: the loop holds at most
// half of what the process has left, so the application can still open its own files while the crowd
// waits, and the browser's callback still gets through as the crowd's connections are cut.
TEST(DescriptorLimitTest, ACrowdOfClientsLeavesDescriptorsForTheApplication) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  auto listener = *Listener::bind_loopback();
  const std::uint16_t port = listener.port();
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The crowd lives in a child process, so that its own descriptors are not ours.
  const pid_t crowd = ::fork();
  ASSERT_GE(crowd, 0);
  if (crowd == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    for (int i = 0; i < 300; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      if (fd >= 0) (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    (void)!::write(ready[1], "r", 1);
    char byte;
    (void)!::read(release[0], &byte, 1);  // holds every connection until the test lets go
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  const std::size_t before = open_descriptors();
  rlimit low = saved;
  low.rlim_cur = before + 60;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  CallbackServerSettings settings;
  settings.idle_pause = 5ms;
  settings.receive_timeout = 300ms;
  settings.connection_limit = 300ms;
  auto loop = std::async(std::launch::async, [&] {
    return accept_callback_request(listener, port, "s", settings, SystemClock::instance());
  });
  std::this_thread::sleep_for(200ms);  // the loop takes what it will of the waiting crowd
  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(file, 0) << "the crowd took the descriptors the application needs";
  if (file >= 0) ::close(file);
  EXPECT_LE(open_descriptors(), before + 31);

  const std::string request = "GET /callback?state=s HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::thread browser([&] { zandrel::testing::exchange_raw(port, request, true); });
  const bool answered = loop.wait_for(30s) == std::future_status::ready;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ::close(release[1]);
  ::waitpid(crowd, nullptr, 0);
  ASSERT_TRUE(answered) << "the callback waited behind the crowd";
  auto accepted = loop.get();
  if (accepted) accepted->connection.close();
  browser.join();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->target, "/callback?state=s");
}

TEST(AcceptDeadlineTest, GivesUpAfterTheDeadline) {
  auto listener = *Listener::bind_loopback();
  CallbackServerSettings settings;
  settings.deadline = 50ms;
  settings.idle_pause = 5ms;
  const auto port = listener.port();
  EXPECT_FALSE(accept_callback_request(listener, port, "s", settings, SystemClock::instance()));
  EXPECT_EQ(exchange_raw(port, "GET /callback HTTP/1.1\r\n\r\n"), "<connect failed>");
}

class CallbackTaskTest : public testing::AuthFixture {
 protected:
  // Starts a sign-in and returns the loopback port from the address.
  std::uint16_t sign_in() {
    auto address = auth::commands::start_web_login(app_, auth_, "zandrel://auth/callback");
    EXPECT_TRUE(address);
    auto at = address->find("127.0.0.1%3A") + 12;
    return static_cast<std::uint16_t>(std::stoi(address->substr(at, address->find('%', at) - at)));
  }
  void wait_for_event(const char* name, std::size_t count) {
    EXPECT_TRUE(zandrel::testing::wait_until([&] { return events_.named(name).size() >= count; })) << name;
  }
  std::string get(std::uint16_t port, const std::string& target) {
    return exchange_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  }
};

TEST_F(CallbackTaskTest, ValidCallbackSignsInThenHandsOnTheLink) {
  auto port = sign_in();
  auto state = service().pending_flow()->state;
  auto code = mock_.issue_desktop_code();
  log::Capture logs;
  auto answer = get(port, "/callback?desktopCode=" + code + "&state=" + state);
  EXPECT_EQ(answer, success_response());
  EXPECT_NE(answer.find("<title>Zandrel - Signed In</title>"), std::string::npos);
  wait_for_event("deep-link-open", 1);
  auto events = events_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "auth-state-changed");
  EXPECT_NE(events[0].payload.find(R"("status":"authenticated")"), std::string::npos);
  EXPECT_EQ(events[1].name, "deep-link-open");
  EXPECT_EQ(events[1].payload, "\"zandrel://auth/callback?desktopCode=" + code + "&state=" + state + "\"");
  EXPECT_TRUE(logs.contains("Auth callback received: http://127.0.0.1:" + std::to_string(port) + "/callback?<redacted>"));
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.message.find(code), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(state), std::string::npos) << line.message;
  }
}

// The browser is answered once the sign-in has been completed or has failed, with a page that says
// which; the windows hear of a failure with its reason, then get the link.
TEST_F(CallbackTaskTest, TheBrowserAndTheWindowsHearHowTheSignInEnded) {
  struct Case {
    const char* name;
    std::string query;  // after "state={state}&"
    const char* failure;  // none: signed in
  };
  const std::vector<Case> cases = {
      {"refused code", "desktopCode=dc-never-issued", "Invalid or used code"},
      {"declined", "error=access_denied", "Authentication failed. Please try signing in again."},
      {"no code", "", "Invalid auth callback - missing code or desktopCode"},
      {"signed in", "desktopCode=" + mock_.issue_desktop_code(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    const auto exchanges = mock_.count("/auth/desktop/exchange");
    const auto port = sign_in();
    const auto state = service().pending_flow()->state;
    const std::string target = "/callback?state=" + state + (c.query.empty() ? "" : "&" + c.query);
    const std::string answer = get(port, target);
    // Answered after the exchange: the service was asked first, and a success is in place already.
    EXPECT_EQ(mock_.count("/auth/desktop/exchange"), exchanges + (c.query.starts_with("desktopCode") ? 1u : 0u));
    EXPECT_EQ(service().get_state().status == AuthStatus::Authenticated, c.failure == nullptr);
    if (c.failure) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html")) << answer;
      EXPECT_NE(answer.find("<h1>The sign-in did not complete</h1>"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("signed in"), std::string::npos);
    } else {
      EXPECT_EQ(answer, success_response());
    }
    wait_for_event("deep-link-open", 1);
    const auto events = events_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, c.failure ? "auth-callback-failed" : "auth-state-changed");
    if (c.failure) {
      EXPECT_EQ(events[0].payload, json::to_string(json::Value(std::string(c.failure))));
    }
    EXPECT_EQ(events[1].name, "deep-link-open");
    EXPECT_EQ(events[1].payload, "\"zandrel://auth/callback?" + target.substr(10) + "\"");
  }
}

TEST_F(CallbackTaskTest, AForgedStateIsAnsweredAndTheSignInGoesOn) {
  const auto port = sign_in();
  const auto state = service().pending_flow()->state;
  const auto code = mock_.issue_desktop_code();
  // Another local process that found the port, with the state it guessed or none.
  for (const std::string& forged : std::vector<std::string>{"/callback?desktopCode=" + code + "&state=WRONG", "/callback?desktopCode=" + code,
                                   "/callback?desktopCode=" + code + "&state=" + state + "x",
                                   "/callback?state=" + state + "&desktopCode=" + code + "&state=WRONG"}) {
    const std::string answer = get(port, forged);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html")) << forged << "\n" << answer;
    EXPECT_NE(answer.find("The sign-in did not complete"), std::string::npos) << forged;
  }
  EXPECT_EQ(mock_.count("/auth/desktop/exchange"), 0u);
  EXPECT_TRUE(events_.events().empty());
  ASSERT_TRUE(service().pending_flow());
  // The browser's own callback still finds the listener and signs in.
  EXPECT_EQ(get(port, "/callback?desktopCode=" + code + "&state=" + state), success_response());
  wait_for_event("deep-link-open", 1);
  EXPECT_EQ(service().get_state().status, AuthStatus::Authenticated);
}

TEST_F(CallbackTaskTest, ANewSignInClosesTheWaitingListener) {
  const auto first = sign_in();
  const auto first_state = service().pending_flow()->state;
  const auto second = sign_in();
  // Closed by the time the new sign-in's address is handed out, not at its deadline.
  EXPECT_EQ(get(first, "/callback?desktopCode=d&state=" + first_state), "<connect failed>");
  EXPECT_NE(get(second, "/callback?desktopCode=d&state=x"), "<connect failed>");
}

TEST_F(CallbackTaskTest, GoingBackClosesTheWaitingListener) {
  const auto second = sign_in();
  ASSERT_TRUE(auth::commands::cancel_web_login(auth_));
  EXPECT_EQ(get(second, "/callback?desktopCode=d&state=x"), "<connect failed>");
  EXPECT_FALSE(service().pending_flow());
  // Going back with nothing waiting is no failure.
  EXPECT_TRUE(auth::commands::cancel_web_login(auth_));
  EXPECT_EQ(mock_.count("/auth/desktop/exchange"), 0u);
  EXPECT_TRUE(events_.named("deep-link-open").empty());
}

}  // namespace
}  // namespace zandrel::auth::service
