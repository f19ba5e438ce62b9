// The recording a first start's link asks for: held until the pill's page takes trigger events.

#include <gtest/gtest.h>

#include "main/launch_toggle.hpp"

namespace zandrel::main {
namespace {

using namespace std::chrono_literals;

TEST(LaunchToggle, RunsOnceWhenThePillTakesTriggersAndNotAfterTheLimit) {
  struct Case {
    const char* name;
    bool ready_first;                // the page said so before the link was routed
    std::chrono::milliseconds wait;  // from the hold to the page's word
    int runs;
  };
  const Case cases[] = {
      {"the usual cold start: the link first, the page later", false, 3s, 1},
      {"a page that was already taking triggers", true, 0ms, 1},
      {"the page comes after the limit: dropped", false, kLaunchToggleLimit + 1ms, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    LaunchToggle launch(clock);
    int runs = 0;
    if (c.ready_first) launch.page_ready();
    launch.hold([&] { ++runs; });
    clock.advance(c.wait);
    launch.page_ready();
    launch.page_ready();  // a reload of the page asks for nothing more
    EXPECT_EQ(runs, c.runs);
  }
}

}  // namespace
}  // namespace zandrel::main
