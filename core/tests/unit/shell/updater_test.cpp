// The updater against a loopback download host: the manifest check with the page's headers, the
// version decision, the download with its progress events, the signature check and the refusal to
// install; then the same through the worker the shell calls.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "shell/updater/updater.hpp"
#include "shell/updater/updater_worker.hpp"
#include "support/loopback_server.hpp"
#include "updater_fixtures.hpp"

namespace zandrel::shell::updater {
namespace {

using fixtures::fixture;

// Wraps a whole key or signature file in base64, the form in which the settings take the public
// key and the manifest takes each signature.
std::string b64(const std::string& text) { return base64::encode(base64::as_bytes(text)); }

// The download host: serves the manifest and the payload as the test sets them, records what arrives.
class DownloadHost {
 public:
  // `routes` runs inside the initialiser of `running_`, so the handlers are registered before the
  // server is handed to the loopback runner. They capture the host by reference, which works
  // because `running_` is declared last and the other members already exist by then.
  DownloadHost() : running_(routes(server_, *this)) {}

  std::string url(std::string_view path) const { return running_.url(path); }

  // Sets the manifest to `version` with a linux download of /payload signed by `signature_file`.
  void offer(std::string version, const std::string& signature_file, std::string target = "linux-x86_64") {
    // The windows entry comes first and points at a host that cannot be reached, so a check that
    // took the first platform instead of the one asked for would show up in the tests. `target`
    // names the entry with the real payload address.
    json::Writer w;
    w.begin_object().key("version").string(version).key("notes").string("Faster start; fixes.");
    w.key("pub_date").string("2026-07-01T12:00:00Z").key("platforms").begin_object();
    w.key("windows-x86_64").begin_object().key("signature").string("x").key("url").string("https://example.invalid/w");
    w.end_object();
    w.key(target).begin_object().key("signature").string(b64(signature_file)).key("url").string(url("/payload"));
    w.end_object().end_object().end_object();
    // `offer` takes no lock of its own. `set_manifest` locks `mutex_`, which is not recursive, so
    // holding it here would deadlock.
    set_manifest(200, std::move(w).str());
  }
  // An empty `body` means a response without content, as the 204 case needs. The manifest stays in
  // place for later requests until it is set again.
  void set_manifest(int status, std::string body) {
    std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_ = std::move(body);
  }
  // With `chunked` the response carries no total length; otherwise the length is announced up
  // front. `status` lets a test serve the payload under an error status.
  void set_payload(std::string payload, bool chunked = false, int status = 200) {
    std::lock_guard lock(mutex_);
    payload_ = std::move(payload);
    chunked_ = chunked;
    payload_status_ = status;
  }
  // Returns a copy made under the lock, since a handler on the server's side may replace the
  // headers while the test reads them.
  httplib::Headers manifest_request_headers() const {
    std::lock_guard lock(mutex_);
    return manifest_headers_;
  }
  httplib::Headers payload_request_headers() const {
    std::lock_guard lock(mutex_);
    return payload_headers_;
  }
  int manifest_requests() const {
    std::lock_guard lock(mutex_);
    return manifest_requests_;
  }

 private:
  // Returns the same server it was given, so that the constructor can register the handlers and
  // start the host in a single expression. The handlers read the host's fields on each request, so
  // a test can change the manifest or payload between requests without new routes.
  static httplib::Server& routes(httplib::Server& server, DownloadHost& host) {
    server.Get("/zandrel/latest/latest.json", [&host](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(host.mutex_);
      ++host.manifest_requests_;
      host.manifest_headers_ = req.headers;
      res.status = host.manifest_status_;
      if (!host.manifest_.empty()) res.set_content(host.manifest_, "application/json");
    });
    server.Get("/payload", [&host](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(host.mutex_);
      host.payload_headers_ = req.headers;
      res.status = host.payload_status_;
      // The content provider runs after this handler has returned and given up the lock. The
      // shared copy keeps the bytes alive for it and keeps them unchanged if the test sets another
      // payload in the meantime.
      auto payload = std::make_shared<std::string>(host.payload_);
      // Small pieces, so the download arrives in several chunks.
      if (host.chunked_) {
        // Without a known length the provider is called until it says `done`. For 1200 bytes it
        // writes 500, 500 and 200, and the next call, at offset 1200, ends the response.
        res.set_chunked_content_provider("application/octet-stream", [payload](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= payload->size()) {
            sink.done();
            return true;
          }
          return sink.write(payload->data() + offset, std::min<std::size_t>(500, payload->size() - offset));
        });
      } else {
        // Here `length` is what remains to be sent, so the last piece shrinks to fit and no `done`
        // is needed: httplib stops once the announced size has been written.
        res.set_content_provider(payload->size(), "application/octet-stream",
                                 [payload](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(payload->data() + offset, std::min<std::size_t>(500, length));
                                 });
      }
    });
    return server;
  }

  // Guards the manifest and payload fields below, which the test sets and reads while the handlers
  // use them. It is mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  int manifest_status_ = 200;
  std::string manifest_;
  int manifest_requests_ = 0;
  httplib::Headers manifest_headers_;
  std::string payload_;
  bool chunked_ = false;
  int payload_status_ = 200;
  httplib::Headers payload_headers_;
  httplib::Server server_;
  // Must stay the last member. It is then built after the state its handlers use and destroyed
  // before that state goes away.
  testing::LoopbackServer running_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Runs before the test body, and so before the first update client is made. The payload is set
  // here so that a test which only calls `offer` already has the matching download in place.
  void SetUp() override {
    http::global_init();
    host_.set_payload(payload_);
  }

  // The running version is not set here, so it stays at the default, which the checks below expect
  // to be 2.8.4. A progress step of one byte means that a received piece is enough for an event of
  // its own; tests about spacing raise it.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = host_.url("/zandrel/latest/latest.json");
    s.public_key = b64(fixture("update.pub"));
    s.targets = {"linux-x86_64"};
    s.progress_step_bytes = 1;
    return s;
  }
  // Builds an updater with a real HTTP client, so requests go over the loopback connection and not
  // through a mock. Tests change a copy of `settings()` and pass it in when they need another key,
  // cap or endpoint.
  std::unique_ptr<Updater> updater(UpdaterSettings s) const {
    auto u = Updater::create(std::move(s), *make_update_client(http::Network{}));
    EXPECT_TRUE(u.has_value()) << u.error().text();
    return std::move(*u);
  }
  std::unique_ptr<Updater> updater() const { return updater(settings()); }

  const http::Headers page_headers_{{"User-Agent", "Zandrel/2.8.4 (zandrel-shell; linux)"},
                                    {"X-App-Name", "zandrel"},
                                    {"X-App-Version", "2.8.4"}};
  const std::string payload_ = fixture("payload.bin");
  // Both signature files belong to the same `payload.bin`: this one is of the prehashed kind, the
  // next of the legacy kind. Changing the payload fixture means signing it again in both forms.
  const std::string signature_ = fixture("payload.bin.minisig");
  const std::string legacy_signature_ = fixture("payload.bin.legacy.minisig");
  DownloadHost host_;
};

// Follows one check from end to end: what the host receives, which platform entry is picked and
// what JSON the page gets back.
TEST_F(UpdaterTest, CheckSendsThePageHeadersAndFindsANewerRelease) {
  host_.offer("2.9.0", signature_);
  auto found = updater()->check(page_headers_);
  ASSERT_TRUE(found.has_value()) << found.error().text();
  // The two layers mean different things. The outer result tells whether the check worked, the
  // inner optional whether it found a later version.
  ASSERT_TRUE(found->has_value());
  const auto& update = **found;
  EXPECT_EQ(update.version, "2.9.0");
  EXPECT_EQ(update.target, "linux-x86_64");
  EXPECT_EQ(update.url, host_.url("/payload"));
  // The answer renames the manifest's fields: `pub_date` becomes `date` and `notes` becomes
  // `body`. `currentVersion` comes from the updater, not from the manifest.
  EXPECT_EQ(check_answer_json(*found),
            R"({"version":"2.9.0","currentVersion":"2.8.4","date":"2026-07-01T12:00:00Z","body":"Faster start; fixes."})");

  const auto headers = host_.manifest_request_headers();
  for (const auto& [name, value] : page_headers_) {
    // Header names can repeat in this multimap, so a count of exactly one also catches a client
    // default, such as its own User-Agent, sent beside the page's value.
    EXPECT_EQ(headers.count(name), 1u) << name;
    // Keeps `find` from being dereferenced at the end of the map when the expectation above has
    // already failed.
    if (headers.count(name) == 1) {
      EXPECT_EQ(headers.find(name)->second, value) << name;
    }
  }
  // The page's headers are the only application headers sent.
  EXPECT_EQ(headers.count("x-app-platform"), 0u);
  // The page does not pass this header, so the updater has to add it.
  EXPECT_EQ(headers.find("Accept")->second, "application/json");
}

// Each case is a successful check with nothing to offer, which the page sees as `null` and not as
// an error. The linux download is present in the manifests, so only the version comparison can
// turn them down.
TEST_F(UpdaterTest, AnswersNoneUnlessTheManifestOffersALaterVersion) {
  struct Case {
    const char* name;
    int status;
    std::string version;  // empty: no body
  };
  const Case cases[] = {
      {"the running version", 200, "2.8.4"},
      {"the running version with build metadata", 200, "2.8.4+build.9"},
      {"a pre-release of the running version", 200, "2.8.4-rc.1"},
      {"an older version", 200, "2.8.3"},
      {"an older version with a tag prefix", 200, "v1.99.99"},
      {"no content", 204, ""},
  };
  auto u = updater();
  for (const auto& c : cases) {
    // An empty version stands for the 204 answer: no manifest at all, which must not be reported
    // as invalid JSON.
    if (c.version.empty())
      host_.set_manifest(c.status, "");
    else
      host_.offer(c.version, signature_);
    auto found = u->check({});
    ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().text();
    EXPECT_FALSE(found->has_value()) << c.name;
    EXPECT_EQ(check_answer_json(*found), "null");
  }
  // A newer version is found even when only a pre-release of it.
  host_.offer("2.8.5-beta.1", signature_);
  // 2.8.5-beta.1 counts as later than 2.8.4 because the three numbers are compared before the
  // pre-release part is looked at.
  EXPECT_TRUE(u->check({})->has_value());
}

// These manifests must give an error, not a quiet "no update". That includes a later version
// without a download for this system: the user would otherwise be told that nothing is new.
TEST_F(UpdaterTest, ReportsManifestsItCannotUse) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // A fragment of the message, looked up with `find`, so the wording around it may change
    // without touching the case.
    const char* error;
  };
  const Case cases[] = {
      {"server error", 500, "oops", "HTTP status 500"},
      {"not found", 404, "", "HTTP status 404"},
      {"not JSON", 200, "<html>", "not valid JSON"},
      {"not an object", 200, "[]", "not a JSON object"},
      {"no version", 200, R"({"platforms":{}})", "no `version`"},
      {"bad version", 200, R"({"version":"2.9","platforms":{}})", "version is not valid"},
      {"no platforms", 200, R"({"version":"2.9.0"})", "no `platforms`"},
      {"notes of the wrong type", 200, R"({"version":"2.9.0","notes":5,"platforms":{}})", "`notes`"},
      {"newer, but not for this system", 200,
       R"({"version":"2.9.0","platforms":{"darwin-aarch64":{"url":"https://example.invalid/m","signature":"x"}}})",
       "no download for this system (linux-x86_64)"},
      {"newer, entry without a signature", 200, R"({"version":"2.9.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "needs the texts `url` and `signature`"},
  };
  auto u = updater();
  for (const auto& c : cases) {
    host_.set_manifest(c.status, c.body);
    auto found = u->check({});
    ASSERT_FALSE(found.has_value()) << c.name;
    EXPECT_NE(found.error().text().find(c.error), std::string::npos) << c.name << ": " << found.error().text();
  }
}

// Connection failures have a message that starts in a fixed way, which tells them apart from the
// HTTP status errors above.
TEST_F(UpdaterTest, AnUnreachableHostReadsAsANetworkFailure) {
  std::string endpoint;
  {
    // The inner block starts a server just to get an address, then destroys it. `running` is
    // declared after `gone` and so goes first; once the block ends nobody answers at `endpoint`.
    httplib::Server gone;
    testing::LoopbackServer running(gone);
    endpoint = running.url("/zandrel/latest/latest.json");
  }
  auto s = settings();
  s.endpoint = endpoint;
  auto found = updater(s)->check({});
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().text().starts_with("error sending request")) << found.error().text();
}

// Keeps the events in the order they arrive, so a test can check the first, the last and the
// total.
struct Recorded {
  std::vector<DownloadEvent> events;
  std::uint64_t progress_bytes() const {
    std::uint64_t n = 0;
    for (const auto& e : events)
      if (e.kind == DownloadEvent::Kind::Progress) n += e.chunk_length;
    return n;
  }
};

// Runs all four pairings of announced or unknown length with prehashed or legacy signature. No
// installer exists here, so the run ends in an error even when all goes well, and the exact text
// of that error is the sign that the signature was accepted.
TEST_F(UpdaterTest, DownloadsWithProgressVerifiesAndThenRefusesToInstall) {
  for (const bool chunked : {false, true}) {
    for (const auto* signature : {&signature_, &legacy_signature_}) {
      SCOPED_TRACE(::testing::Message() << (chunked ? "chunked" : "with a length") << ", "
                                      << (signature == &signature_ ? "prehashed" : "legacy"));
      host_.offer("2.9.0", *signature);
      host_.set_payload(payload_, chunked);
      // A new updater for each round, so the headers found on the download can only come from this
      // round's check.
      auto u = updater();
      auto found = u->check(page_headers_);
      ASSERT_TRUE(found.has_value() && found->has_value());
      Recorded rec;
      auto done = u->download_and_install(**found, [&](const DownloadEvent& e) { rec.events.push_back(e); });
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().text(), kNoInstallerText);  // reached only after the signature checked out

      // One Started, at least one Progress and one Finished. The two ends are checked next.
      ASSERT_GE(rec.events.size(), 3u);
      EXPECT_EQ(rec.events.front().kind, DownloadEvent::Kind::Started);
      EXPECT_EQ(rec.events.back().kind, DownloadEvent::Kind::Finished);
      // A chunked response announces no size, so the events carry an empty length all the way
      // through instead of a guess or zero.
      const std::optional<std::uint64_t> length = chunked ? std::nullopt : std::optional<std::uint64_t>(payload_.size());
      for (const auto& e : rec.events) EXPECT_EQ(e.content_length, length);
      EXPECT_EQ(rec.progress_bytes(), payload_.size());
      // The download carries the headers of the check.
      EXPECT_EQ(host_.payload_request_headers().find("X-App-Name")->second, "zandrel");
    }
  }
}

// A larger step must merge small pieces without losing bytes: what is left below the step at the
// end still has to be reported.
TEST_F(UpdaterTest, ProgressEventsAreSpacedByTheStepButAddUpToTheDownload) {
  host_.offer("2.9.0", signature_);
  auto s = settings();
  // The host writes at most 500 bytes at a time, well under this step, so events have to gather
  // several pieces.
  s.progress_step_bytes = 1024;
  auto u = updater(s);
  auto found = u->check({});
  ASSERT_TRUE(found.has_value() && found->has_value());
  Recorded rec;
  (void)u->download_and_install(**found, [&](const DownloadEvent& e) { rec.events.push_back(e); });
  EXPECT_EQ(rec.progress_bytes(), payload_.size());
  // Skips Started, Finished and the last Progress, which may carry a remainder below 1024. Writing
  // `i + 2 < size` avoids the unsigned wrap that `size - 2` would give for a short list.
  for (std::size_t i = 1; i + 2 < rec.events.size(); ++i) EXPECT_GE(rec.events[i].chunk_length, 1024u);
  // Two for Started and Finished, one for each full step and one for the remainder. A payload of
  // 3000 bytes would allow 2 + 2 + 1 = 5 events.
  EXPECT_LE(rec.events.size(), 2 + payload_.size() / 1024 + 1);
}

TEST_F(UpdaterTest, RefusesADownloadThatIsNotTheSignedOne) {
  std::string tampered = payload_;
  // Flips a single bit in the middle, so the length stays right and only the signature check can
  // notice.
  tampered[tampered.size() / 2] ^= 0x20;
  // The download and its signature stay genuine here; only the key the updater was configured with
  // differs.
  auto other_key = settings();
  other_key.public_key = b64(fixture("other.pub"));
  struct Case {
    const char* name;
    UpdaterSettings settings;
    std::string payload;
    int status;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"tampered download", settings(), tampered, 200, b64(signature_), "does not match its content"},
      {"longer download", settings(), payload_ + "x", 200, b64(signature_), "does not match its content"},
      {"signed with another key", other_key, payload_, 200, b64(signature_), "signed with another key"},
      {"unreadable signature", settings(), payload_, 200, "bm90IGEgc2lnbmF0dXJl", "signature cannot be read"},
      {"download missing", settings(), payload_, 404, b64(signature_), "HTTP status 404"},
  };
  for (const auto& c : cases) {
    host_.set_payload(c.payload, false, c.status);
    auto u = updater(c.settings);
    // Built by hand instead of through `check`, so each case can pair any signature text with any
    // payload. The signature is already in the manifest's base64 form.
    Update update;
    update.version = "2.9.0";
    update.url = host_.url("/payload");
    update.signature = c.signature;
    Recorded rec;
    auto done = u->download_and_install(update, [&](const DownloadEvent& e) { rec.events.push_back(e); });
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_NE(done.error().text().find(c.error), std::string::npos) << c.name << ": " << done.error().text();
    // That text would mean the updater had got past the signature check.
    EXPECT_NE(done.error().text(), kNoInstallerText) << c.name;
  }
}

// Covers both ways of noticing the excess: an announced length can be compared with the cap at
// once, while a chunked download shows its size only as the bytes arrive.
TEST_F(UpdaterTest, RefusesADownloadOverTheCap) {
  host_.offer("2.9.0", signature_);
  for (const bool chunked : {false, true}) {
    host_.set_payload(payload_, chunked);
    auto s = settings();
    // One byte below the real size, the tightest cap that must still refuse.
    s.max_download_bytes = payload_.size() - 1;
    auto u = updater(s);
    auto found = u->check({});
    ASSERT_TRUE(found.has_value() && found->has_value());
    // A null progress callback is allowed and means that nobody listens.
    auto done = u->download_and_install(**found, nullptr);
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().text().find("larger than"), std::string::npos) << done.error().text();
  }
}

// Bad settings must fail when the updater is created, not at the first check. A missing client is
// refused in the same way.
TEST_F(UpdaterTest, CreateRefusesAnUnreadableKeyOrVersion) {
  auto bad_key = settings();
  bad_key.public_key = "AAAA";
  EXPECT_FALSE(Updater::create(bad_key, *make_update_client(http::Network{})).has_value());
  auto bad_version = settings();
  // Two numbers are not a version; the parser wants three.
  bad_version.current_version = "2.8";
  EXPECT_FALSE(Updater::create(bad_version, *make_update_client(http::Network{})).has_value());
  EXPECT_FALSE(Updater::create(settings(), nullptr).has_value());
  // The built-in settings make a working updater.
  EXPECT_TRUE(make_updater_worker(http::Network{}).has_value());
}

// The worker answers in the bridge's forms, from its own thread.
class Answer {
 public:
  // The callback captures `this`, so the `Answer` has to outlive the worker's use of it. It may be
  // called once only, because a promise throws when it is set a second time.
  UpdaterWorker::Reply reply() {
    return [this](bool ok, std::string json) { promise_.set_value({ok, std::move(json)}); };
  }
  // Call it once for each `Answer`, since a promise hands out its future a single time.
  std::pair<bool, std::string> get() {
    auto f = promise_.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }

 private:
  std::promise<std::pair<bool, std::string>> promise_;
};

// Shows the order the worker expects. `download_and_install` takes no update, so the worker has to
// remember the one its last check found, and before a check it answers with an error.
TEST_F(UpdaterTest, WorkerChecksThenDownloadsWithProgressEvents) {
  host_.offer("2.9.0", signature_);
  UpdaterWorker worker(updater());

  Answer early;
  worker.download_and_install(nullptr, early.reply());
  // Answers are JSON texts, so an error message arrives as a quoted JSON string.
  EXPECT_EQ(early.get(), std::make_pair(false, std::string(R"("No update to install: check for updates first")")));

  Answer checked;
  // The raw string needs the `j` delimiter because the User-Agent ends in a parenthesis followed
  // by a quote, which would close a plain raw literal.
  worker.check(*json::parse(R"j({"headers":[["X-App-Name","zandrel"],["User-Agent","Zandrel/2.8.4 (shell; linux)"]]})j"),
               checked.reply());
  const auto [ok, json_text] = checked.get();
  ASSERT_TRUE(ok) << json_text;
  EXPECT_EQ(json::parse(json_text)->at("version"), "2.9.0");
  EXPECT_EQ(host_.manifest_request_headers().find("User-Agent")->second, "Zandrel/2.8.4 (shell; linux)");

  // Progress arrives on the worker's thread, so the list is locked both there and when it is read
  // below.
  std::mutex mutex;
  std::vector<std::string> payloads;
  Answer installed;
  worker.download_and_install(
      [&](std::string p) {
        std::lock_guard lock(mutex);
        payloads.push_back(std::move(p));
      },
      installed.reply());
  // The reply comes after the last event, so the list is complete once `get` returns. The raw
  // literals on both sides add just the JSON quotes.
  EXPECT_EQ(installed.get(), std::make_pair(false, R"(")" + std::string(kNoInstallerText) + R"(")"));
  std::lock_guard lock(mutex);
  ASSERT_GE(payloads.size(), 3u);
  // Started and Finished have the same fields as Progress, with a chunk length of zero, so the
  // page can read every event alike.
  EXPECT_EQ(payloads.front(), R"({"event":"Started","contentLength":)" + std::to_string(payload_.size()) +
                                  R"(,"chunkLength":0})");
  EXPECT_EQ(payloads.back(), R"({"event":"Finished","contentLength":)" + std::to_string(payload_.size()) +
                                 R"(,"chunkLength":0})");
  EXPECT_NE(payloads[1].find(R"("event":"Progress")"), std::string::npos);
}

// Header names and values come from the page. A line break in either could add a header of its own
// to the request, so these are refused, as are bad names and lists of the wrong shape.
TEST_F(UpdaterTest, WorkerRefusesHeadersThatWouldChangeTheRequest) {
  UpdaterWorker worker(updater());
  const char* bad_args[] = {
      R"({"headers":[["X-App-Name","zandrel\r\nX-Injected: 1"]]})",
      R"({"headers":[["X-App-Name\r\nX-Injected","1"]]})",
      R"({"headers":[["Bad Name","1"]]})",
      R"({"headers":[["","1"]]})",
      R"({"headers":[["X-App-Name"]]})",
      R"({"headers":[["X-App-Name",5]]})",
      R"({"headers":{"X-App-Name":"zandrel"}})",
      R"({"headers":"X-App-Name: zandrel"})",
  };
  for (const char* args : bad_args) {
    Answer answer;
    worker.check(*json::parse(args), answer.reply());
    const auto [ok, text] = answer.get();
    EXPECT_FALSE(ok) << args;
    EXPECT_NE(text.find("invalid `headers`"), std::string::npos) << args << ": " << text;
  }
  // The refusals must happen before anything is sent; a single request at the host would show that
  // a bad header got through to the client.
  EXPECT_EQ(host_.manifest_requests(), 0);

  // No headers at all is a check without them.
  host_.offer("2.8.4", signature_);
  // A missing, null or empty list is valid. The host offers the running version, so a working
  // check answers `null`.
  for (const char* args : {"{}", R"({"headers":null})", R"({"headers":[]})"}) {
    Answer answer;
    worker.check(*json::parse(args), answer.reply());
    EXPECT_EQ(answer.get(), std::make_pair(true, std::string("null"))) << args;
  }
}

// Calls made after `stop` must still get their reply, with `ok` false, or the page would wait for
// an answer that never comes.
TEST_F(UpdaterTest, AStoppedWorkerStillAnswers) {
  UpdaterWorker worker(updater());
  worker.stop();
  Answer checked, installed;
  worker.check(json::Value::object(), checked.reply());
  worker.download_and_install(nullptr, installed.reply());
  EXPECT_FALSE(checked.get().first);
  EXPECT_FALSE(installed.get().first);
}

}  // namespace
}  // namespace zandrel::shell::updater
