#include "shell/event_hold.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/view_rebuilds.hpp"

namespace zandrel::shell {
namespace {

using Scripts = std::vector<std::string>;

TEST(EventHold, WhatIsKeptByEvent) {
  const std::pair<const char*, HeldKind> cases[] = {
      {"injection-notice", HeldKind::Each},         {"transcription-skipped", HeldKind::Each},
      {"transcription-empty-streak", HeldKind::Each}, {"audio-device-died", HeldKind::Each},
      {"mic-no-samples", HeldKind::Each},           {"ptt-hook-error", HeldKind::Each},
      {"auth-callback-failed", HeldKind::Each},     {"deep-link-open", HeldKind::Each},
      {"deep-link://open", HeldKind::Each},         {"dictionary-suggestions-updated", HeldKind::Last},
      // Meaningless late, or read by a page as it starts.
      {"push-to-talk-start", HeldKind::None},       {"toggle-recording-stop", HeldKind::None},
      {"audio-levels", HeldKind::None},             {"auth-state-changed", HeldKind::None},
      {"model-loading", HeldKind::None},            {"transcription-recorded", HeldKind::None},
      {"shell://focus-changed", HeldKind::None},    {"", HeldKind::None},
  };
  for (const auto& [event, kind] : cases) EXPECT_EQ(held_kind(event), kind) << event;
}

// A page that has not said it listens gets nothing it must show; the first page that listens gets what
// came meanwhile, in order, and once. Events that are never kept go to whatever page is there.
TEST(EventHold, KeptUntilAPageListensThenHandedOverInOrder) {
  EventHold hold;
  EXPECT_EQ(hold.offer("main", 0, "push-to-talk-start", "start"), "start");
  EXPECT_EQ(hold.offer("main", 0, "injection-notice", "notice 1"), std::nullopt);  // no page runs
  EXPECT_EQ(hold.offer("main", 7, "mic-no-samples", "no samples"), std::nullopt);  // page 7 does not listen yet
  EXPECT_EQ(hold.offer("dashboard", 3, "injection-notice", "elsewhere"), std::nullopt);
  EXPECT_EQ(hold.held("main"), 2u);

  const std::vector<std::string> notices{"injection-notice"};
  EXPECT_EQ(hold.listening("main", 7, notices), Scripts{"notice 1"});
  EXPECT_EQ(hold.offer("main", 7, "injection-notice", "notice 2"), "notice 2");  // listened to now
  EXPECT_EQ(hold.offer("main", 7, "mic-no-samples", "no samples 2"), std::nullopt);
  const std::vector<std::string> samples{"mic-no-samples"};
  EXPECT_EQ(hold.listening("main", 7, samples), (Scripts{"no samples", "no samples 2"}));
  EXPECT_EQ(hold.held("main"), 0u);
  EXPECT_EQ(hold.held("dashboard"), 1u);

  // The next page (a view made again, a reload) starts listening to nothing.
  EXPECT_EQ(hold.offer("main", 8, "injection-notice", "notice 3"), std::nullopt);
  EXPECT_EQ(hold.offer("main", 0, "injection-notice", "notice 4"), std::nullopt);
  EXPECT_EQ(hold.listening("main", 0, notices), Scripts{});  // no page: nothing handed over
  EXPECT_EQ(hold.listening("main", 9, notices), (Scripts{"notice 3", "notice 4"}));
  // A late word from page 8 (gone) changes nothing of what page 9 listens to.
  EXPECT_EQ(hold.listening("main", 8, samples), Scripts{});
  EXPECT_EQ(hold.offer("main", 9, "injection-notice", "notice 5"), "notice 5");
  EXPECT_EQ(hold.offer("main", 9, "mic-no-samples", "no samples 3"), std::nullopt);
}

TEST(EventHold, TheSuggestionsKeepTheirLastEventAndEveryWindowItsLimit) {
  EventHold hold;
  EXPECT_EQ(hold.offer("dashboard", 0, "dictionary-suggestions-updated", "one"), std::nullopt);
  EXPECT_EQ(hold.offer("dashboard", 0, "injection-notice", "notice"), std::nullopt);
  EXPECT_EQ(hold.offer("dashboard", 0, "dictionary-suggestions-updated", "two"), std::nullopt);
  const std::vector<std::string> both{"dictionary-suggestions-updated", "injection-notice"};
  EXPECT_EQ(hold.listening("dashboard", 2, both), (Scripts{"notice", "two"}));

  for (std::size_t i = 0; i < kHeldEventLimit + 5; ++i)
    EXPECT_EQ(hold.offer("main", 0, "transcription-skipped", std::to_string(i)), std::nullopt);
  EXPECT_EQ(hold.held("main"), kHeldEventLimit);
  const std::vector<std::string> skipped{"transcription-skipped"};
  const auto handed = hold.listening("main", 1, skipped);
  ASSERT_EQ(handed.size(), kHeldEventLimit);
  EXPECT_EQ(handed.front(), "5");  // the oldest went first
  EXPECT_EQ(handed.back(), std::to_string(kHeldEventLimit + 4));
}

// Ends right after their view's making count toward the limit in a row; an end after a long life starts
// the count again; once the limit is reached, nothing is made again.
TEST(ViewRebuilds, PagesThatKeepEndingRightAfterTheirLoadAreLeftAsTheyAre) {
  using namespace std::chrono_literals;
  const ViewRebuilds::TimePoint t0{};
  struct Step {
    std::chrono::milliseconds made, ended;
    bool again;
  };
  const Step steps[] = {
      {0ms, 10ms, true},                // quick end 1
      {20ms, 40s, true},                // a long life: the count starts again
      {40s, 41s, true},                 // 1
      {41s, 42s, true},                 // 2
      {42s, 43s, false},                // 3: given up
      {100s, 500s, false},              // and stays so
  };
  ViewRebuilds rebuilds({3, 30s});
  for (const auto& [made, ended, again] : steps) {
    rebuilds.made(t0 + made);
    EXPECT_EQ(rebuilds.ended(t0 + ended), again) << ended.count();
  }
  EXPECT_EQ(rebuilds.quick_ends(), 3);
}

}  // namespace
}  // namespace zandrel::shell
