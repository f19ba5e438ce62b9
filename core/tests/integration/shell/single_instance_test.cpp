#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include <condition_variable>
#include <mutex>

#include "child_process.hpp"
#include "platform/files.hpp"
#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

const std::string kPeer = ZN_INSTANCE_PEER;

// Hand-offs received by an in-process primary, on its loop.
struct Received {
  std::mutex mutex;
  std::vector<Handoff> handoffs;
  PrimaryInstance::Callback callback() {
    return [this](Handoff h) {
      std::lock_guard lock(mutex);
      handoffs.push_back(std::move(h));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return handoffs.size();
  }
};

std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

class SingleInstanceProcesses : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::filesystem::path dir = tmp.path() / "instance";
  ThreadPool loop{"test-loop", 1};
  Received received;

  std::unique_ptr<PrimaryInstance> claim_here() {
    SingleInstanceOptions options;
    options.dir = dir;
    auto claim = claim_single_instance({{"zandrel"}, cwd()}, options);
    EXPECT_TRUE(claim) << (claim ? "" : claim.error().text());
    if (!claim) return nullptr;
    EXPECT_EQ(claim->role, InstanceRole::Primary);
    EXPECT_TRUE(claim->primary->listen(loop, received.callback()));
    return std::move(claim->primary);
  }
};

TEST_F(SingleInstanceProcesses, SecondStartHandsOverItsLinkAndExits) {
  auto primary = claim_here();
  ASSERT_TRUE(primary);
  testing::ChildProcess second({kPeer, "claim", dir.string(), "--", "--autostart", "zandrel://auth/callback?code=a"});
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.wait(), 0);
  ASSERT_TRUE(testing::wait_until([&] { return received.count() == 1; }));
  std::lock_guard lock(received.mutex);
  const auto& h = received.handoffs[0];
  EXPECT_EQ(h.argv, (std::vector<std::string>{kPeer, "--autostart", "zandrel://auth/callback?code=a"}));
  EXPECT_EQ(h.cwd, cwd());
}

TEST_F(SingleInstanceProcesses, ManySecondStartsEachArrive) {
  auto primary = claim_here();
  ASSERT_TRUE(primary);
  std::vector<std::unique_ptr<testing::ChildProcess>> starts;
  for (int i = 0; i < 4; ++i) {
    starts.push_back(std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{kPeer, "claim", dir.string(), "--", "n" + std::to_string(i)}));
  }
  for (auto& s : starts) {
    EXPECT_EQ(s->read_line(), "handed-over");
    EXPECT_EQ(s->wait(), 0);
  }
  ASSERT_TRUE(testing::wait_until([&] { return received.count() == 4; }));
}

TEST_F(SingleInstanceProcesses, RelaunchedStartWaitsForTheExitingInstance) {
  auto primary = claim_here();
  ASSERT_TRUE(primary);
  testing::ChildProcess relaunched({kPeer, "claim", dir.string(), "--relaunched", "--", "zandrel://focus"});
  ASSERT_EQ(relaunched.read_line(), "waiting");
  primary.reset();  // the old instance exits
  EXPECT_EQ(relaunched.read_line(), "primary");
  loop.shutdown();
  EXPECT_EQ(received.count(), 0u) << "the relaunched process must not hand itself to the exiting one";

  // And it is now the instance later starts reach.
  testing::ChildProcess later({kPeer, "claim", dir.string(), "--", "zandrel://focus"});
  EXPECT_EQ(later.read_line(), "handed-over");
  EXPECT_EQ(relaunched.read_line(), "handoff " + kPeer + "|zandrel://focus cwd=" + cwd());
  relaunched.close_stdin();
  EXPECT_EQ(relaunched.wait(), 0);
}

TEST_F(SingleInstanceProcesses, RelaunchedStartHandsOverWhenTheOldInstanceStays) {
  auto primary = claim_here();
  ASSERT_TRUE(primary);
  testing::ChildProcess relaunched({kPeer, "claim", dir.string(), "--relaunched", "--wait-ms", "100", "--", "x"});
  EXPECT_EQ(relaunched.read_line(), "waiting");
  EXPECT_EQ(relaunched.read_line(), "handed-over");
  EXPECT_EQ(relaunched.wait(), 0);
  ASSERT_TRUE(testing::wait_until([&] { return received.count() == 1; }));
}

TEST_F(SingleInstanceProcesses, CrashedInstanceLeavesNothingBehindThatCounts) {
  testing::ChildProcess first({kPeer, "claim", dir.string(), "--"});
  ASSERT_EQ(first.read_line(), "primary");
  first.kill_now();
  first.wait();
  ASSERT_TRUE(std::filesystem::exists(dir / "instance.sock")) << "the killed instance's socket file stays";

  auto primary = claim_here();
  ASSERT_TRUE(primary);
  testing::ChildProcess second({kPeer, "claim", dir.string(), "--", "zandrel://focus"});
  EXPECT_EQ(second.read_line(), "handed-over");
  ASSERT_TRUE(testing::wait_until([&] { return received.count() == 1; }));
}

// Connections that never send anything do not hold up a real second start: the listener reads its peers
// side by side, each within a short time of its own.
TEST_F(SingleInstanceProcesses, SilentPeersDoNotHoldUpASecondStart) {
  auto primary = claim_here();
  ASSERT_TRUE(primary);
  std::vector<platform::UniqueFd> silent;
  for (int i = 0; i < 6; ++i) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, primary->socket_path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(std::move(fd));
  }
  const auto began = std::chrono::steady_clock::now();
  testing::ChildProcess second({kPeer, "claim", dir.string(), "--", "zandrel://focus"});
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  ASSERT_TRUE(testing::wait_until([&] { return received.count() == 1; }));
}

// A running instance that cannot take a start (stopped, or handed more than it can carry) is reported as
// such: the start does not become a primary of its own.
TEST_F(SingleInstanceProcesses, AStartThatCannotHandOverIsNotAPrimary) {
  testing::ChildProcess first({kPeer, "claim", dir.string(), "--"});
  ASSERT_EQ(first.read_line(), "primary");

  std::vector<std::string> many{kPeer, "claim", dir.string(), "--"};
  for (std::size_t i = 0; i <= kMaxHandoffArguments; ++i) many.push_back("a");
  testing::ChildProcess too_long(many);
  EXPECT_EQ(too_long.read_line(), "error Too many arguments to hand over");
  EXPECT_NE(too_long.wait(), 0);

  ::kill(first.pid(), SIGSTOP);
  testing::ChildProcess to_stopped({kPeer, "claim", dir.string(), "--", "zandrel://focus"});
  const auto answer = to_stopped.read_line(std::chrono::seconds(20));
  const int status = to_stopped.wait();
  ::kill(first.pid(), SIGCONT);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("error ")) << *answer;
  EXPECT_NE(status, 0);
  const auto reached = first.read_line(std::chrono::milliseconds(500));
  EXPECT_FALSE(reached.has_value()) << "a start that gave up reached the instance: " << reached.value_or("");
}

// A closing instance that has stopped listening still holds the claim: a start meanwhile waits for it and
// becomes the primary once it has gone, never beside it.
TEST_F(SingleInstanceProcesses, TheClaimOutlivesTheListener) {
  auto primary = claim_here();
  ASSERT_TRUE(primary);
  primary->stop_listening();
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.sock"));
  testing::ChildProcess second({kPeer, "claim", dir.string(), "--", "x"});
  EXPECT_FALSE(second.read_line(std::chrono::milliseconds(500)).has_value()) << "it did not wait";
  primary.reset();
  EXPECT_EQ(second.read_line(), "primary");
  second.close_stdin();
  EXPECT_EQ(second.wait(), 0);
}

// A folder of ours that others may enter is narrowed and used.
TEST_F(SingleInstanceProcesses, AFolderOfOursOpenToOthersIsNarrowed) {
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0757), 0);
  auto primary = claim_here();
  ASSERT_TRUE(primary);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What stands in the folder's place decides nothing: a file, a link (even to a private folder of ours)
// or another user's folder is never used. The claim moves to the fallback, and a second start finds
// the instance there.
TEST_F(SingleInstanceProcesses, AFolderThatCannotBeTrustedMovesTheClaimToTheFallback) {
  const auto fallback = tmp.path() / "cache" / "zandrel" / "instance";
  const auto elsewhere = tmp.path() / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a file", [&] { testing::write_file(dir, ""); }},
      {"a link",
       [&] {
         std::filesystem::create_directories(elsewhere);
         std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
         std::filesystem::create_directory_symlink(elsewhere, dir);
       }},
      {"another user's folder",
       [&] {
         std::filesystem::create_directories(dir);
         ASSERT_EQ(::chown(dir.c_str(), ::getuid() + 1, ::getgid()), 0) << "needs the right to give a folder away";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp.path());
    std::filesystem::create_directories(tmp.path());
    if (c.what == std::string("another user's folder") && ::geteuid() != 0) continue;
    c.make();
    testing::ChildProcess first({kPeer, "claim", dir.string(), "--fallback", fallback.string(), "--"});
    ASSERT_EQ(first.read_line(), "primary");
    EXPECT_TRUE(std::filesystem::exists(fallback / "instance.sock"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "instance.lock")) << "the link was followed";
    testing::ChildProcess second({kPeer, "claim", dir.string(), "--fallback", fallback.string(), "--", "x"});
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(first.read_line(), "handoff " + kPeer + "|x cwd=" + cwd());
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
  }
}

// Another user made the folder first, and takes it away again while our instance runs in the fallback:
// a later start makes the folder its own, yet finds the running instance and hands over to it instead
// of becoming a second one.
TEST_F(SingleInstanceProcesses, AnInstanceInTheFallbackIsFoundOnceTheFolderIsFree) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the right to give a folder away";
  const auto fallback = tmp.path() / "fallback";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), ::getuid() + 1, ::getgid()), 0);
  testing::ChildProcess first({kPeer, "claim", dir.string(), "--fallback", fallback.string(), "--"});
  ASSERT_EQ(first.read_line(), "primary");

  std::filesystem::remove_all(dir);
  testing::ChildProcess second({kPeer, "claim", dir.string(), "--fallback", fallback.string(), "--", "zandrel://focus"});
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.read_line(), "handoff " + kPeer + "|zandrel://focus cwd=" + cwd());

  // Once that instance has gone, the freed folder is where the next one runs.
  first.close_stdin();
  EXPECT_EQ(first.wait(), 0);
  testing::ChildProcess third({kPeer, "claim", dir.string(), "--fallback", fallback.string(), "--"});
  EXPECT_EQ(third.read_line(), "primary");
  EXPECT_TRUE(std::filesystem::exists(dir / "instance.sock"));
  third.close_stdin();
  EXPECT_EQ(third.wait(), 0);
}

// Where neither folder can be had, the claim fails with a kind of its own and says why for each.
TEST_F(SingleInstanceProcesses, WithoutAnyPrivateFolderTheClaimSaysWhy) {
  testing::write_file(dir, "");
  const auto fallback = tmp.path() / "fallback";
  std::filesystem::create_directory_symlink(tmp.path(), fallback);
  SingleInstanceOptions options;
  options.dir = dir;
  options.fallback_dir = fallback;
  auto claim = claim_single_instance({{"zandrel"}, "/"}, options);
  ASSERT_FALSE(claim);
  EXPECT_TRUE(claim.error().is(ErrorKind::Unavailable)) << claim.error().text();
  const std::string text = claim.error().text();
  EXPECT_NE(text.find("Not a folder: " + dir.string()), std::string::npos) << text;
  EXPECT_NE(text.find("Not a folder: " + fallback.string()), std::string::npos) << text;
}

}  // namespace
}  // namespace zandrel::shell
