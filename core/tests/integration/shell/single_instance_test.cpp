#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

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

TEST_F(SingleInstanceProcesses, UnsafeFolderIsRefused) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::others_all);
  SingleInstanceOptions options;
  options.dir = dir;
  auto claim = claim_single_instance({{"zandrel"}, "/"}, options);
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().text().find("open to other users"), std::string::npos) << claim.error().text();

  // A link in the folder's place, even to a private folder of ours.
  const auto real = tmp.path() / "elsewhere";
  std::filesystem::create_directories(real);
  std::filesystem::permissions(real, std::filesystem::perms::owner_all);
  const auto linked = tmp.path() / "linked";
  std::filesystem::create_directory_symlink(real, linked);
  options.dir = linked;
  auto through_link = claim_single_instance({{"zandrel"}, "/"}, options);
  ASSERT_FALSE(through_link);
  EXPECT_NE(through_link.error().text().find("Not a folder"), std::string::npos) << through_link.error().text();
}

}  // namespace
}  // namespace zandrel::shell
