/*
 * Exercises the HTTP client against real sockets: loopback servers that answer, a peer that stays
 * silent, and ports where a refused connection is expected. Requests, streams and downloads go
 * through clients made by a Network, and the tests check what the server saw, what the caller got
 * back and what was reported. Reports go to an in-memory transport through a process-wide
 * reporter, which the fixture installs before each of its tests and removes afterwards. An HTTP
 * error status counts as an answer, while errors stand for transfers that were refused, cut short
 * or never answered.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "observability/client.hpp"
#include "observability/curl_library.hpp"
#include "support/loopback_server.hpp"
#include "support/silent_peer.hpp"
#include "support/test_support.hpp"

namespace zandrel::http {
namespace {

using namespace std::chrono_literals;

// A cpp-httplib server on 127.0.0.1 and a port the system picks, for the life of the test.
class Loopback {
 public:
  // The routes are registered while the argument for running_ is evaluated, so they are in place
  // before LoopbackServer gets the server.
  explicit Loopback(const std::function<void(httplib::Server&)>& routes) : running_(with_routes(server_, routes)) {}
  std::string url(std::string_view path) const { return running_.url(path); }

 private:
  static httplib::Server& with_routes(httplib::Server& server, const std::function<void(httplib::Server&)>& routes) {
    routes(server);
    return server;
  }
  // Must stay declared before running_: members are built in this order and destroyed in reverse,
  // so the server exists before running_ takes it and outlives it.
  httplib::Server server_;
  zandrel::testing::LoopbackServer running_;
};

// Gives each test its own network and a reporter whose events can be counted. The reporter,
// LAST_REPORTED and the version state are global to the process, so they are reset on both sides
// of a test; otherwise one test's reports could change the counts of the next.
// HTTP_FAILURE_REPORTED is not reset here, so tests that expect a failure report set it back to
// false themselves.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    global_init();
    transport_ = std::make_shared<observability::RecordingTransport>();
    observability::ClientOptions options;
    options.dsn = "https://key@reports.invalid/1";
    options.transport = transport_;
    options.auto_session = false;
    reporter_ = *observability::Client::create(options);
    observability::set_client(reporter_);
    observability::LAST_REPORTED.clear();
    observability::reset_version_state_for_testing();
  }
  void TearDown() override {
    observability::set_client(nullptr);
    observability::LAST_REPORTED.clear();
    observability::reset_version_state_for_testing();
  }
  // Clients made here belong to network_, which is why network_.abandon() reaches their transfers.
  std::unique_ptr<Client> client(ClientOptions options = {}) { return *network_.client(std::move(options)); }

  Network network_;

  std::shared_ptr<observability::RecordingTransport> transport_;
  std::shared_ptr<observability::Client> reporter_;
};

TEST_F(HttpClientTest, JsonPostCarriesApplicationHeadersAndReportsTheExchange) {
  httplib::Headers seen;
  std::string seen_body;
  Loopback server([&](httplib::Server& s) {
    s.Post("/auth/desktop/refresh", [&](const httplib::Request& req, httplib::Response& res) {
      seen = req.headers;
      seen_body = req.body;
      // These two headers feed the version state checked below, and they count even though the
      // answer is a 503.
      res.set_header("x-app-min-version", "2.9.0");
      res.set_header("x-app-update-required", "true");
      res.status = 503;
      res.set_content(R"({"error":"down"})", "application/json");
    });
  });
  // The query is there to show that it reaches the server's URL but stays out of the reported one.
  Request req = Request::json_post(server.url("/auth/desktop/refresh?x=secret"), R"({"a":1})");
  req.headers.emplace_back("x-extra", "1");
  req.bearer_token = "tok";
  auto res = client()->send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, R"({"error":"down"})");
  // The server sent this name in lower case, so the lookup must ignore case.
  EXPECT_EQ(res->header("X-App-Min-Version"), "2.9.0");

  auto header = [&](const char* name) {
    auto it = seen.find(name);
    return it == seen.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(header("x-app-version"), "2.8.4");
  EXPECT_EQ(header("x-app-name"), "zandrel");
  EXPECT_EQ(header("x-app-platform"), observability::build_platform().app_platform());
  EXPECT_EQ(header("x-extra"), "1");
  EXPECT_EQ(header("Authorization"), "Bearer tok");
  EXPECT_EQ(header("Content-Type"), "application/json");
  // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back for an
  // interim answer; the client has to suppress that.
  EXPECT_EQ(header("Expect"), "<absent>");
  EXPECT_EQ(seen_body, R"({"a":1})");

  EXPECT_TRUE(observability::update_required());
  EXPECT_EQ(observability::server_min_version(), "2.9.0");
  auto events = transport_->events();
  ASSERT_EQ(events.size(), 1u);
  // The name is built from the method and the path: /auth/desktop/refresh becomes auth.refresh,
  // without the "desktop" segment, and the status follows the arrow.
  EXPECT_EQ(events[0].message, "http.POST.auth.refresh -> 503");
  EXPECT_EQ(events[0].extra.at("http.url"), server.url("/auth/desktop/refresh"));  // no query
  EXPECT_TRUE(observability::HTTP_FAILURE_REPORTED);
  observability::HTTP_FAILURE_REPORTED = false;
}

TEST_F(HttpClientTest, RedirectsAreNotFollowedWithABearerToken) {
  Loopback server([](httplib::Server& s) {
    s.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
    s.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      // The body tells whether the token travelled along, so a wrongly followed redirect would
      // show up as "leaked".
      res.set_content(req.has_header("Authorization") ? "leaked" : "arrived", "text/plain");
    });
  });
  auto c = client();
  auto plain = c->send(Request::get(server.url("/from")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "arrived");

  Request with_token = Request::get(server.url("/from"));
  with_token.bearer_token = "tok";
  auto stopped = c->send(with_token);
  ASSERT_TRUE(stopped);
  // With a token the client stops at the redirect and hands the 302 to the caller as an ordinary
  // answer, not as an error.
  EXPECT_EQ(stopped->status, 302);
}

TEST_F(HttpClientTest, BearerTokensGoOnlyToTheConfiguredOrigin) {
  Loopback server([](httplib::Server& s) {
    s.Get("/me", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  });
  ClientOptions options;
  // The origin is given as a URL ending in a slash; the path plays no part, as the request to /me
  // is accepted below.
  options.bearer_origin = server.url("/");
  auto c = client(options);
  Request ok = Request::get(server.url("/me"));
  ok.bearer_token = "tok";
  EXPECT_TRUE(c->send(ok));
  // Host and port both differ from the configured origin. Nothing needs to listen there: the error
  // text shows that the refusal comes from the origin check and not from a failed connection.
  Request elsewhere = Request::get("http://localhost:1/me");
  elsewhere.bearer_token = "tok";
  auto refused = c->send(elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "refusing to send credentials to another origin");
  Request injected = Request::get(server.url("/me"));
  // A line break inside the token would end the Authorization line and start a header of its own,
  // so the send must fail even though the origin matches.
  injected.bearer_token = "tok\r\nX-Evil: 1";
  EXPECT_FALSE(c->send(injected));
}

TEST_F(HttpClientTest, MultipartUploadOfAWav) {
  std::string filename, content_type, data, model, expect;
  Loopback server([&](httplib::Server& s) {
    s.Post("/transcription/audio", [&](const httplib::Request& req, httplib::Response& res) {
      auto file = req.get_file_value("file");
      filename = file.filename;
      content_type = file.content_type;
      data = file.content;
      model = req.get_file_value("model").content;
      expect = req.get_header_value("Expect");
      res.set_content(R"({"text":"hi"})", "application/json");
    });
  });
  Request req;
  req.method = Method::Post;
  req.url = server.url("/transcription/audio");
  // The explicit length keeps the zero bytes: 4 for "RIFF", 4 zeros and 4 for "WAVE" make 12.
  // Without it the string would end at the first zero, after 4 bytes.
  std::string wav("RIFF\0\0\0\0WAVE", 12);
  // The second part has no file name, so it goes out as a plain form field; the handler still
  // finds it by its name.
  req.multipart = {{"file", wav, "audio.wav", "audio/wav"}, {"model", "whisper-large", std::nullopt, ""}};
  auto res = client()->send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(filename, "audio.wav");
  EXPECT_EQ(content_type, "audio/wav");
  EXPECT_EQ(data, wav);
  EXPECT_EQ(model, "whisper-large");
  EXPECT_EQ(expect, "");
}

TEST_F(HttpClientTest, TransportFailuresAreErrorsWithKinds) {
  std::atomic<bool> release{false};
  Loopback server([&](httplib::Server& s) {
    s.Get("/polish", [&](const httplib::Request&, httplib::Response& res) {
      // Holds the answer back for about a second (100 times 10 ms), well past the 100 ms limit of
      // the slow request. Setting release ends the wait early, so the server need not sit out the
      // rest when it is torn down.
      for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(4096, 'x'), "text/plain"); });
  });
  auto c = client();
  Request slow = Request::get(server.url("/polish"));
  slow.timeout = 100ms;
  auto timed_out = c->send(slow);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ErrorKind::Timeout);
  ASSERT_EQ(transport_->events().size(), 1u);
  // Without an answer there is no status to name, so "transport_error" takes its place and the
  // kind goes into the extras.
  EXPECT_EQ(transport_->events()[0].message, "http.GET.polish -> transport_error");
  EXPECT_EQ(transport_->events()[0].extra.at("http.error_kind"), "timeout");

  // The flag is already set when the request is sent, so this covers a cancel that comes before
  // the exchange, not one during it.
  std::atomic<bool> cancel{true};
  Request cancelled = Request::get(server.url("/polish"));
  cancelled.cancel = &cancel;
  auto r = c->send(cancelled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(transport_->events().size(), 1u);  // a cancel is no failure of the service
  release = true;

  // The body of 4096 bytes is over the cap of 1000. The whole transfer then fails; the caller does
  // not get a shortened body.
  Request capped = Request::get(server.url("/big"));
  capped.max_response_bytes = 1000;
  auto big = c->send(capped);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "response body exceeds 1000 bytes");

  // Relies on nothing listening on port 1, so the connection is refused at once and counts as
  // Unavailable rather than Timeout.
  auto refused = c->send(Request::get("http://127.0.0.1:1/sync"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Unavailable);
  observability::HTTP_FAILURE_REPORTED = false;
}

TEST_F(HttpClientTest, OtherHostsGetNoApplicationHeaders) {
  std::string app_version = "<absent>";
  Loopback server([&](httplib::Server& s) {
    s.Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
      // Only a header that is present overwrites the marker, which tells a missing header from an
      // empty one.
      if (req.has_header("x-app-version")) app_version = req.get_header_value("x-app-version");
      res.status = 500;
    });
  });
  ClientOptions options;
  options.maker_service = false;
  auto res = client(options)->send(Request::get(server.url("/x")));
  ASSERT_TRUE(res);
  EXPECT_EQ(app_version, "<absent>");
  EXPECT_EQ(transport_->events().size(), 1u);  // still reported

  // A client that reports its own failures only leaves the breadcrumbs.
  options.report_failures = false;
  ASSERT_TRUE(client(options)->send(Request::get(server.url("/x"))));
  EXPECT_EQ(transport_->events().size(), 1u);
  // Each of the two sends left one breadcrumb, so index 1 belongs to the client that does not
  // report failures.
  ASSERT_EQ(reporter_->breadcrumbs().size(), 2u);
  EXPECT_EQ(reporter_->breadcrumbs()[1].type, "http");
  observability::HTTP_FAILURE_REPORTED = false;
}

TEST_F(HttpClientTest, DownloadsStreamToDiskWithProgressAndACap) {
  const std::string payload(200000, 'm');
  Loopback server([&](httplib::Server& s) {
    s.Get("/models/base.bin", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(payload, "application/octet-stream");
    });
    s.Get("/redirected.bin", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/models/base.bin"); });
    s.Get("/missing.bin", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
    });
  });
  zandrel::testing::TempDir dir;
  ClientOptions options;
  options.maker_service = false;
  options.report_failures = false;
  auto c = client(options);

  DownloadRequest req;
  // Starts at the redirect, so the status, the byte count and the total checked below must be
  // those of the final answer.
  req.url = server.url("/redirected.bin");
  req.destination = dir / "base.bin";
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  req.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> t) {
    // The received count may repeat but must not go back, and it has to end at the full 200000
    // bytes.
    EXPECT_GE(received, last);
    last = received;
    total = t;
    return true;
  };
  auto ok = c->download(req);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->bytes, payload.size());
  EXPECT_EQ(last, payload.size());
  EXPECT_EQ(total, payload.size());
  EXPECT_EQ(zandrel::testing::read_file(req.destination), payload);

  DownloadRequest capped = req;
  capped.url = server.url("/models/base.bin");
  capped.destination = dir / "capped.bin";
  capped.max_bytes = 1000;
  // The copy still holds the first download's callback, whose last is already 200000. A new
  // transfer starts counting from a lower value and would fail the check that the count does not
  // go back, so the callback is removed.
  capped.on_progress = nullptr;
  auto over = c->download(capped);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "download exceeds the size limit of 1000 bytes");
  // A transfer that fails partway must leave nothing at its destination. The same holds for the
  // cancelled download below.
  EXPECT_FALSE(std::filesystem::exists(capped.destination));

  DownloadRequest stopped = req;
  stopped.destination = dir / "stopped.bin";
  stopped.on_progress = [](std::uint64_t, std::optional<std::uint64_t>) { return false; };
  auto cancelled = c->download(stopped);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(stopped.destination));

  DownloadRequest missing = req;
  missing.url = server.url("/missing.bin");
  missing.destination = dir / "missing.bin";
  missing.on_progress = nullptr;
  auto not_found = c->download(missing);
  // Unlike the cap and the cancel, a 404 is a completed exchange: the result holds the status and
  // puts the body into error_body instead of the file.
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->status, 404);
  EXPECT_EQ(not_found->error_body, "Entry not found");
  EXPECT_FALSE(std::filesystem::exists(missing.destination));
}

// A stream hands over one head (carrying the redirect answers' headers), then the body in order. A
// callback that refuses, throws or stalls ends the transfer with its own kind of error; nothing
// unwinds through libcurl.
TEST_F(HttpClientTest, StreamsHeadThenChunksAndEndsCleanlyWhenACallbackFails) {
  std::string payload(300000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual power-of-two buffer
  // sizes, so chunks that are lost, doubled or swapped change the comparison. A constant fill
  // would only reveal a wrong length.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  std::promise<void> release;
  // Shared, because the content provider keeps its own copy and may wait on it more than once,
  // which a plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  Loopback server([&](httplib::Server& s) {
    s.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Hop", "on the redirect");
      res.set_redirect("/file");
    });
    s.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Final", "yes");
      res.set_content(payload, "application/octet-stream");
    });
    s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(payload.size(), "application/octet-stream",
                               [&, released](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first call, at offset 0, writes 1000 of the promised 300000
                                 // bytes. The next call arrives at offset 1000 and sends nothing
                                 // until the test releases it or 10 s pass, then gives up. To the
                                 // client this is a head, some data and then silence.
                                 if (offset > 0) {
                                   released.wait_for(std::chrono::seconds(10));
                                   return false;
                                 }
                                 sink.write(payload.data(), 1000);
                                 return true;
                               });
    });
  });
  ClientOptions options;
  options.maker_service = false;
  options.report_failures = false;
  auto c = client(options);

  int heads = 0;
  std::string body;
  StreamRequest req;
  req.url = server.url("/hop");
  req.on_head = [&](const ResponseHead& head) {
    ++heads;
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.content_length, payload.size());
    EXPECT_EQ(find_header(head.redirect_headers, "x-hop"), "on the redirect");
    EXPECT_EQ(find_header(head.headers, "x-final"), "yes");
    // Headers of the redirect answer are kept apart from those of the final one, so a caller
    // cannot mistake one for the other.
    EXPECT_EQ(find_header(head.headers, "x-hop"), std::nullopt);
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    EXPECT_EQ(heads, 1);
    body.append(chunk);
    return true;
  };
  auto got = c->stream(req);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->bytes, payload.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies of 300000 bytes.
  EXPECT_TRUE(body == payload);

  using Kind = StreamError::Kind;
  struct Case {
    const char* name;
    std::function<void(StreamRequest&)> change;
    Kind kind;
    std::string text_part;
  };
  // The kind depends on which callback refuses: false from on_head or on_chunk gives Stopped,
  // false from on_progress gives Cancelled. An exception gives CallbackFailed, and its message
  // must turn up in the error text.
  const Case cases[] = {
      {"head refused", [](StreamRequest& r) { r.on_head = [](const ResponseHead&) { return false; }; },
       Kind::Stopped, ""},
      {"head throws",
       [](StreamRequest& r) {
         r.on_head = [](const ResponseHead&) -> bool { throw std::runtime_error("head went wrong"); };
       },
       Kind::CallbackFailed, "head went wrong"},
      {"chunk throws",
       [](StreamRequest& r) { r.on_chunk = [](std::string_view) -> bool { throw std::runtime_error("disk on fire"); }; },
       Kind::CallbackFailed, "disk on fire"},
      {"chunk refused", [](StreamRequest& r) { r.on_chunk = [](std::string_view) { return false; }; }, Kind::Stopped,
       ""},
      {"progress refused",
       [](StreamRequest& r) { r.on_progress = [](std::uint64_t, std::optional<std::uint64_t>) { return false; }; },
       Kind::Cancelled, ""},
      {"stalled",
       [&](StreamRequest& r) {
         r.url = server.url("/stall");
         r.stall_timeout = std::chrono::milliseconds(300);
       },
       Kind::Stalled, ""},
  };
  for (const auto& k : cases) {
    StreamRequest r;
    r.url = server.url("/file");
    // The unchanged request would succeed, so each failure stems from the one thing that change()
    // alters.
    r.on_chunk = [](std::string_view) { return true; };
    k.change(r);
    auto failed = c->stream(r);
    ASSERT_FALSE(failed) << k.name;
    EXPECT_EQ(failed.error().kind, k.kind) << k.name << ": " << failed.error().text;
    // This holds even where on_head refuses, throws or is not set: the flag tells that a head
    // arrived, not that a callback accepted it.
    EXPECT_TRUE(failed.error().head_delivered) << k.name;
    // An empty text_part is found in every string, so those cases check the kind alone.
    EXPECT_NE(failed.error().text.find(k.text_part), std::string::npos) << k.name << ": " << failed.error().text;
  }
  // Lets the stalled handler return now instead of waiting out its 10 s while the server shuts
  // down.
  release.set_value();

  StreamRequest nobody;
  nobody.url = "http://127.0.0.1:9/closed";
  auto refused = c->stream(nobody);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::NoAnswer);
  EXPECT_FALSE(refused.error().head_delivered);
}

// Quitting abandons every transfer: each one waiting on a silent host (a request, a stream, a download)
// ends as cancelled instead of running into its own limits (30 s, 60 s without data), and a transfer
// started later fails at once as cancelled too. A cancel flag set while a request waits ends it the
// same way. Only the clients of the abandoned network stop: another network's go on.
TEST_F(HttpClientTest, AbandonedTransfersEndAsCancelledWhateverTheirTimeLimits) {
  zandrel::testing::SilentPeer host;
  auto c = client();
  // The explicit policy forces a thread of its own. With the default one the call could be put off
  // until get(), and the wait for connections below would time out.
  const auto in_background = [](auto f) { return std::async(std::launch::async, f); };
  std::atomic<bool> cancel{false};
  auto cancelled = in_background([&] {
    Request r = Request::get(host.url("/cancelled"));
    r.cancel = &cancel;
    auto got = c->send(r);
    // An unexpected answer is turned into Other, so it fails the comparison with Cancelled instead
    // of reading an error that is not there.
    return got ? ErrorKind::Other : got.error().kind;
  });
  ASSERT_TRUE(host.wait_connections(1, 10s));  // the exchange waits for an answer
  cancel = true;
  EXPECT_EQ(cancelled.get(), ErrorKind::Cancelled);

  auto request = in_background([&] {
    auto got = c->send(Request::json_post(host.url("/request"), "{}"));
    return got ? ErrorKind::Other : got.error().kind;
  });
  auto streamed = in_background([&] {
    StreamRequest r;
    r.url = host.url("/stream");
    r.on_chunk = [](std::string_view) { return true; };
    auto got = c->stream(r);
    return got ? ErrorKind::Other : got.error().error_kind;
  });
  zandrel::testing::TempDir dir;
  const auto file = dir / "abandoned-download";
  auto downloaded = in_background([&] {
    DownloadRequest r;
    r.url = host.url("/download");
    r.destination = file;
    auto got = c->download(r);
    return got ? ErrorKind::Other : got.error().kind;
  });
  // The count includes the cancelled request above: 1 plus the request, the stream and the
  // download make 4. Abandoning before all have connected would test transfers that had not yet
  // begun to wait.
  ASSERT_TRUE(host.wait_connections(4, 10s));
  network_.abandon();
  for (auto* outcome : {&request, &streamed, &downloaded}) EXPECT_EQ(outcome->get(), ErrorKind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(file));

  auto later = c->send(Request::get("http://127.0.0.1:9/later"));  // refused at once, were it sent
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, ErrorKind::Cancelled);
  EXPECT_TRUE(transport_->events().empty());  // nothing abandoned is reported as a failure of the host

  // The same address as above, now through a network that was not abandoned: the refused
  // connection shows that the request really went out.
  Network other;
  auto elsewhere = (*other.client({.report_failures = false}))->send(Request::get("http://127.0.0.1:9/later"));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind, ErrorKind::Unavailable) << elsewhere.error().text();  // it was sent
}

// An origin is the scheme, host and port: the first two are lowered in case, a given port is kept,
// and path and query are dropped. Other schemes and text that is no URL give no origin, so they
// cannot match a configured one.
TEST(Origin, Forms) {
  EXPECT_EQ(origin_of("HTTPS://Api.Example.com/x?y"), "https://api.example.com");
  EXPECT_EQ(origin_of("http://127.0.0.1:8080/"), "http://127.0.0.1:8080");
  EXPECT_EQ(origin_of("ftp://h/"), std::nullopt);
  EXPECT_EQ(origin_of("not a url"), std::nullopt);
}

// libcurl is opened by the first request: without it, each request fails with the reason instead.
TEST(WithoutLibcurl, EveryRequestFailsWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, in which libcurl was never opened
  // The block runs in a child process, so its results reach the test only through the exit code
  // and stderr, which is matched as a regular expression. A plain client can still be created and
  // fails on its first send or stream, whereas one with a bearer_origin already fails at creation;
  // that is why bearer itself holds the error.
  EXPECT_EXIT(
      {
        observability::use_curl_soname_for_testing("libzn-absent-curl.so.4");
        Network network;
        auto client = network.client({});
        const auto sent = (*client)->send(Request::get("http://127.0.0.1:9/"));
        StreamRequest s;
        s.url = "http://127.0.0.1:9/";
        s.on_chunk = [](std::string_view) { return true; };
        const auto streamed = (*client)->stream(s);
        const auto bearer = network.client(ClientOptions{.bearer_origin = "https://api.example.test"});
        std::fprintf(stderr, "send: %s\nstream: %s\nbearer client: %s\n", sent.error().text().c_str(),
                     streamed.error().text.c_str(), bearer.error().text().c_str());
        const bool unavailable = sent.error().is(ErrorKind::Unavailable) &&
                                 streamed.error().error_kind == ErrorKind::Unavailable &&
                                 bearer.error().is(ErrorKind::Unavailable);
        std::exit(unavailable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "send: HTTP is unavailable: libzn-absent-curl.so.4 could not be loaded: libzn-absent-curl.so.4: cannot open "
      "shared object file.*\n"
      "stream: HTTP is unavailable: libzn-absent-curl.so.4 could not be loaded: .*\n"
      "bearer client: HTTP is unavailable: libzn-absent-curl.so.4 could not be loaded: ");
}

}  // namespace
}  // namespace zandrel::http
