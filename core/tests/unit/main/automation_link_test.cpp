// The automation socket: request lines read strictly, replies and mirrored events framed one per
// line, the socket made only in a private folder of this user and 0600, a peer of another user closed
// unanswered, requests split across writes
// or sent together all answered, and a client that does not read (or sends an endless line) dropped
// without holding back the core or the other clients.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation_client.hpp"
#include "base/executor.hpp"
#include "commands/dispatcher.hpp"
#include "main/automation_link.hpp"
#include "main/command_link.hpp"
#include "platform/main_loop.hpp"

namespace zandrel::main {
namespace {

using namespace std::chrono_literals;
using system_test::AutomationClient;
namespace fs = std::filesystem;

// A private scratch folder (0700, as mkdtemp makes it), removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/zn-auto-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Answers get_window_label with the window, echo with its arguments, later from another thread;
// everything else with an error.
class FakeSink final : public shell::CommandSink {
 public:
  ~FakeSink() override {
    for (auto& t : threads_) t.join();
  }
  void invoke(std::string name, json::Value args, std::string window_label, Reply reply) override {
    if (name == "get_window_label") {
      reply(true, "\"" + window_label + "\"");
    } else if (name == "echo_later") {
      threads_.emplace_back([reply, args_json = json::to_string(args)] { reply(true, args_json); });
    } else {
      reply(false, "\"Command " + name + " not found\"");
    }
  }

 private:
  std::vector<std::thread> threads_;  // only the link's thread adds to it
};

// An event loop on a thread of its own, as the toolkit's loop is for the application.
class ThreadLoop final : public platform::MainLoopExecutor {
 public:
  ThreadLoop() : thread_([this] { run(); }) {}
  ~ThreadLoop() override {
    close();
    thread_.join();
  }
  bool try_post(Job job) override { return try_post_after(std::chrono::milliseconds(0), std::move(job)); }
  bool try_post_after(std::chrono::milliseconds delay, Job job) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      jobs_.push_back({std::chrono::steady_clock::now() + delay, std::move(job)});
    }
    wake_.notify_one();
    return true;
  }
  [[nodiscard]] bool on_loop_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  [[nodiscard]] bool open() const override {
    std::lock_guard lock(mutex_);
    return !closed_;
  }
  void close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_one();
  }
  [[nodiscard]] std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        // The first of the jobs due soonest, in the order they were posted.
        auto next = jobs_.end();
        while (!closed_) {
          next = std::min_element(jobs_.begin(), jobs_.end(), [](auto& a, auto& b) { return a.first < b.first; });
          if (next != jobs_.end() && next->first <= std::chrono::steady_clock::now()) break;
          if (next == jobs_.end())
            wake_.wait(lock);
          else
            wake_.wait_until(lock, next->first);
        }
        if (closed_) return;
        job = std::move(next->second);
        jobs_.erase(next);
      }
      run_guarded(job);
    }
  }
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, Job>> jobs_;
  bool closed_ = false;
  std::thread thread_;
};

TEST(AutomationFraming, ReadsRequestsStrictly) {
  struct Case {
    std::string line;
    std::optional<AutomationRequest> request;
    std::optional<std::int64_t> error_id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"window":"main","cmd":"get_settings","args":{"a":[1,"x"]}})",
       AutomationRequest{1, "main", "get_settings", *json::parse(R"({"a":[1,"x"]})")}, std::nullopt, ""},
      {R"({"id":-7,"window":"dashboard","cmd":"get_history"})", AutomationRequest{-7, "dashboard", "get_history", json::Value::object()},
       std::nullopt, ""},
      {R"({"id":2,"window":"dashboard","cmd":"x","args":null})", AutomationRequest{2, "dashboard", "x", json::Value::object()},
       std::nullopt, ""},
      {R"({"id":3,"window":"widget","cmd":"x"})", std::nullopt, 3, "invalid request: unknown window \"widget\""},
      {R"({"id":4,"window":"main","cmd":"x","args":[1]})", std::nullopt, 4, "invalid request: `args` must be an object"},
      {R"({"id":5,"window":"main"})", std::nullopt, 5, "invalid request: missing field `cmd`"},
      {R"({"id":"5","window":"main","cmd":"x"})", std::nullopt, std::nullopt,
       "invalid request: invalid type: string \"5\", expected i64"},
      {R"({"id":6,"id":6,"window":"main","cmd":"x"})", std::nullopt, std::nullopt, ""},
      {R"([1,2])", std::nullopt, std::nullopt, "invalid request: invalid type: sequence, expected a request object"},
      {R"({"id":8,"window":"main","cmd":"x"} trailing)", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = parse_automation_request(c.line);
    if (c.request) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, *c.request);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().id, c.error_id);
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().text, c.error);
    } else {
      EXPECT_TRUE(got.error().text.starts_with("invalid request: ")) << got.error().text;
    }
  }
}

TEST(AutomationFraming, WritesOneMessagePerLine) {
  EXPECT_EQ(automation_reply_line(4, true, R"({"a":"b\nc"})"), "{\"id\":4,\"ok\":true,\"value\":{\"a\":\"b\\nc\"}}\n");
  EXPECT_EQ(automation_reply_line(std::nullopt, false, "\"bad\""), "{\"id\":null,\"ok\":false,\"error\":\"bad\"}\n");
  EXPECT_EQ(automation_reply_line(1, true, ""), "{\"id\":1,\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(automation_event_line(std::nullopt, "download-progress", R"({"percent":5})"),
            "{\"event\":\"download-progress\",\"window\":null,\"payload\":{\"percent\":5}}\n");
  EXPECT_EQ(automation_event_line("main", "a\"b", "null"), "{\"event\":\"a\\\"b\",\"window\":\"main\",\"payload\":null}\n");
}

TEST(AutomationLink, OpensOnlyInAPrivateFolderOfThisUser) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  FakeSink sink;

  // The socket itself: 0600, removed with the link.
  {
    const fs::path path = dir.path() / "a.sock";
    auto link = AutomationLink::open(path, sink);
    ASSERT_TRUE(link.has_value()) << link.error().text();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a.sock"));

  // A socket file left by an earlier run is replaced.
  {
    const fs::path stale = dir.path() / "stale.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    auto link = AutomationLink::open(stale, sink);
    ASSERT_TRUE(link.has_value()) << link.error().text();
    auto client = AutomationClient::connect(stale.string(), 5s);
    ASSERT_TRUE(client.connected());
    const auto reply = client.call("main", "get_window_label", AutomationClient::Json::object(), 10s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->value, "main");
  }

  // Refused: a folder others may enter, a link in place of the folder, a file at the path, a path
  // that is not absolute.
  const fs::path open_dir = dir.path() / "open";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  const fs::path linked = dir.path() / "linked";
  fs::create_directory_symlink(dir.path(), linked);
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  for (const fs::path& bad : {open_dir / "s.sock", linked / "s.sock", file, fs::path("relative.sock")}) {
    SCOPED_TRACE(bad.string());
    EXPECT_FALSE(AutomationLink::open(bad, sink).has_value());
  }
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_FALSE(fs::exists(open_dir / "s.sock"));
}

// Even where the folder and the socket were opened up to everybody, a process of another user is
// closed unanswered (the kernel's record of the peer decides). Needs root to act as another user.
TEST(AutomationLink, ClosesPeersOfAnotherUserUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  ScratchDir dir;
  FakeSink sink;
  const fs::path path = dir.path() / "s.sock";
  auto link = AutomationLink::open(path, sink);
  ASSERT_TRUE(link.has_value()) << link.error().text();
  ::chmod(dir.path().c_str(), 0711);
  ::chmod(path.c_str(), 0666);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  const char request[] = "{\"id\":1,\"window\":\"main\",\"cmd\":\"get_window_label\"}\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: 0 closed unanswered, 1 answered, 2 not connected, 3 no end.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    (void)::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) ::_exit(3);
    char c = 0;
    ::_exit(::recv(fd, &c, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ((*link)->client_count(), 0u);
}

TEST(AutomationLink, AnswersEveryRequestAndMirrorsEvents) {
  ScratchDir dir;
  FakeSink sink;
  const fs::path path = dir.path() / "s.sock";
  auto link = AutomationLink::open(path, sink);
  ASSERT_TRUE(link.has_value()) << link.error().text();
  auto client = AutomationClient::connect(path.string(), 5s);
  ASSERT_TRUE(client.connected());

  // Two requests in one write, a third split across writes, a broken line, an unknown command, and
  // an answer that comes from another thread.
  ASSERT_TRUE(client.send_raw("{\"id\":10,\"window\":\"dashboard\",\"cmd\":\"get_window_label\"}\n"
                              "{\"id\":11,\"window\":\"main\",\"cmd\":\"echo_later\",\"args\":{\"k\":[1,2]}}\r\n"
                              "{\"id\":12,\"window\":\"main\","));
  ASSERT_TRUE(client.send_raw("\"cmd\":\"nope\"}\n\nnot json\n{\"id\":13,\"window\":\"x\",\"cmd\":\"y\"}\n"));
  const auto r10 = client.wait_reply(10, 10s);
  const auto r11 = client.wait_reply(11, 10s);
  const auto r12 = client.wait_reply(12, 10s);
  const auto r13 = client.wait_reply(13, 10s);
  const auto broken = client.wait_reply(nullptr, 10s);
  ASSERT_TRUE(r10 && r11 && r12 && r13 && broken);
  EXPECT_TRUE(r10->ok);
  EXPECT_EQ(r10->value, "dashboard");
  EXPECT_TRUE(r11->ok);
  EXPECT_EQ(r11->value, AutomationClient::Json::parse(R"({"k":[1,2]})"));
  EXPECT_FALSE(r12->ok);
  EXPECT_EQ(r12->value, "Command nope not found");
  EXPECT_FALSE(r13->ok);
  EXPECT_EQ(r13->value, "invalid request: unknown window \"x\"");
  EXPECT_FALSE(broken->ok);

  // Events to every window and to one window, in order.
  EventSink& events = **link;
  events.emit("recording-started", "null");
  events.emit_to("dashboard", "history-updated", R"({"n":1})");
  const auto first = client.wait_event("recording-started", 10s);
  const auto second = client.wait_event("history-updated", 10s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->dump(), R"({"event":"recording-started","window":null,"payload":null})");
  EXPECT_EQ(second->dump(), R"({"event":"history-updated","window":"dashboard","payload":{"n":1}})");
}

// The window commands touch the toolkit, which only its loop's thread may: a synchronous command sent
// through the socket runs there, not on the socket's thread, and is still answered when the loop has
// closed. Called on the loop itself (the pages' bridge), it runs at once.
TEST(AutomationLink, SynchronousCommandsRunOnTheEventLoop) {
  static std::mutex ran_mutex;
  static std::vector<std::thread::id> ran_on;
  ran_on.clear();
  commands::WrapperTable table{};
  table[*commands::find_command("get_window_label")] = [](const commands::Services&, commands::Request& r) {
    {
      std::lock_guard lock(ran_mutex);
      ran_on.push_back(std::this_thread::get_id());
    }
    r.answer_ok("\"" + r.window_label() + "\"");
  };
  commands::Services services;
  InlineExecutor tasks;
  ThreadLoop loop;
  commands::Dispatcher dispatcher(services, tasks, loop, table);
  DispatcherSink sink(dispatcher);
  ScratchDir dir;
  auto link = AutomationLink::open(dir.path() / "s.sock", sink);
  ASSERT_TRUE(link.has_value()) << link.error().text();
  auto client = AutomationClient::connect((dir.path() / "s.sock").string(), 5s);
  ASSERT_TRUE(client.connected());

  // The socket's answer to get_window_label for `window`, as (ok, value).
  const auto ask = [&](std::string_view window) -> std::pair<bool, AutomationClient::Json> {
    const auto reply = client.wait_reply(*client.send(window, "get_window_label"), 10s);
    return reply ? std::pair{reply->ok, reply->value} : std::pair{false, AutomationClient::Json("no answer")};
  };
  EXPECT_EQ(ask("dashboard"), std::pair(true, AutomationClient::Json("dashboard")));
  {
    std::lock_guard lock(ran_mutex);
    ASSERT_EQ(ran_on.size(), 1u);
    EXPECT_EQ(ran_on[0], loop.id()) << "a window command ran off the event loop";
  }

  const auto answered_at_once = platform::run_and_wait(loop, [&] {
    bool answered = false;
    sink.invoke("get_window_label", json::Value::object(), "main", [&](bool, std::string) { answered = true; });
    return answered;
  });
  EXPECT_EQ(answered_at_once, std::optional<bool>(true));

  loop.close();
  EXPECT_EQ(ask("main"),
            std::pair(false, AutomationClient::Json("Command get_window_label was not run: the application is closing")));
  std::lock_guard lock(ran_mutex);
  EXPECT_EQ(ran_on.size(), 2u);
}

TEST(AutomationLink, DropsAClientThatDoesNotReadWithoutHoldingBackTheOthers) {
  ScratchDir dir;
  FakeSink sink;
  const fs::path path = dir.path() / "s.sock";
  auto link = AutomationLink::open(path, sink, AutomationLink::Options{256 * 1024});
  ASSERT_TRUE(link.has_value()) << link.error().text();
  auto idle = AutomationClient::connect(path.string(), 5s);
  auto reader = AutomationClient::connect(path.string(), 5s);
  auto endless = AutomationClient::connect(path.string(), 5s);
  ASSERT_TRUE(idle.connected() && reader.connected() && endless.connected());
  // All three are known to the link before the events start.
  const auto all_connected = std::chrono::steady_clock::now() + 10s;
  while ((*link)->client_count() < 3 && std::chrono::steady_clock::now() < all_connected)
    std::this_thread::sleep_for(5ms);  // polling with a deadline
  ASSERT_EQ((*link)->client_count(), 3u);

  // A line that never ends drops its sender.
  ASSERT_TRUE(endless.send_raw(std::string(kMaxAutomationLine + 2, 'x')));
  EXPECT_TRUE(endless.wait_closed(10s));

  // 8 MB of events: far more than the socket buffers and the queue bound hold for the idle client.
  // The reader takes them on its own thread; they are sent in batches it keeps up with, so only the
  // idle client ever reaches the bound.
  constexpr int kEvents = 2000;
  constexpr int kBatch = 25;
  const std::string payload = "\"" + std::string(4000, 'p') + "\"";
  std::mutex mutex;
  std::condition_variable progressed;
  int received = 0;
  std::thread read_all([&] {
    for (int i = 0; i < kEvents; ++i) {
      if (!reader.wait_event("tick", 30s)) return;
      std::lock_guard lock(mutex);
      ++received;
      progressed.notify_all();
    }
  });
  for (int sent = 0; sent < kEvents;) {
    for (int i = 0; i < kBatch; ++i, ++sent) (*link)->emit("tick", payload);
    std::unique_lock lock(mutex);
    if (!progressed.wait_for(lock, 30s, [&] { return received == sent; })) break;
  }
  read_all.join();
  EXPECT_EQ(received, kEvents);
  EXPECT_TRUE(idle.wait_closed(30s));  // what it had queued, then the end
  EXPECT_EQ((*link)->client_count(), 1u);
}

}  // namespace
}  // namespace zandrel::main
