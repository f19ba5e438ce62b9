// What code logs while the reporting client runs it reaches the log bridge, which calls the client
// again: nothing in that path may be called with one of the client's locks held.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/log.hpp"
#include "fixture.hpp"
#include "observability/log_bridge.hpp"

namespace zandrel::observability {
namespace {

class BridgeReentry : public testing::RecordingClientTest {
 protected:
  void SetUp() override {
    RecordingClientTest::SetUp();
    bridge_ = install_log_bridge();
  }
  void TearDown() override {
    log::remove_hook(bridge_);
    RecordingClientTest::TearDown();
  }
  int bridge_ = 0;
};

TEST_F(BridgeReentry, AScopeChangeThatLogsAnErrorNeitherDeadlocksNorLosesTheChangeOrTheEvent) {
  auto done = std::async(std::launch::async, [this] {
    client_->configure_scope([](Scope& scope) {
      scope.set_tag("mode", "dictation");
      log::error("zandrel_desktop_lib::transcription", "failed while the scope changed");
    });
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "configure_scope deadlocked";
  EXPECT_EQ(client_->scope().tags.at("mode"), "dictation");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, "failed while the scope changed");
}

}  // namespace
}  // namespace zandrel::observability
