// Output mute with its restore marker: round trips, crash recovery, the marker's exact form, and the
// in-memory fallback when the marker cannot be written.

#include <gtest/gtest.h>

#include "audio/system_mute.hpp"
#include "base/log.hpp"
#include "platform/fake/fake_output_mute.hpp"
#include "support/test_support.hpp"

namespace zandrel::audio::system_mute {
namespace {

// The members are built in declaration order, and mute takes output, dir and clock, so it has to
// stay below them. The "zandrel" folder is not made here, so a test that plants a marker by hand
// creates the folder first.
class SystemMuteTest : public ::testing::Test {
 protected:
  zandrel::testing::TempDir dir;
  platform::FakeOutputMute output;
  FakeClock clock;
  SystemMute mute{output, dir.path() / "zandrel", clock};
  std::filesystem::path marker() const { return dir.path() / "zandrel" / "audio_mute_state.json"; }
};

// Both rounds use the same SystemMute, so restore must also forget its snapshot: a leftover
// "false" from round one would make round two read false where it expects true.
TEST_F(SystemMuteTest, MuteAndRestoreRoundTrips) {
  for (bool prior : {false, true}) {
    output.muted = prior;
    ASSERT_TRUE(mute.mute_with_snapshot().has_value());
    EXPECT_TRUE(output.muted);
    auto m = mute.read_marker();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->prior_muted, prior);
    ASSERT_TRUE(mute.restore().has_value());
    EXPECT_EQ(output.muted, prior);
    EXPECT_FALSE(std::filesystem::exists(marker()));
  }
}

TEST_F(SystemMuteTest, MarkerBytesAreCompactWithPriorFirst) {
  ASSERT_TRUE(mute.mute_with_snapshot().has_value());
  // Compared byte for byte: no spaces, whole seconds and "+00:00" instead of "Z". The time is Unix
  // second 1700000000, which the fake clock gives until a test advances it.
  EXPECT_EQ(zandrel::testing::read_file(marker()), R"({"prior_muted":false,"applied_at":"2023-11-14T22:13:20+00:00"})");
}

TEST_F(SystemMuteTest, SecondMuteKeepsTheFirstSnapshot) {
  ASSERT_TRUE(mute.mute_with_snapshot().has_value());
  const auto first = zandrel::testing::read_file(marker());
  // Moving the clock makes a rewritten marker visible: a second snapshot would carry 22:13:25 as
  // its time, and "true" as the prior state.
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(mute.mute_with_snapshot().has_value());  // output is muted now
  EXPECT_EQ(zandrel::testing::read_file(marker()), first);
  ASSERT_TRUE(mute.restore().has_value());
  EXPECT_FALSE(output.muted);
}

TEST_F(SystemMuteTest, RestoreWithoutSnapshotTouchesNothing) {
  output.muted = true;
  ASSERT_TRUE(mute.restore().has_value());
  EXPECT_TRUE(output.muted);
  // The flag alone cannot show this, since setting true over true looks the same, so the number of
  // set calls is checked too.
  EXPECT_EQ(output.sets, 0);
}

// This SystemMute has not muted anything, so the prior state can come from the file alone. The
// planted text also has its keys swapped, a fraction in the time and an unknown key, none of which
// may stop the recovery.
TEST_F(SystemMuteTest, CrashRecoveryRestoresAStaleMarker) {
  std::filesystem::create_directories(marker().parent_path());
  zandrel::testing::write_file(marker(), R"({"applied_at":"2025-01-31T09:15:42.123456700+00:00","prior_muted":false,"x":1})");
  output.muted = true;
  log::Capture logs;
  mute.recover_after_crash();
  EXPECT_TRUE(logs.contains("system_mute: found stale restore marker from prior run — restoring prior output state"));
  EXPECT_FALSE(output.muted);
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(SystemMuteTest, CrashRecoveryDoesNotNeedAReadableTime) {
  std::filesystem::create_directories(marker().parent_path());
  zandrel::testing::write_file(marker(), R"({"prior_muted":false,"applied_at":"31/01/2025 09:15"})");
  output.muted = true;
  mute.recover_after_crash();
  EXPECT_FALSE(output.muted);
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// Both fields must be present with the right JSON type, but the text of the time is not judged:
// "yesterday" and "" pass, the number 5 does not. Unknown keys are ignored, and an array is read
// by position.
TEST(RestoreMarkerJson, ReadingRules) {
  struct Case {
    const char* text;
    std::optional<bool> prior;
  };
  const Case cases[] = {
      {R"({"prior_muted":true,"applied_at":"2025-01-31T09:15:42+00:00"})", true},
      {R"({"applied_at":"2025-01-31T09:15:42Z","prior_muted":false,"other":[1]})", false},
      {R"([true,"2025-01-31T09:15:42+00:00"])", true},
      {R"({"prior_muted":true})", std::nullopt},
      {R"({"prior_muted":"yes","applied_at":"2025-01-31T09:15:42+00:00"})", std::nullopt},
      {R"({"prior_muted":true,"applied_at":"yesterday"})", true},
      {R"({"prior_muted":false,"applied_at":""})", false},
      {R"({"prior_muted":true,"applied_at":5})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = marker_from_json(c.text);
    // Wrapping the flag keeps "rejected" (nullopt) apart from "read, prior state was unmuted"
    // (false).
    EXPECT_EQ(m ? std::optional<bool>(m->prior_muted) : std::nullopt, c.prior) << c.text;
  }
}

TEST_F(SystemMuteTest, UnreadableMarkerIsLeftInPlace) {
  std::filesystem::create_directories(marker().parent_path());
  zandrel::testing::write_file(marker(), "{broken");
  // Muted serves both halves of the test: recovery has to leave it so, and the later snapshot has
  // to record true, which the broken file could not have supplied.
  output.muted = true;
  mute.recover_after_crash();
  EXPECT_TRUE(output.muted);
  EXPECT_TRUE(std::filesystem::exists(marker()));
  // The next mute takes a fresh snapshot over it.
  ASSERT_TRUE(mute.mute_with_snapshot().has_value());
  EXPECT_TRUE(mute.read_marker()->prior_muted);
}

TEST_F(SystemMuteTest, ReadFailureLeavesTheOutputAlone) {
  // The state is read before anything is changed, so when that read fails there must be neither a
  // mute nor a marker, and the error text comes back as it was.
  output.get_error = "GetMute: no server";
  EXPECT_EQ(mute.mute_with_snapshot().error().text(), "GetMute: no server");
  EXPECT_FALSE(output.muted);
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(SystemMuteTest, FailedRestoreStillDeletesTheMarker) {
  ASSERT_TRUE(mute.mute_with_snapshot().has_value());
  // Set only after the mute has worked, so that restore is the call that fails. A marker kept
  // after this would make a later recovery act on an old snapshot.
  output.set_error = "SetMute: refused";
  EXPECT_EQ(mute.restore().error().text(), "SetMute: refused");
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST(SystemMuteWithoutMarker, UnwritableMarkerStillRestoresFromMemory) {
  zandrel::testing::TempDir dir;
  zandrel::testing::write_file(dir / "file", "x");  // the settings folder's parent is a file
  platform::FakeOutputMute output;
  // Two ways to have no marker: no folder given at all, and a folder that cannot be created
  // because its parent is a regular file. In both the prior state lives only in the SystemMute
  // object, and each round leaves the output unmuted for the next.
  for (std::optional<std::filesystem::path> config_dir :
       {std::optional<std::filesystem::path>(), std::optional<std::filesystem::path>(dir / "file" / "zandrel")}) {
    SystemMute mute(output, config_dir);
    log::Capture logs;
    ASSERT_TRUE(mute.mute_with_snapshot().has_value());
    EXPECT_TRUE(output.muted);
    EXPECT_TRUE(logs.contains(log::Level::Warn, "system_mute: failed to persist restore marker ("));
    ASSERT_TRUE(mute.mute_with_snapshot().has_value());  // a second start must not snapshot "muted"
    ASSERT_TRUE(mute.restore().has_value());
    EXPECT_FALSE(output.muted);
  }
}

}  // namespace
}  // namespace zandrel::audio::system_mute
