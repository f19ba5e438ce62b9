/*
 * Sends reports from the real client over loopback sockets and checks what arrives, what is held
 * back and how long closing takes. An in-process HTTP server records the auth header and body of
 * each envelope, and the tests read them back as parsed events; handler and test share that record
 * under one mutex. A second kind of endpoint refuses connections or takes them without ever
 * answering. Capturing a report does not wait for its delivery, so tests flush, close or await a
 * callback before they look at the result. The crash test needs a separate process, because the
 * signal must really kill it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "observability/client.hpp"
#include "observability/log_bridge.hpp"
#include "observability/observability.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the crash
// helper inherits the test's environment.
extern char** environ;

namespace zandrel::observability {
namespace {

using namespace std::chrono_literals;

// The reporting service, as far as our client sees it: POST /api/{project}/envelope/ on 127.0.0.1.
class Receiver {
 public:
  Receiver() {
    // 4 << 20 is 4 MiB. The HTTP library refuses a larger body before the handler runs, so it
    // would never show up in bodies().
    server_.set_payload_max_length(4 << 20);
    server_.Post(R"(/api/(\d+)/envelope/)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Recorded before the reply is chosen, so a report answered with 429 or 500 still counts as
      // received. Both pushes happen under one lock, which keeps auth_[i] and bodies_[i] from the
      // same request.
      auth_.push_back(req.get_header_value("X-Sentry-Auth"));
      bodies_.push_back(req.body);
      // The scripted status is applied only together with at least one header; with an empty list
      // the answer stays a plain success whatever reply_status_ says.
      if (!reply_headers_.empty()) {
        for (const auto& [k, v] : reply_headers_) res.set_header(k, v);
        res.status = reply_status_;
      }
      res.set_content("{}", "application/json");
    });
    // Started last, once the route exists, so that no request can meet a server without its
    // handler.
    running_.emplace(server_);
  }
  ~Receiver() { running_.reset(); }  // before the state its handlers use
  std::string dsn() const { return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(running_->port()) + "/42"; }
  void reply_with(int status, std::vector<std::pair<std::string, std::string>> headers) {
    std::lock_guard lock(mutex_);
    reply_status_ = status;
    reply_headers_ = std::move(headers);
  }
  // Returns a copy made under the lock, so a caller can walk it while the server is still
  // appending.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> auth() const {
    std::lock_guard lock(mutex_);
    return auth_;
  }
  // Envelopes that do not parse and items of other types, such as sessions, are skipped, so this
  // can be shorter than bodies(): in the first test three bodies give one event. The parsing works
  // on a copy and does not hold the mutex.
  std::vector<Event> events() const {
    std::vector<Event> out;
    for (const auto& body : bodies()) {
      auto env = parse_envelope(body);
      if (!env) continue;
      for (const auto& item : env->items) {
        if (item.header.value("type", "") != "event") continue;
        if (auto e = event_from_json(json::Value::parse(item.payload))) out.push_back(*e);
      }
    }
    return out;
  }

 private:
  httplib::Server server_;
  // Declared after server_, which it runs, but before the mutex and the vectors. Members are
  // destroyed in reverse order, so without the explicit reset in the destructor those would go
  // while a handler could still use them.
  std::optional<zandrel::testing::LoopbackServer> running_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> auth_;
  int reply_status_ = 200;
  std::vector<std::pair<std::string, std::string>> reply_headers_;
};

std::shared_ptr<Client> make_client(const std::string& dsn, std::filesystem::path crash_dir = {}) {
  ClientOptions options;
  options.dsn = dsn;
  options.crash_dir = std::move(crash_dir);
  options.before_send = [](Event e) { return before_send(std::move(e)); };
  options.traces_sampler = traces_sampler;
  auto client = Client::create(options);
  EXPECT_TRUE(client);
  return *client;
}

TEST(Delivery, EventsBreadcrumbsAndTagsReachTheService) {
  Receiver receiver;
  auto client = make_client(receiver.dsn());
  // The free functions below take no client argument; they report through the one installed here.
  set_client(client);
  client->start();
  set_release_tags("unknown");
  add_breadcrumb("recording", "started", {{"device", "mic"}});
  report_ux_failure("transcribe_and_inject.mic_no_samples", "audio");
  ASSERT_TRUE(client->flush(10s));
  // Uninstalled before it is closed, so that later tests in this process do not find a closed
  // client behind the free functions.
  set_client(nullptr);
  client->close(5s);

  auto events = receiver.events();
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_EQ(e.message, "transcribe_and_inject.mic_no_samples");
  EXPECT_EQ(e.fingerprint, std::vector<std::string>{"mic_no_samples"});
  EXPECT_EQ(e.tag("app.installer"), "unknown");
  EXPECT_EQ(e.tag("os"), build_platform().os);
  EXPECT_EQ(e.release, "zandrel@2.8.4");
  EXPECT_EQ(e.dist, build_platform().default_dist());
  ASSERT_EQ(e.breadcrumbs.size(), 1u);
  EXPECT_EQ(e.breadcrumbs[0].message, "started");

  auto auth = receiver.auth();
  ASSERT_FALSE(auth.empty());
  EXPECT_NE(auth[0].find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
  // Session start, the event, session end.
  EXPECT_EQ(receiver.bodies().size(), 3u);
  // This is global and outlives the client, so it is cleared to keep this test's report from
  // influencing later ones.
  LAST_REPORTED.clear();
}

// The first report reaches the receiver and is answered 429; the next two must not leave within
// the 60 seconds asked for. The second flush still has to succeed within 10 seconds, so held-back
// reports may not make it wait out that pause.
TEST(Delivery, BacksOffWhenTheServiceSaysSo) {
  Receiver receiver;
  receiver.reply_with(429, {{"Retry-After", "60"}});
  auto client = make_client(receiver.dsn());
  client->capture_message("first", Level::Error);
  // The answer to the first report must be in before the others are captured, otherwise they could
  // be sent before the client knows of the limit.
  ASSERT_TRUE(client->flush(10s));
  client->capture_message("second", Level::Error);
  client->capture_message("third", Level::Error);
  ASSERT_TRUE(client->flush(10s));
  client->close(1s);
  auto events = receiver.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "first");
}

// A loopback port that takes no reports: either nothing listens (connections are refused) or a
// listener takes connections and never answers them.
class DeadService {
 public:
  explicit DeadService(bool answers_connections) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back. A
    // bound socket that does not listen refuses connections and also keeps other programs from
    // taking the port.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    if (answers_connections) {
      // From here the kernel completes connections by itself, even before take_connection accepts
      // one.
      EXPECT_EQ(::listen(fd_, 8), 0);
    }
  }
  ~DeadService() {
    if (held_ >= 0) ::close(held_);
    ::close(fd_);
  }
  std::string dsn() const { return "http://k@127.0.0.1:" + std::to_string(port_) + "/1"; }
  // Waits (at most `limit`) for the sender to connect, and keeps the connection open unanswered.
  bool take_connection(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    held_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return held_ >= 0;
  }

 private:
  int fd_ = -1;
  // Kept open until the destructor: closing it earlier would end the sender's request with an
  // error instead of leaving it waiting.
  int held_ = -1;
  std::uint16_t port_ = 0;
};

// A forwarded page report learns what became of it: sent once the service took it, or the reason it
// was not (the service refused it, asked for fewer reports, or could not be reached).
TEST(Delivery, ForwardedReportsLearnTheServicesAnswer) {
  Receiver receiver;
  auto client = make_client(receiver.dsn());
  const auto forward_to = [](Client& to, std::string message) {
    std::promise<std::string> outcome;
    auto answered = outcome.get_future();
    // An envelope is lines of JSON: its header, the item's header, then the payload. The message
    // is pasted in unescaped, so it must not contain quotes or backslashes.
    to.forward_envelope(std::string(R"({"event_id":"e1"})") + "\n" + R"({"type":"event"})" + "\n" +
                                 R"({"message":")" + message + "\"}\n",
                             [&](Status s) { outcome.set_value(s ? "sent" : s.error().text()); });
    return answered.wait_for(30s) == std::future_status::ready ? answered.get() : std::string("never answered");
  };
  const auto forward = [&](std::string message) { return forward_to(*client, std::move(message)); };
  EXPECT_EQ(forward("taken"), "sent");
  // The header's only use is to make the list non-empty, without which the receiver would not
  // apply the 500.
  receiver.reply_with(500, {{"X-Test", "refuse"}});
  EXPECT_EQ(forward("refused"), "The error-reporting service refused the report (HTTP 500)");
  receiver.reply_with(429, {{"Retry-After", "60"}});
  EXPECT_EQ(forward("limited"), kReportRateLimited);
  EXPECT_EQ(forward("held back"), kReportRateLimited);  // not even sent
  // "taken", "refused" and "limited" arrived; "held back" was answered by the client alone.
  EXPECT_EQ(receiver.bodies().size(), 3u);
  client->close(1s);
  EXPECT_EQ(forward("after close"), kReportingOff);

  DeadService nobody(false);
  auto gone = make_client(nobody.dsn());
  // Only the start of the text is compared, since what follows the colon depends on the connection
  // error.
  EXPECT_EQ(forward_to(*gone, "nowhere").rfind("The error-reporting service could not be reached: ", 0), 0u);
  gone->close(1s);
}

// A report the service never answers would hold the sender for its whole request limit (ten minutes
// here); closing must cut it short at the close limit instead. The elapsed time is only compared
// with the request limit, far above the close limit, so a slow machine cannot fail it.
TEST(Delivery, CloseReturnsWithinItsLimitWhenTheServiceIsGone) {
  constexpr auto kRequestLimit = std::chrono::milliseconds(10min);
  for (bool answers_connections : {false, true}) {
    SCOPED_TRACE(answers_connections ? "the service never answers" : "nothing listens");
    DeadService service(answers_connections);
    auto dsn = parse_dsn(service.dsn());
    ASSERT_TRUE(dsn);
    HttpTransportOptions transport_options{.dsn = *dsn};
    transport_options.request_timeout = kRequestLimit;
    // Both limits are raised, so that neither of the transport's own timeouts can end the wait and
    // hide a close that ignores its limit.
    transport_options.connect_timeout = kRequestLimit;
    auto transport = HttpTransport::create(std::move(transport_options));
    ASSERT_TRUE(transport);
    std::shared_ptr<HttpTransport> sender = std::move(*transport);

    ClientOptions options;
    options.dsn = service.dsn();
    options.transport = sender;
    auto created = Client::create(options);
    ASSERT_TRUE(created);
    auto client = *created;
    for (int i = 0; i < 10; ++i) client->capture_message("lost", Level::Error);
    if (answers_connections) {
      // Makes sure a request is already in flight and unanswered when close begins. The refusing
      // service has no connection to wait for.
      ASSERT_TRUE(service.take_connection(60s)) << "the first report never left";
    }

    const auto started = std::chrono::steady_clock::now();
    client->close(200ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, kRequestLimit / 2) << "close waited for the request instead of its own limit";
  }
}

TEST(Delivery, RealCrashIsSentAtTheNextStart) {
  zandrel::testing::TempDir dir;
  const std::string crash_dir = (dir / "crashes").string();
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(ZN_CRASH_HELPER), const_cast<char*>(crash_dir.c_str()), nullptr};
  ASSERT_EQ(posix_spawn(&pid, ZN_CRASH_HELPER, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The helper's own failures are ordinary exits with codes 2 to 4, so they stop the test here
  // rather than pass for a crash.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  Receiver receiver;
  auto client = make_client(receiver.dsn(), crash_dir);
  client->start();
  ASSERT_TRUE(client->flush(10s));
  client->close(5s);

  auto events = receiver.events();
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_EQ(e.level, Level::Fatal);
  EXPECT_EQ(e.message, "Fatal signal SIGSEGV");
  ASSERT_EQ(e.exceptions.size(), 1u);
  EXPECT_EQ(e.exceptions[0].type, "SIGSEGV");
  EXPECT_EQ(e.exceptions[0].mechanism["handled"], false);
  EXPECT_FALSE(e.exceptions[0].stacktrace["frames"].empty());
  // The crashed run's own tags, not this run's.
  EXPECT_EQ(e.tag("app.installer"), "unknown");
  // Only the helper sets this tag, through tag_transcription_setup("local", "base"), so the value
  // must have come through the crash folder.
  EXPECT_EQ(e.tag("whisper.model"), "base");
  EXPECT_EQ(e.dist, build_platform().default_dist());
  // Sent once: the file is gone.
  EXPECT_TRUE(std::filesystem::is_empty(crash_dir));
}

}  // namespace
}  // namespace zandrel::observability
