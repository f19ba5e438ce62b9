/*
 * Checks that a settings change reaches the file first and memory second, and that a change which
 * fails on the way alters neither. Each test starts with the defaults both on disk and in a
 * ConfigState, passes a change function to update, then compares snapshot with the file. Failing
 * and stalled disks are imitated by a fault hook in the io layer, which is set outside the fixture
 * and so has to be cleared after each test.
 */
#include "storage/config_state.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <thread>

#include "storage/io_testing.hpp"
#include "support/test_support.hpp"

namespace zandrel::storage::config_state {
namespace {
namespace fs = std::filesystem;
using config::Config;
using zandrel::testing::read_file;
using zandrel::testing::TempDir;
using zandrel::testing::write_file;

class ConfigStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Config::save_to(file_, Config::defaults()));
    io::testing::set_failure_reporter([](auto, auto, auto, auto) {});
  }
  void TearDown() override {
    // The next SetUp saves a file as well; a hook left in place would run during that save, and
    // one that captured locals by reference would touch dead objects.
    io::testing::set_fault_hook(nullptr);
    io::testing::set_failure_reporter(nullptr);
  }

  TempDir tmp_;
  // Declaration order matters: file_ is built from tmp_, and state_ from file_. All three exist
  // before SetUp writes the file, so state_ gets its defaults directly, not from disk.
  fs::path file_ = tmp_ / "zandrel/config.json";
  ConfigState state_{Config::defaults(), file_};
};

TEST_F(ConfigStateTest, UpdateWritesFileThenMemoryAndHandsBackTheValue) {
  // The pair holds the values from before the change, and update passes it through to the caller
  // as its own result.
  auto previous = state_.update([](Config& c) -> Result<std::pair<bool, bool>> {
    auto before = std::make_pair(c.ui.auto_hide_overlay_when_idle, c.ui.show_overlay);
    c.ui.auto_hide_overlay_when_idle = true;
    return before;
  });
  ASSERT_TRUE(previous) << previous.error().text();
  EXPECT_EQ(*previous, std::make_pair(false, true));
  EXPECT_TRUE(state_.snapshot().ui.auto_hide_overlay_when_idle);
  EXPECT_EQ(*Config::from_json(read_file(file_)), state_.snapshot());

  // A change that returns nothing cannot refuse, so only the save decides the outcome.
  ASSERT_TRUE(state_.update([](Config& c) { c.audio.input_gain = 1.5f; }));
  EXPECT_EQ(state_.snapshot().audio.input_gain, 1.5f);
}

TEST_F(ConfigStateTest, RefusedChangeLeavesFileAndMemoryUntouched) {
  const std::string before = read_file(file_);
  auto r = state_.update([](Config& c) -> Status {
    // The field is set before the refusal on purpose: the edit must stay in the config lent to the
    // change and never show in a snapshot.
    c.hotkeys.push_to_talk = "Ctrl+Shift+Space";
    return fail("Ctrl + Shift + Space conflicts with the global activate shortcut.", ErrorKind::Other);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Ctrl + Shift + Space conflicts with the global activate shortcut.");
  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(state_.snapshot(), Config::defaults());
}

TEST_F(ConfigStateTest, FailedSaveKeepsOldSettings) {
  const std::string before = read_file(file_);
  io::testing::set_fault_hook([](io::testing::Step s, const fs::path&) {
    // The hook answers each step with an errno to make it fail, or 0 to let it run.
    return s == io::testing::Step::Sync ? ENOSPC : 0;
  });
  auto r = state_.update([](Config& c) { c.audio.input_gain = 3.0f; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("STORAGE_FULL: ")) << r.error().text();
  EXPECT_EQ(state_.snapshot().audio.input_gain, 1.0f);
  EXPECT_EQ(read_file(file_), before);
}

// Each save writes the whole Config, so an update that started from a stale copy would wipe out
// the other thread's field. Both fields ending at 20 shows that neither final value was lost that
// way.
TEST_F(ConfigStateTest, ConcurrentUpdatesOfDifferentFieldsAllPersist) {
  constexpr int kRounds = 20;
  auto a = std::thread([&] {
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(state_.update([i](Config& c) { c.instructions.custom_instructions = std::to_string(i); }));
    }
  });
  auto b = std::thread([&] {
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(state_.update([i](Config& c) { c.audio.preferred_input_device = "mic " + std::to_string(i); }));
    }
  });
  a.join();
  b.join();
  const Config now = state_.snapshot();
  EXPECT_EQ(now.instructions.custom_instructions, std::to_string(kRounds));
  EXPECT_EQ(now.audio.preferred_input_device, "mic " + std::to_string(kRounds));
  EXPECT_EQ(*Config::from_json(read_file(file_)), now);
}

TEST_F(ConfigStateTest, SnapshotDoesNotWaitForTheDisk) {
  std::promise<void> writing;
  std::promise<void> release;
  auto released = release.get_future().share();
  io::testing::set_fault_hook([&](io::testing::Step s, const fs::path&) {
    if (s == io::testing::Step::Write) {
      // A promise takes a value only once, so this relies on the save reaching the Write step a
      // single time.
      writing.set_value();
      released.wait();
    }
    return 0;
  });
  auto updater = std::async(std::launch::async, [&] { return state_.update([](Config& c) { c.ui.lock_position = true; }); });
  // From here the updater is held inside its write, so the snapshot below is taken in the middle
  // of a save.
  writing.get_future().wait();
  // This must not be an ASSERT: returning early would leave the write held, and the destructor of
  // updater would wait for it for ever.
  EXPECT_FALSE(state_.snapshot().ui.lock_position) << "the old settings, at once";
  release.set_value();
  ASSERT_TRUE(updater.get());
  EXPECT_TRUE(state_.snapshot().ui.lock_position);
}

TEST_F(ConfigStateTest, ChangeThatThrowsPoisonsUpdatesButNotSnapshots) {
  ConfigState copy = state_;  // copies share settings and locks
  // The exception travels through update to the caller and leaves the write lock poisoned. The
  // copy shares that lock, so its next update is refused, while snapshot still answers with the
  // old settings.
  EXPECT_THROW((void)state_.update([](Config&) -> Status { throw std::runtime_error("boom"); }), std::runtime_error);
  auto r = copy.update([](Config& c) { c.dictionary.enabled = false; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "config write-serial lock poisoned");
  EXPECT_TRUE(copy.snapshot().dictionary.enabled);
}

TEST_F(ConfigStateTest, FirstUpdateAfterFailedLoadWritesDefaultsPlusTheChange) {
  write_file(file_, "{ not json");
  ASSERT_FALSE(Config::load_from(file_));
  ConfigState state(Config::defaults(), file_);  // what setup does with a load error
  // The update builds on the defaults in memory and does not read the broken file, which it
  // replaces as a whole.
  ASSERT_TRUE(state.update([](Config& c) { c.ui.autostart_initialized = true; }));
  Config expected = Config::defaults();
  expected.ui.autostart_initialized = true;
  EXPECT_EQ(read_file(file_), Config::to_json(expected));
}

}  // namespace
}  // namespace zandrel::storage::config_state
