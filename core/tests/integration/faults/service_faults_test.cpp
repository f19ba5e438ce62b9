// The maker's service failing under the features that call it, through the real HTTP client: answering
// 500, answering 429 with a Retry-After header, and accepting connections but never answering. Cloud
// transcription retries these three times with its own short pauses (a Retry-After is not a reason to
// wait longer); Polish and the session refresh try once. Each ends with its user-facing text, and a
// failed refresh keeps the stored session and the signed-in state.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "auth/token_refresh.hpp"
#include "auth/service.hpp"
#include "auth/session_commands.hpp"
#include "base/clock.hpp"
#include "platform/fake/secret_store_fake.hpp"
#include "polish/polish.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"
#include "transcription/groq.hpp"

namespace zandrel::testing {
namespace {

using namespace std::chrono_literals;
using auth::service::AuthSnapshot;
using auth::service::StoredCredentials;
using wire::AuthStatus;

// A service that takes every connection and then says nothing until it is destroyed.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("the silent test server could not listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) clients_.push_back(client);
      }
    });
  }
  ~SilentServer() {
    stop();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Stops taking connections and counts them all, also those still waiting in the listen queue.
  std::size_t connections() {
    stop();
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
      clients_.push_back(client);
    return clients_.size();
  }

 private:
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;  // the thread's until it is stopped
  std::thread thread_;
};

// The service's three endpoints, all answering one scripted failure and counting the requests.
class FailingService {
 public:
  FailingService(int status, std::string body, httplib::Headers headers = {})
      : status_(status), body_(std::move(body)), headers_(std::move(headers)) {
    for (const char* path : {"/transcription/audio", "/polish", "/auth/desktop/refresh"})
      server_.Post(path, [this](const httplib::Request&, httplib::Response& res) {
        ++requests_;
        res.status = status_;
        for (const auto& [name, value] : headers_) res.set_header(name, value);
        res.set_content(body_, "application/json");
      });
    running_ = std::make_unique<LoopbackServer>(server_);
  }
  [[nodiscard]] std::string origin() const { return running_->origin(); }
  [[nodiscard]] int requests() const { return requests_; }

 private:
  int status_;
  std::string body_;
  httplib::Headers headers_;
  std::atomic<int> requests_{0};
  httplib::Server server_;
  std::unique_ptr<LoopbackServer> running_;
};

struct Fault {
  const char* name;
  int status;  // 0: the silent server
  httplib::Headers headers;
};
const Fault kFaults[] = {
    {"500", 500, {}},
    {"429 with Retry-After", 429, {{"Retry-After", "120"}}},
    {"no answer", 0, {}},
};

class ServiceFaults : public ::testing::Test {
 protected:
  // A signed-in account whose API is `origin`: a valid token for an hour, and a refresh token.
  auth::service::SharedAuthService signed_in(const std::string& origin, std::chrono::milliseconds timeout) {
    auth::service::AuthServiceOptions options;
    options.clock = &clock_;
    options.request_timeout = timeout;
    options.machine_id = []() -> Result<std::string> { return std::string("machine-1"); };
    auto auth = auth::service::make_shared_auth_service(origin, "https://web.example.com", options);
    app_.app_data = [dir = dir_.path()]() -> Result<std::filesystem::path> { return dir; };
    app_.secrets = &secrets_;
    EXPECT_TRUE(auth::commands::init_auth(app_, auth));
    EXPECT_TRUE(auth->service.persist_session(credentials_));
    auth->service.set_state(AuthSnapshot{AuthStatus::Authenticated, credentials_.user, std::nullopt,
                                         credentials_.token_expiry_ms, true});
    return auth;
  }
  std::optional<StoredCredentials> stored(const auth::service::SharedAuthService& auth) {
    return auth->service.with_credential_store([](auth::service::CredentialFileStore* s) { return *s->load(); });
  }

  void SetUp() override {
    clock_.set_wall(std::chrono::system_clock::now());
    credentials_.access_token = "at-1";
    credentials_.encrypted_refresh_token = "rt-1";
    credentials_.device_fingerprint = std::string(64, 'a');
    credentials_.token_expiry_ms = auth::service::now_ms(clock_) + 3600000;
    credentials_.user = {"user-1", "ada@example.com", true, {"pro"}};
  }

  TempDir dir_;
  FakeClock clock_;
  platform::FakeSecretStore secrets_;
  auth::service::AuthApp app_;
  StoredCredentials credentials_;
};

// Runs `call` (origin, request timeout) against the fault: the failing service or the silent one, which
// only a short timeout ends; the answering service gets a long one, so a loaded machine cannot turn its
// answer into a timeout. Returns the requests the server saw.
template <class F>
std::size_t against(const Fault& fault, F call) {
  if (fault.status == 0) {
    SilentServer silent;
    call(silent.origin(), std::chrono::milliseconds(300));
    return silent.connections();
  }
  FailingService service(fault.status, R"({"code":"x","message":"busy","detail":"Model overloaded"})", fault.headers);
  call(service.origin(), std::chrono::milliseconds(20000));
  return static_cast<std::size_t>(service.requests());
}

TEST_F(ServiceFaults, CloudTranscriptionRetriesThenGivesTheFaultsText) {
  const std::string texts[] = {"Cloud transcription is temporarily unavailable. Please try again.",
                               "Cloud transcription is rate limited. Please try again shortly.",
                               "Cloud transcription network request failed; please try again"};
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    SCOPED_TRACE(kFaults[i].name);
    const auto before = clock_.now();
    const auto requests = against(kFaults[i], [&](const std::string& origin, std::chrono::milliseconds timeout) {
      auto auth = signed_in(origin, timeout);
      transcription::groq::CloudClientOptions options;
      options.clock = &clock_;
      options.request_timeout = timeout;
      transcription::groq::CloudTranscriptionClient client(origin, std::nullopt, auth::service::access_token_source(auth),
                                                           {}, options);
      auto result = client.transcribe(std::vector<float>(16000, 0.25f));
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), texts[i]);
    });
    EXPECT_EQ(requests, 3u);
    // Two pauses of the client's own: 250 and 750 ms, each with up to 149 ms of jitter.
    const auto paused = clock_.now() - before;
    EXPECT_GE(paused, 1000ms);
    EXPECT_LT(paused, 1300ms);
  }
}

TEST_F(ServiceFaults, PolishTriesOnceAndGivesTheFaultsText) {
  const std::string texts[] = {"Model overloaded", "Too many requests — try again in a minute",
                               "Polish timed out — please try again"};
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    SCOPED_TRACE(kFaults[i].name);
    const auto requests = against(kFaults[i], [&](const std::string& origin, std::chrono::milliseconds timeout) {
      auto auth = signed_in(origin, timeout);
      polish::PolishOptions quick;
      quick.timeout = timeout;
      auto polished = polish::request_polish("hello there", "standard", auth, origin, quick);
      ASSERT_FALSE(polished);
      EXPECT_EQ(polished.error().text(), texts[i]);
    });
    EXPECT_EQ(requests, 1u);
  }
}

TEST_F(ServiceFaults, FailedRefreshKeepsTheSession) {
  credentials_.token_expiry_ms = auth::service::now_ms(clock_) + 1000;  // inside the refresh margin
  const std::string texts[] = {"Request failed: refresh endpoint returned status 500 (",
                               "Request failed: refresh endpoint returned status 429 (", "Request failed: "};
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    SCOPED_TRACE(kFaults[i].name);
    const auto requests = against(kFaults[i], [&](const std::string& origin, std::chrono::milliseconds timeout) {
      auto auth = signed_in(origin, timeout);
      auto refreshed = auth->service.refresh_tokens();
      ASSERT_FALSE(refreshed);
      EXPECT_TRUE(refreshed.error().text().starts_with(texts[i])) << refreshed.error().text();
      EXPECT_FALSE(auth::service::is_terminal_refresh_error(refreshed.error().text()));
      const auto state = auth->service.get_state();
      EXPECT_EQ(state.status, AuthStatus::Authenticated);
      EXPECT_TRUE(state.has_refresh_token);
      EXPECT_EQ(stored(auth), credentials_);
    });
    EXPECT_EQ(requests, 1u);
  }
}

}  // namespace
}  // namespace zandrel::testing
