/*
 * Drives recover_silent_microphone with a scripted host and a fake clock, so its paths run without
 * audio hardware or real waiting. A case scripts the diagnostics, activity readings and rebuild
 * results, then checks the outcome, the time that passed on the clock and the arguments of the
 * rebuild calls. The atomic carries state from call to call: zero means no cooldown, and an
 * exhausted recovery stores a nonzero value that makes later calls return early.
 */
#include <gtest/gtest.h>

#include "fake_host.hpp"

namespace zandrel::dictation::test {
namespace {

using namespace std::chrono_literals;
using Kind = MicRecoveryOutcome::Kind;
using R = RebuildResult::Kind;

TEST(MicRecovery, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> script;
    MicRecoveryOutcome outcome;
    std::chrono::milliseconds waited;
    // The arguments of the expected rebuild calls, in order: the device id to reopen, then the
    // device name to exclude.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rebuilds;
    bool sets_cooldown;
  };
  const auto diag = [](std::optional<std::uint64_t> elapsed) { return CaptureDiagnostics{"USB Mic", "usb", elapsed, 0}; };
  const Case cases[] = {
      {"no diagnostics", [](FakeHost&) {}, {Kind::NotRecovered, ""}, 0ms, {}, false},
      {"a late callback during the confirm window",
       [&](FakeHost& h) {
         h.diagnostics = diag(500);
         h.activities = {{true, 0}, {true, 0}, {true, 2}};
       },
       {Kind::AliveLate, ""}, 100ms, {}, false},
      {"a new recording already runs",
       [&](FakeHost& h) {
         h.diagnostics = diag(2500);
         h.fired = true;
       },
       {Kind::AbortedNewRecording, ""}, 0ms, {}, false},
      {"500 ms after the start: waits until 2000 ms, rebuilt on the same device",
       [&](FakeHost& h) {
         h.diagnostics = diag(500);
         h.rebuilds = {{R::Rebuilt, "USB Mic"}};
         // Waiting from 500 to 2000 ms takes 1500 ms, and one more step of 50 ms reaches the
         // second reading, whose count of 3 shows a live device: 1550 ms.
         h.readiness = {{true, 0}, {true, 3}};
       },
       {Kind::Recovered, "same_device"}, 1550ms, {{"usb", std::nullopt}}, false},
      {"same device stays silent: failover excludes the first device",
       [&](FakeHost& h) {
         // 2500 ms is already past the 2000 ms mark, so only the rebuilt devices are waited for:
         // twice 2000 ms. The failover excludes the name from the diagnostics, not the one the
         // first rebuild returned.
         h.diagnostics = diag(2500);
         h.rebuilds = {{R::Rebuilt, "USB Mic (2)"}, {R::Rebuilt, "Laptop Mic"}};
         h.readiness = {{true, 0}, {true, 0}};
       },
       {Kind::NotRecovered, ""}, 4000ms, {{"usb", std::nullopt}, {std::nullopt, "USB Mic"}}, true},
      {"failover recovers",
       [&](FakeHost& h) {
         h.diagnostics = diag(2500);
         h.rebuilds = {{R::Failed, "device busy"}, {R::Rebuilt, "Laptop Mic"}};
         h.readiness = {{true, 1}};
       },
       {Kind::Recovered, "failover"}, 0ms, {{"usb", std::nullopt}, {std::nullopt, "USB Mic"}}, false},
      {"nothing to fail over to",
       [&](FakeHost& h) {
         h.diagnostics = diag(std::nullopt);
         h.rebuilds = {{R::Failed, "busy"}, {R::Failed, "no other microphone"}};
       },
       {Kind::NotRecovered, ""}, 0ms, {{"usb", std::nullopt}, {std::nullopt, "USB Mic"}}, true},
      {"the rebuild finds a recording running",
       [&](FakeHost& h) {
         h.diagnostics = diag(2500);
         h.rebuilds = {{R::Aborted, ""}};
       },
       {Kind::AbortedNewRecording, ""}, 0ms, {{"usb", std::nullopt}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    FakeClock clock;
    std::atomic<std::uint64_t> last{0};
    c.script(host);
    const auto t0 = clock.now();
    EXPECT_EQ(recover_silent_microphone(host, clock, last), c.outcome);
    EXPECT_EQ(clock.now() - t0, c.waited);
    EXPECT_EQ(host.rebuild_calls, c.rebuilds);
    EXPECT_EQ(last.load() != 0, c.sets_cooldown);
  }
}

TEST(MicRecovery, CooldownAfterAnExhaustedRecovery) {
  FakeHost host;
  FakeClock clock;
  std::atomic<std::uint64_t> last{0};
  host.diagnostics = CaptureDiagnostics{"Mic", std::nullopt, std::nullopt, 0};
  EXPECT_EQ(recover_silent_microphone(host, clock, last).kind, Kind::NotRecovered);
  ASSERT_NE(last.load(), 0u);
  clock.advance(29s);
  // With the counter at zero, the checks below show that the call after 29 s does not even read
  // the diagnostics, while the one after 31 s does.
  host.diagnostics_calls = 0;
  EXPECT_EQ(recover_silent_microphone(host, clock, last).kind, Kind::NotRecovered);
  EXPECT_EQ(host.diagnostics_calls, 0) << "skipped within the cooldown";
  clock.advance(2s);
  (void)recover_silent_microphone(host, clock, last);
  EXPECT_EQ(host.diagnostics_calls, 1);
}

}  // namespace
}  // namespace zandrel::dictation::test
