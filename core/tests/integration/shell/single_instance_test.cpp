#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "child_process.hpp"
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

TEST_F(SingleInstanceProcesses, UnsafeFolderIsRefused) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::others_all);
  SingleInstanceOptions options;
  options.dir = dir;
  auto claim = claim_single_instance({{"zandrel"}, "/"}, options);
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().text().find("open to other users"), std::string::npos) << claim.error().text();
}

}  // namespace
}  // namespace zandrel::shell
