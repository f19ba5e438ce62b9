// Downloads against a loopback model host serving /{repository}/resolve/{revision}/{file}.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "transcription/model_control.hpp"
#include "support/test_support.hpp"
#include "support/loopback_server.hpp"
#include "transcription/download.hpp"
#include "transcription/sha256.hpp"

namespace zandrel::transcription {
namespace {
namespace fs = std::filesystem;
namespace cmd = zandrel::transcription;
using namespace std::chrono_literals;

// Used for the catalogue's digests as well as those the host announces, so a file served unchanged
// matches both.
std::string digest_of(const std::string& s) {
  Sha256 h;
  h.update(s);
  return h.hex_digest();
}

// How the host answers for one file.
// AnnouncedOnRedirect: the digest comes on a redirect to a storage path that serves the bytes.
enum class Mode { Normal, Chunked, NotFound, ShortLength, Stall, WrongBytes, Oversized, Announced, AnnouncedOnRedirect };

// A host whose answer for a file can be changed between requests with serve(). The handlers run on
// server threads, so files_ and hits_ are touched only under mutex_.
class ModelHost {
 public:
  ModelHost() {
    // The first group may contain slashes, so "/org/repo/resolve/main/x.bin" gives "x.bin" as the
    // third. The repository and the revision are not compared with anything; the file name alone
    // picks the answer.
    server_.Get(R"(/(.+)/resolve/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string file = req.matches[3];
      std::string body;
      Mode mode = Mode::Normal;
      {
        // Held just long enough to copy the body and the mode. The answer is produced without the
        // lock, so a slow one does not block serve() or hits().
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so requests that end in 404 are counted as attempts too.
        ++hits_[file];
        auto it = files_.find(file);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        body = it->second.first;
        mode = it->second.second;
      }
      switch (mode) {
        case Mode::NotFound: res.status = 404; return;
        // Changes the first byte and leaves the length alone, so only the digest can tell. The
        // body must not be empty.
        case Mode::WrongBytes: body[0] ^= 0x55; break;
        case Mode::Oversized: body += std::string(4096, 'z'); break;
        // The digest travels as an entity tag, in quotes, and the client has to take these off.
        case Mode::Announced: res.set_header("X-Linked-Etag", "\"" + digest_of(body) + "\""); break;
        case Mode::AnnouncedOnRedirect:
          // The weak form of the tag, with W/ before the quotes. It is sent only here: the storage
          // route answers without a digest, so a client that looks at the last answer alone would
          // miss it.
          res.set_header("X-Linked-Etag", "W/\"" + digest_of(body) + "\"");
          res.set_redirect("/storage/" + file);
          return;
        default: break;
      }
      // A chunked answer announces no length. An oversized body therefore cannot be refused from
      // its headers and has to be noticed while the bytes arrive.
      if (mode == Mode::Chunked || mode == Mode::Oversized) {
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
          // The library calls this again with the number of bytes sent so far, until done() ends
          // the body. A body of 20,016 bytes goes out as 20 pieces of 1000 and one of 16.
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          sink.write(body.data() + offset, std::min<size_t>(1000, body.size() - offset));
          return true;
        });
        return;
      }
      // Both modes announce the full length and send half of it: 10,008 of 20,016 bytes.
      if (mode == Mode::ShortLength || mode == Mode::Stall) {
        const bool stall = mode == Mode::Stall;
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) {
                                     sink.write(body.data(), body.size() / 2);
                                     return true;
                                   }
                                   // Real time, and longer than the stall limit of 1 s set in
                                   // SetUp, so the client gives up before the connection is
                                   // dropped.
                                   if (stall) std::this_thread::sleep_for(2500ms);
                                   return false;  // drop the connection mid-body
                                 });
        return;
      }
      res.set_content(body, "application/octet-stream");
    });
    // Sends the stored body whatever its mode is and does not count the request, so hits() covers
    // the resolve route only.
    server_.Get(R"(/storage/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second.first, "application/octet-stream");
    });
    // Started last, once both routes are in place.
    running_.emplace(server_);
  }
  ~ModelHost() { running_.reset(); }  // before the state its handlers use
  // Replaces the body and the mode for the requests that follow. The hit count carries on, so
  // tests can add up attempts across a change.
  void serve(const std::string& name, std::string body, Mode mode = Mode::Normal) {
    std::lock_guard lock(mutex_);
    files_[name] = {std::move(body), mode};
  }
  // A file that was never asked for gets an entry of 0 here, which is why the method is not const.
  int hits(const std::string& name) {
    std::lock_guard lock(mutex_);
    return hits_[name];
  }
  [[nodiscard]] std::string origin() const { return running_->origin(); }

 private:
  httplib::Server server_;
  // Declared before the mutex and the maps, so by itself it would be destroyed after them, with
  // handlers possibly still running. The destructor's reset puts that order right.
  std::optional<zandrel::testing::LoopbackServer> running_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, Mode>> files_;
  std::map<std::string, int> hits_;
};

// Repeatable content that depends on the seed. The step 31 i mod 251 repeats after 251 bytes, and
// the sum wraps within a byte: seed 'g' (103) gives 103, 134, 165 and so on, read as unsigned.
std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i * 31 % 251));
  return s;
}

// Runs downloads against a copy of the built-in catalogue whose files are small generated bodies.
// Tests that need a different catalogue copy this one again and build a manager over the copy.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The verified results and the download failures are kept outside the fixture, so an earlier
    // test in the same process could otherwise decide this one.
    clear_verified_cache_for_tests();
    for (LocalModel m : kAllLocalModels) {
      // A Whisper failure is remembered under the name of the model's first file, a bundle's under
      // its folder name.
      clear_download_failure(m.is_whisper() ? std::string(Catalogue::builtin()->entry(m).files[0].name)
                                            : std::string(kParakeetFolder));
    }
    Catalogue cat = *Catalogue::builtin();
    cat.host = host.origin();
    for (auto& e : cat.entries) {
      for (auto& f : e.files) {
        // The length depends on the name: "ggml-base.en.bin" has 16 characters, so its body has
        // 20,016 bytes. Size, digest and served body come from the same string and agree until a
        // test changes one of them.
        const std::string body = pattern(20'000 + f.name.size(), f.name[0]);
        bodies[f.name] = body;
        f.bytes = body.size();
        f.sha256 = digest_of(body);
        host.serve(f.name, body);
      }
    }
    catalogue = std::make_shared<const Catalogue>(cat);
    holder.lock()->emplace(dir.path(), catalogue);
    // This limit is waited out in real time, so it is short, but it must stay below the 2.5 s for
    // which the host stalls.
    settings.stall_limit = 1000ms;
  }
  const ModelFile& file(LocalModel m, std::size_t i = 0) { return catalogue->entry(m).files[i]; }
  // Runs the command body with the fake clock (instant back-off) on a real task pool.
  Status run(std::string_view name) {
    cmd::Runtime rt{tasks, blocking, clock};
    auto st = cmd::download_model(app, holder, name, rt, settings);
    tasks.shutdown();  // the progress forwarder has drained
    return st;
  }

  // Members are destroyed in reverse order, so the two pools go first, while the sink, the clock,
  // the manager and the host are still there for work that has not finished.
  ModelHost host;
  zandrel::testing::TempDir dir;
  std::map<std::string, std::string> bodies;
  std::shared_ptr<const Catalogue> catalogue;
  ModelManagerHolder holder;
  FakeClock clock;
  DownloadSettings settings;
  RecordingEventSink app;
  ThreadPool tasks{"dl-tasks", 2};
  ThreadPool blocking{"dl-blocking", 2};
  const LocalModel base = LocalModel::whisper(WhisperModel::BaseEn);
};

TEST_F(Downloads, WhisperFileArrivesVerifiedWithProgressAndIsNotFetchedAgain) {
  // Chunked sends no length, so the total in the progress events has to come from the catalogue.
  host.serve("ggml-base.en.bin", bodies["ggml-base.en.bin"], Mode::Chunked);
  ASSERT_TRUE(run("base.en"));
  const fs::path installed = dir / "ggml-base.en.bin";
  EXPECT_EQ(zandrel::testing::read_file(installed), bodies["ggml-base.en.bin"]);
  const auto events = app.named("download-progress");
  ASSERT_FALSE(events.empty());
  const std::string total = std::to_string(file(base).bytes);
  EXPECT_EQ(events.back().payload, "{\"downloaded\":" + total + ",\"total\":" + total + ",\"percent\":100.0}");
  EXPECT_LE(events.size(), 2U);  // the clock never moved: the first and the last only
  // Only the finished file may be left: no temporary file, and no digest file beside it, since the
  // catalogue already has the digest.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "ggml-base.en.bin");

  app.clear();
  // "base" leads to the same file as "base.en". As it is installed, the host is not asked again,
  // yet one event at 100 percent is still sent.
  cmd::Runtime rt{tasks, blocking, clock};
  ASSERT_TRUE(cmd::download_model(app, holder, "base", rt, settings));
  EXPECT_EQ(host.hits("ggml-base.en.bin"), 1);
  ASSERT_EQ(app.named("download-progress").size(), 1U);
  EXPECT_EQ(app.named("download-progress")[0].payload,
            "{\"downloaded\":" + total + ",\"total\":" + total + ",\"percent\":100.0}");
}

TEST_F(Downloads, FailedAttemptsBackOffThenCoolDown) {
  host.serve("ggml-base.en.bin", "", Mode::NotFound);
  const auto start = clock.now();
  log::Capture logs;
  auto st = run("base.en");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "Couldn't download the Base (English) speech model after 3 attempts (The model host answered 404 Not "
            "Found for ggml-base.en.bin). The model host did not serve the file — try again later, or pick a "
            "different model size.");
  // Only the gaps between the three attempts are waited out, not the time after the last: 2 s + 4
  // s = 6 s on the fake clock.
  EXPECT_EQ(clock.now() - start, 6s);  // waits of 2 s and 4 s
  EXPECT_EQ(host.hits("ggml-base.en.bin"), 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(logs.contains(log::Level::Warn, "Model download attempt " + std::to_string(i) + "/3 for ggml-base.en.bin failed"));
  }
  // With 59.5 s of the minute gone, the remaining half second is rounded up to "about 1 seconds".
  // The later step of 1 s makes it 60.5 s, and the download is allowed again.
  clock.advance(59s + 500ms);
  // Calling download() directly skips the command and its pools. The first star unwraps the lock,
  // the second the manager it guards.
  DownloadContext ctx{clock, settings};
  auto again = download(**holder.lock(), base, nullptr, ctx);
  EXPECT_EQ(again.error().text(),
            "The Base (English) speech model failed to download recently. Please wait about 1 seconds and try again.");
  // Still three, so the cooldown refuses before any request is made.
  EXPECT_EQ(host.hits("ggml-base.en.bin"), 3);
  clock.advance(1s);
  host.serve("ggml-base.en.bin", bodies["ggml-base.en.bin"]);
  EXPECT_TRUE(download(**holder.lock(), base, nullptr, ctx));
}

// A loopback address nothing listens on: a connection to it is refused at once. The port is one the
// system just handed out and took back.
std::string refusing_origin() {
  // The port is left at zero in the address, which asks the system for a free one; getsockname
  // then tells which it was. listen() is never called, and the socket is closed before the address
  // is handed out.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The chain stops at the first call that fails. The socket is closed either way, and only then
  // is the failure thrown.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("no loopback port for the refusing address");
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// After three failures the text says what to do about the last one: the network wording only for what
// the network did (no connection, a transfer cut short), the host's answer as the host's, another for
// a file that is not the one expected.
TEST_F(Downloads, ThreeFailuresSayWhatToDoAboutTheLastOne) {
  const std::string good = bodies["ggml-base.en.bin"];
  const std::string network = "This is usually a temporary network/CDN issue — please check your internet connection "
                              "and try again later, or pick a different model size.";
  const std::string host_said_no = "The model host did not serve the file — try again later, or pick a different "
                                   "model size.";
  const std::string not_the_file = "The model host did not send the expected file — try again later, or pick a "
                                   "different model size.";
  // reason must follow directly after the opening words and next must end the text. Where reason
  // ends in a bracket it is the complete reason; the others leave open what the system or the
  // library adds.
  const struct {
    Mode mode;
    std::string body;
    std::string reason;  // the start of the last attempt's text
    std::string next;
    bool refused = false;  // the host's address refuses connections
  } cases[] = {
      {Mode::NotFound, good, "The model host answered 404 Not Found for ggml-base.en.bin)", host_said_no},
      {Mode::Normal, good, "Failed to connect to model server: ", network, true},
      {Mode::ShortLength, good, "download interrupted: ", network},
      {Mode::WrongBytes, good,
       "SHA-256 mismatch for ggml-base.en.bin (expected " + digest_of(good) + ", got " + digest_of([&] {
         // The same change the host makes for WrongBytes, so the expected text names the digest of
         // what is really sent.
         std::string b = good;
         b[0] ^= 0x55;
         return b;
       }()) + "))",
       not_the_file},
      {Mode::Oversized, good,
       "received more than the expected " + std::to_string(good.size()) +
           " bytes for ggml-base.en.bin; refusing oversized download)",
       not_the_file},
      {Mode::Normal, good.substr(0, good.size() / 2),
       "server advertised only " + std::to_string(good.size() / 2) + " bytes for ggml-base.en.bin (expected ~" +
           std::to_string(good.size()) + "); refusing truncated download)",
       not_the_file},
  };
  DownloadContext ctx{clock, settings};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Without this, the second case would meet the cooldown left by the first and get its text
    // instead.
    clear_download_failure("ggml-base.en.bin");
    host.serve("ggml-base.en.bin", c.body, c.mode);
    // The change of host is made on a copy, so the next case starts from the working address
    // again.
    Catalogue cat = *catalogue;
    if (c.refused) cat.host = refusing_origin();
    const ModelManager manager(dir.path(), std::make_shared<const Catalogue>(cat));
    auto got = download(manager, base, nullptr, ctx);
    ASSERT_FALSE(got);
    const std::string& text = got.error().text();
    const std::string head = "Couldn't download the Base (English) speech model after 3 attempts (" + c.reason;
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(". " + c.next)) << text;
  }
}

// A connection failure and an answer of the host come with different kinds, which is what the texts
// above are chosen by.
TEST_F(Downloads, EachFailureOfTheNetworkOrTheHostHasItsKind) {
  const std::string good = bodies["ggml-base.en.bin"];
  const struct {
    const char* what;
    Mode mode;
    bool refused;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {"a refused connection", Mode::Normal, true, ErrorKind::Unavailable, "Failed to connect to model server: "},
      {"a body cut short", Mode::ShortLength, false, ErrorKind::Unavailable, "download interrupted: "},
      {"404", Mode::NotFound, false, ErrorKind::Other, "The model host answered 404 Not Found for ggml-base.en.bin"},
  };
  DownloadContext ctx{clock, settings};
  // These cases call download_file, which makes a single attempt, so there are no waits between
  // attempts and no failure text wrapped around the reason.
  auto client = download_client(http::Network{});
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.serve("ggml-base.en.bin", good, c.mode);
    Catalogue cat = *catalogue;
    if (c.refused) cat.host = refusing_origin();
    const fs::path temp = temp_file_path(dir / "ggml-base.en.bin");
    auto got = download_file(**client, cat.url(cat.entry(base), file(base)), temp, good.size(), file(base).sha256,
                             "ggml-base.en.bin", 0, good.size(), nullptr, ctx);
    ASSERT_FALSE(got);
    // The kind separates the two sides: Unavailable where the connection failed or broke off,
    // Other where the host did answer, though with a 404.
    EXPECT_EQ(got.error().kind, c.kind) << got.error().text();
    EXPECT_EQ(got.error().text().rfind(c.text, 0), 0u) << got.error().text();
    // Each case starts without leftovers. Removing a file that was never created is not an error.
    fs::remove(temp);
  }
}

TEST_F(Downloads, EachBadAnswerFailsTheAttemptWithItsReason) {
  struct Case {
    Mode mode;
    std::string body;
    std::string expected_part;
  };
  const std::string good = bodies["ggml-base.en.bin"];
  // Nine tenths of 20,016 is 18,014 bytes. The host announces that length truthfully, so the
  // refusal comes from comparing it with the catalogue's size. The stall text gives the limit from
  // SetUp, 1 s.
  const Case cases[] = {
      {Mode::Normal, good.substr(0, good.size() * 9 / 10), "refusing truncated download"},
      {Mode::WrongBytes, good, "SHA-256 mismatch for ggml-base.en.bin (expected " + digest_of(good)},
      {Mode::Oversized, good, "refusing oversized download"},
      {Mode::ShortLength, good, "download interrupted: "},
      {Mode::Stall, good, "download stalled: no data received for 1s"},
  };
  DownloadContext ctx{clock, settings};
  auto client = download_client(http::Network{});
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    host.serve("ggml-base.en.bin", c.body, c.mode);
    const fs::path temp = temp_file_path(dir / "ggml-base.en.bin");
    auto got = download_file(**client, catalogue->url(catalogue->entry(base), file(base)), temp, good.size(),
                             file(base).sha256, "ggml-base.en.bin", 0, good.size(), nullptr, ctx);
    ASSERT_FALSE(got) << c.expected_part;
    EXPECT_NE(got.error().text().find(c.expected_part), std::string::npos) << got.error().text();
    fs::remove(temp);
  }
  // No failed attempt may leave anything under the final name, where it would pass for an
  // installed model.
  EXPECT_FALSE(fs::exists(dir / "ggml-base.en.bin"));
}

// A transport whose body ends cleanly before its announced length.
class ShortBodyTransport final : public DownloadTransport {
 public:
  Result<void, FetchError> get(const std::string&, const DownloadSettings&,
                                      const std::function<bool(const FetchHead&)>& on_head,
                                      const std::function<bool(std::string_view)>& on_chunk) override {
    // Announces 20,000 bytes with status 200 and delivers 19,500, then reports success. A callback
    // that returns false stops the transfer, which is reported as Aborted.
    FetchHead head{200, 20'000, std::nullopt};
    if (!on_head(head) || !on_chunk(std::string(19'500, 'a'))) return std::unexpected(FetchError{FetchError::Kind::Aborted, {}});
    return {};
  }
};

TEST_F(Downloads, CleanEndBeforeTheAnnouncedLengthIsAShortRead) {
  ShortBodyTransport t;
  DownloadContext ctx{clock, settings};
  // As the transport sees nothing wrong, download_file has to find the missing 500 bytes by its
  // own count.
  auto got = download_file(t, "unused", dir / "x.tmp-1-1", 20'000, "", "x.bin", 0, 20'000, nullptr, ctx);
  EXPECT_EQ(got.error().text(), "short read for x.bin: got 19500 of 20000 advertised bytes");
}

// A transport whose transfer is dropped under it (the application quits), before any answer; it counts
// its transfers in `calls`.
class DroppedTransport final : public DownloadTransport {
 public:
  // Keeps a reference, so the counter must outlive each transport made with it.
  explicit DroppedTransport(int& calls) : calls_(calls) {}
  Result<void, FetchError> get(const std::string&, const DownloadSettings&, const std::function<bool(const FetchHead&)>&,
                               const std::function<bool(std::string_view)>&) override {
    ++calls_;
    return std::unexpected(FetchError{FetchError::Kind::Aborted, {}});
  }

 private:
  int& calls_;
};

// A dropped transfer is not the host's failure: no further attempt, no back-off wait, no cooldown for
// the next try.
TEST_F(Downloads, ADroppedTransferEndsTheDownloadAtOnce) {
  int calls = 0;
  DownloadContext ctx{clock, settings};
  // Puts the dropping transport in place of the HTTP client. The counter lives in the test because
  // the transport is owned by the download and gone afterwards.
  ctx.make_client = [&calls]() -> Result<std::unique_ptr<DownloadTransport>> {
    return std::unique_ptr<DownloadTransport>(std::make_unique<DroppedTransport>(calls));
  };
  const auto start = clock.now();
  // Covers a single file and a bundle. Two calls in total mean one each, so the bundle does not go
  // on to its next file either.
  for (LocalModel model : {base, LocalModel::parakeet_v3()}) {
    auto st = download(**holder.lock(), model, nullptr, ctx);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrorKind::Cancelled)) << st.error().text();
  }
  EXPECT_EQ(calls, 2);
  // An unmoved clock shows that no back-off wait took place.
  EXPECT_EQ(clock.now(), start);
  // A context without the replacement uses the real client. Its success at the same moment shows
  // that the dropped transfer left no cooldown.
  DownloadContext working{clock, settings};
  EXPECT_TRUE(download(**holder.lock(), base, nullptr, working));
}

TEST_F(Downloads, DigestAnnouncedByTheHostIsCheckedAndKeptWhenTheCatalogueHasNone) {
  // With the digests removed, the one the host announces is the only one there is to check
  // against. The manager is replaced because it holds the catalogue it was built with.
  Catalogue cat = *catalogue;
  for (auto& e : cat.entries) for (auto& f : e.files) f.sha256.clear();
  holder.lock()->emplace(dir.path(), std::make_shared<const Catalogue>(cat));
  host.serve("ggml-tiny.en.bin", bodies["ggml-tiny.en.bin"], Mode::Announced);
  ASSERT_TRUE(run("tiny.en"));
  EXPECT_EQ(zandrel::testing::read_file(dir / "ggml-tiny.en.bin.sha256"), digest_of(bodies["ggml-tiny.en.bin"]) + "\n");
  // Otherwise the result remembered from the download could answer for the changed file.
  clear_verified_cache_for_tests();
  // The replacement has the same length, so a check of the size would pass and only the stored
  // digest can show the difference.
  zandrel::testing::write_file(dir / "ggml-tiny.en.bin", std::string(bodies["ggml-tiny.en.bin"].size(), 'q'));
  EXPECT_FALSE((*holder.lock())->verify_model(LocalModel::whisper(WhisperModel::TinyEn)));
}

TEST_F(Downloads, DigestAnnouncedOnTheRedirectToStorageIsCheckedAndKept) {
  Catalogue cat = *catalogue;
  for (auto& e : cat.entries) for (auto& f : e.files) f.sha256.clear();
  holder.lock()->emplace(dir.path(), std::make_shared<const Catalogue>(cat));
  // The digest comes with the redirect and not with the bytes, so the client has to keep it while
  // it follows to the storage path.
  host.serve("ggml-tiny.en.bin", bodies["ggml-tiny.en.bin"], Mode::AnnouncedOnRedirect);
  ASSERT_TRUE(run("tiny.en"));
  EXPECT_EQ(zandrel::testing::read_file(dir / "ggml-tiny.en.bin.sha256"), digest_of(bodies["ggml-tiny.en.bin"]) + "\n");
}

TEST_F(Downloads, BundleResumesAfterIntactFilesAndKeepsThemOnFailure) {
  const LocalModel p = LocalModel::parakeet_v3();
  const fs::path folder = dir / std::string(kParakeetFolder);
  fs::create_directories(folder);
  // Stands for a file from an earlier run: complete and matching the catalogue, so it must not be
  // fetched again.
  zandrel::testing::write_file(folder / "encoder-model.int8.onnx", bodies["encoder-model.int8.onnx"]);
  host.serve("nemo128.onnx", "", Mode::NotFound);
  DownloadContext ctx{clock, settings};
  // Nothing reads the channel until the download has returned, so it needs room for the reports
  // made on the way.
  ProgressChannel channel(100);
  auto st = download(**holder.lock(), p, &channel, ctx);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("Parakeet V3 (Multilingual)"), std::string::npos);
  EXPECT_NE(st.error().text().find("or pick a different model."), std::string::npos);
  EXPECT_EQ(host.hits("encoder-model.int8.onnx"), 0);
  // The file fetched before the failure stays in the folder although the bundle as a whole failed.
  EXPECT_TRUE(fs::exists(folder / "decoder_joint-model.int8.onnx"));
  channel.close_sender();
  auto first = channel.recv();
  ASSERT_TRUE(first);
  // Progress starts at the size of the file already on disk, not at zero, and is measured against
  // the whole bundle.
  EXPECT_EQ(first->first, file(p, 0).bytes);
  EXPECT_EQ(first->second, catalogue->entry(p).total_bytes());

  host.serve("nemo128.onnx", bodies["nemo128.onnx"]);
  // Past the cooldown of the failed run, which would otherwise refuse this one.
  clock.advance(61s);
  ASSERT_TRUE(download(**holder.lock(), p, nullptr, ctx));
  // Still one request over both runs: the second fetched what was missing and kept the rest, and
  // the bundle now verifies as a whole.
  EXPECT_EQ(host.hits("decoder_joint-model.int8.onnx"), 1);
  EXPECT_TRUE((*holder.lock())->verify_model(p));
}

}  // namespace
}  // namespace zandrel::transcription
