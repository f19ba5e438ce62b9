/*
 * Checks which records the log filter lets through, what a hook gets to see, and that a capture
 * can hold records the filter would drop. The filter is shared by the whole process, so the first
 * two tests put it back to "info" at their end, and the later two set it themselves before they
 * log.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

namespace zandrel::log {
namespace {

TEST(LogFilter, LongestPrefixWinsAndDefaultIsInfo) {
  // For audio::capture both audio=debug and audio::capture=error match; the longer one decides, so
  // even Warn is refused there. Plain "zandrel" matches neither and takes the bare info.
  set_filter("info,zandrel_desktop_lib::audio=debug,zandrel_desktop_lib::audio::capture=error");
  EXPECT_TRUE(enabled(Level::Info, "zandrel"));
  EXPECT_FALSE(enabled(Level::Debug, "zandrel"));
  EXPECT_TRUE(enabled(Level::Debug, "zandrel_desktop_lib::audio::cue"));
  EXPECT_FALSE(enabled(Level::Warn, "zandrel_desktop_lib::audio::capture"));
  EXPECT_TRUE(enabled(Level::Error, "zandrel_desktop_lib::audio::capture"));
  // A prefix matches whole path segments only.
  EXPECT_FALSE(enabled(Level::Debug, "zandrel_desktop_lib::audiox"));
  set_filter("");
  EXPECT_TRUE(enabled(Level::Info, "anything"));
  EXPECT_FALSE(enabled(Level::Debug, "anything"));
  set_filter("warn");
  EXPECT_FALSE(enabled(Level::Info, "zandrel"));
  set_filter("info");
}

TEST(LogFilter, AnUnreadableDirectiveIsReportedAndSkipped) {
  ::testing::internal::CaptureStderr();
  // Only the part that cannot be read is dropped: the bare warn still holds, so "zandrel" refuses
  // Info and passes Warn.
  set_filter("warn,zandrel=loud");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "warning: invalid log filter 'zandrel=loud', ignoring it\n");
  EXPECT_FALSE(enabled(Level::Info, "zandrel"));
  EXPECT_TRUE(enabled(Level::Warn, "zandrel"));
  set_filter("info");
}

TEST(LogHooks, SeeRecordsWithTargetAndLevel) {
  set_filter("info");
  std::vector<std::string> seen;
  int id = add_hook([&](const Record& r) {
    seen.push_back(std::string(level_name(r.level)) + " " + std::string(r.target) + " " + std::string(r.message));
  });
  warn("zandrel_desktop_lib::storage::io", "disk {} full", "very");
  // Below the info filter, so the hook must not see it.
  debug("zandrel", "hidden");
  remove_hook(id);
  info("zandrel", "after removal");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "WARN zandrel_desktop_lib::storage::io disk very full");
}

TEST(LogCapture, KeepsDebugRecordsForTests) {
  set_filter("info");
  // The capture asks for Debug itself, which is enough although the filter stays at info.
  Capture cap(Level::Debug);
  debug("zandrel", "detail {}", 1);
  EXPECT_TRUE(cap.contains(Level::Debug, "detail 1"));
}

}  // namespace
}  // namespace zandrel::log
