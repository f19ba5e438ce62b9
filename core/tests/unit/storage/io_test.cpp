/*
 * Checks that the atomic writer replaces a file completely or not at all, and what it does with
 * errors, leftover temporary files and corrupted files. Most tests use the `WriteAtomic` fixture,
 * which swaps the clock and the failure reporter for its own and injects an error code at a chosen
 * step of a write. The attempts made are read from the counter that goes into temporary names, and
 * the pauses from the fake clock. The crash test instead kills real child processes in the middle
 * of writing. Hook, clock, reporter and poison flag are shared by the whole process, so a test has
 * to reset what it sets.
 */
#include "storage/io.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "storage/io_testing.hpp"
#include "support/test_support.hpp"

namespace zandrel::storage::io {
namespace {
namespace fs = std::filesystem;
using testing::Step;
using zandrel::testing::read_file;
using zandrel::testing::TempDir;
using zandrel::testing::write_file;

// Lists files and folders alike, without descending. Comparing the whole set also catches files
// that should not be there, which a check for a single name would miss.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Holds its own strings, because the reporter receives views that need not outlive the call.
struct Report {
  std::string kind, category;
  observability::Tags tags;
  observability::Data data;
};

class WriteAtomic : public ::testing::Test {
 protected:
  // Inside this namespace `testing` means the writer's own test hooks, which is why GoogleTest's
  // class is written `::testing::Test`.
  void SetUp() override {
    testing::set_clock(&clock_);
    testing::set_failure_reporter([this](std::string_view kind, std::string_view category, observability::Tags tags,
                                         observability::Data data) {
      reports_.push_back({std::string(kind), std::string(category), std::move(tags), std::move(data)});
    });
  }
  void TearDown() override {
    testing::set_fault_hook(nullptr);
    testing::set_failure_reporter(nullptr);
    testing::set_clock(nullptr);
    // Without this, the test that poisons the mutex would make the writes of all later tests in
    // the process fail.
    testing::clear_poison();
  }
  // Fails `step` with `code` for the first `times` calls.
  void fail_step(Step step, int code, int times = 1000) {
    // Shared, so copies of the hook count down together, and a lambda that is not `mutable` can
    // still change the number.
    auto left = std::make_shared<int>(times);
    testing::set_fault_hook([=](Step s, const fs::path&) {
      // Other steps pass without using up the budget. Once it is spent, the chosen step succeeds
      // again, which is how a passing fault is simulated.
      if (s != step || *left <= 0) return 0;
      --*left;
      return code;
    });
  }

  TempDir dir_;
  FakeClock clock_;
  std::vector<Report> reports_;
};

TEST(OsError, TextIsSystemMessageAndCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
  EXPECT_TRUE(os_error(ENOENT).is(ErrorKind::NotFound));
  // An exhausted quota counts as a full disk, just like `ENOSPC`. `EACCES` has no kind of its own
  // and falls under the general one.
  EXPECT_TRUE(os_error(EDQUOT).is(ErrorKind::StorageFull));
  EXPECT_TRUE(os_error(EACCES).is(ErrorKind::Io));
}

TEST_F(WriteAtomic, CreatesOrReplacesLeavingOnlyTheTarget) {
  const fs::path target = dir_ / "nested/deeper/config.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"config.json"});

  // A swap backup left by an older writer is stale once a write succeeds.
  write_file(dir_ / "nested/deeper/config.bak", "stale");
  ASSERT_TRUE(write_atomic(target, "second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"config.json"});
  // The result is mode 0600: readable and writable by the owner, closed to everyone else.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WriteAtomic, EmptyContentAndLargeContentRoundTrip) {
  ASSERT_TRUE(write_atomic(dir_ / "empty.json", ""));
  EXPECT_EQ(read_file(dir_ / "empty.json"), "");
  // 3145735 bytes, seven more than 3 MiB, so the content does not end on a block boundary.
  std::string big(3 * 1024 * 1024 + 7, 'x');
  ASSERT_TRUE(write_atomic(dir_ / "big.json", big));
  EXPECT_EQ(read_file(dir_ / "big.json"), big);
}

TEST_F(WriteAtomic, TemporaryNamesCarryNamePidAndCounter) {
  std::vector<std::string> temps;
  testing::set_fault_hook([&](Step s, const fs::path& p) {
    if (s == Step::CreateTemp) temps.push_back(p.filename().string());
    return 0;
  });
  // Looks at the number the next temporary file will get without using it up, so the two writes
  // below take `first` and `first + 1`.
  const auto first = testing::peek_counter();
  ASSERT_TRUE(write_atomic(dir_ / "history.json", "a"));
  ASSERT_TRUE(write_atomic(dir_ / std::string("bad\xff.json"), "b"));  // not UTF-8: "data"
  const auto pid = std::to_string(::getpid());
  // The pattern is a dot, the target's name, the process id, the counter and `.tmp`. For a name
  // that is not UTF-8, `data` stands in for the whole name, extension included, yet the write
  // itself succeeds.
  EXPECT_EQ(temps, (std::vector<std::string>{".history.json." + pid + "." + std::to_string(first) + ".tmp",
                                             ".data." + pid + "." + std::to_string(first + 1) + ".tmp"}));
}

TEST_F(WriteAtomic, InvalidPaths) {
  // None of these ends in a file name, so there is nothing to write to.
  for (const char* p : {"", "/", "somewhere/"}) {
    auto r = write_atomic(p, "x");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text(), "Invalid file path") << p;
  }
}

TEST_F(WriteAtomic, FolderDeletedBetweenCallsIsCreatedAgain) {
  const fs::path target = dir_ / "app/data.json";
  ASSERT_TRUE(write_atomic(target, "1"));
  fs::remove_all(dir_ / "app");
  // Each attempt uses one number. A rise of exactly 1 shows that the missing folder is created up
  // front and not by way of the retry after a not-found error.
  const auto before = testing::peek_counter();
  ASSERT_TRUE(write_atomic(target, "2"));
  EXPECT_EQ(testing::peek_counter(), before + 1);  // first attempt
  EXPECT_EQ(read_file(target), "2");
}

TEST_F(WriteAtomic, DiskFullAtAnyStepReportsOnceAndKeepsOldContent) {
  const fs::path target = dir_ / "statistics.json";
  for (Step step : {Step::CreateTemp, Step::Write, Step::Sync, Step::Rename}) {
    for (int code : {ENOSPC, EDQUOT}) {
      // Starts each of the eight combinations from the same state. The reports pile up in the
      // fixture and are cleared for the same reason.
      write_file(target, "old");
      reports_.clear();
      // The fault stays on for up to 1000 calls, so a second attempt would fail as well. Only the
      // counter below can tell that none was made.
      fail_step(step, code);
      const auto before = testing::peek_counter();
      auto r = write_atomic(target, "new content");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "STORAGE_FULL: " + os_error_text(code));
      EXPECT_TRUE(r.error().is(ErrorKind::StorageFull));
      EXPECT_EQ(testing::peek_counter(), before + 1) << "no second attempt";
      // Even when the rename fails and the new content is already complete in the temporary file,
      // the target is untouched.
      EXPECT_EQ(read_file(target), "old");
      EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"statistics.json"}) << "temporary file removed";
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0].kind, "storage.no_space");
      EXPECT_EQ(reports_[0].category, "storage");
      EXPECT_TRUE(reports_[0].tags.empty());
      ASSERT_EQ(reports_[0].data.size(), 1u);
      EXPECT_EQ(reports_[0].data[0].first, "os_error");
      EXPECT_EQ(reports_[0].data[0].second, json::Value(code));
    }
  }
}

TEST_F(WriteAtomic, OtherErrorsFailAtOnceWithoutReport) {
  const fs::path target = dir_ / "vocabulary.json";
  write_file(target, "old");
  // The rename is the last chance to fail before the target changes. A refused permission is
  // neither retried nor reported as a full disk, but the temporary file is still removed.
  fail_step(Step::Rename, EACCES);
  const auto before = testing::peek_counter();
  auto r = write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Permission denied (os error 13)");
  EXPECT_EQ(testing::peek_counter(), before + 1);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"vocabulary.json"});
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WriteAtomic, NotFoundIsRetriedTwiceWithGrowingPauses) {
  const fs::path target = dir_ / "word_stats.json";
  struct Case {
    int failures;
    bool succeeds;
    std::chrono::milliseconds slept;
  };
  // The pauses are 25 ms and 50 ms, so two failures add up to 75 ms. Three failures also take 75
  // ms, because the writer gives up after the third attempt without another pause.
  for (Case c : {Case{1, true, std::chrono::milliseconds(25)}, Case{2, true, std::chrono::milliseconds(75)},
                 Case{3, false, std::chrono::milliseconds(75)}}) {
    fail_step(Step::Rename, ENOENT, c.failures);
    const auto before = testing::peek_counter();
    const auto t0 = clock_.now();
    auto r = write_atomic(target, "v" + std::to_string(c.failures));
    EXPECT_EQ(static_cast<bool>(r), c.succeeds) << c.failures;
    if (!r) {
      EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
    }
    EXPECT_EQ(clock_.now() - t0, c.slept) << c.failures;
    // One failure takes two attempts, two failures take three, and three failures also stop at
    // three.
    EXPECT_EQ(testing::peek_counter(), before + static_cast<std::uint64_t>(std::min(c.failures + 1, 3)));
  }
  // The third case failed with `v3`, so the content of the second one remains.
  EXPECT_EQ(read_file(target), "v2");
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"word_stats.json"});
}

TEST_F(WriteAtomic, FolderSyncFailureIsOnlyLogged) {
  // This step comes after the rename. The new content is already in place, so an error here must
  // not be returned as a failed write.
  fail_step(Step::SyncFolder, EIO);
  log::Capture logs(log::Level::Warn);
  ASSERT_TRUE(write_atomic(dir_ / "a.json", "x"));
  EXPECT_EQ(read_file(dir_ / "a.json"), "x");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Input/output error (os error 5)"));
}

TEST_F(WriteAtomic, HolderThatThrowsPoisonsTheMutexForGood) {
  // The exception leaves the writer while it holds its lock, which marks the mutex as poisoned.
  testing::set_fault_hook([](Step, const fs::path&) -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW((void)write_atomic(dir_ / "a.json", "x"), std::runtime_error);
  // With the hook gone, the refusals below come from the poisoned mutex alone. Two rounds show
  // that a refused call does not lift it.
  testing::set_fault_hook(nullptr);
  for (int i = 0; i < 2; ++i) {
    auto r = write_atomic(dir_ / "b.json", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "atomic write mutex poisoned");
  }
  EXPECT_FALSE(fs::exists(dir_ / "b.json"));
}

TEST_F(WriteAtomic, ConcurrentWritersNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Each thread writes its own letter, so a mixture of two writers would show as different
        // letters in one file. A failed assertion leaves just this lambda, not the test.
        ASSERT_TRUE(write_atomic(dir_ / "shared.json", std::string(4096, static_cast<char>('a' + t))));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string content = read_file(dir_ / "shared.json");
  ASSERT_EQ(content.size(), 4096u);
  EXPECT_EQ(content, std::string(4096, content[0]));
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"shared.json"});
}

// A writer killed at any moment leaves the target holding one complete version: the one before or the
// one being written, never nothing and never a mix.
TEST_F(WriteAtomic, RemovesTemporariesOfGoneWritersAndNothingElse) {
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  // Collecting the child matters: until then its process id stays taken, and the writer would not
  // look gone.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string live = std::to_string(::getppid());  // whoever started this test is still running
  const std::string own = std::to_string(::getpid());
  const std::string untold = "99999999999999999999";  // not a process id this system can have

  const std::vector<std::string> leftovers = {
      ".config.json." + dead + ".0.tmp",
      ".config.json." + dead + ".17.tmp",
      ".config.json." + own + ".99.tmp",  // ours, while no write of ours runs: left over
  };
  const std::set<std::string> untouched = {
      ".config.json." + live + ".3.tmp",      // its writer may still be writing it
      ".config.json." + untold + ".1.tmp",    // writer cannot be told, and the file is new
      ".history.json." + dead + ".0.tmp",     // another target's
      "config.json." + dead + ".0.tmp",       // the names below are not ours
      ".config.json." + dead + ".tmp",
      ".config.json." + dead + ".0.tmp.bak",
      ".config.json.x" + dead + ".0.tmp",
      "notes.txt",
  };
  // The files below get real modification times. Setting the fake clock to the present makes them
  // look new.
  clock_.set_wall(std::chrono::system_clock::now());
  for (const auto& name : leftovers) write_file(dir_ / name, "partial");
  for (const auto& name : untouched) write_file(dir_ / name, "other");
  fs::create_directory(dir_ / (".config.json." + dead + ".5.tmp"));  // a folder, not a file of ours

  ASSERT_TRUE(write_atomic(dir_ / "config.json", "new"));
  // Writing `config.json` clears leftovers of that one target. The dead writer's file for
  // `history.json` stays until the sweep at the end.
  std::set<std::string> expected = untouched;
  expected.insert("config.json");
  expected.insert(".config.json." + dead + ".5.tmp");
  EXPECT_EQ(names_in(dir_.path()), expected);

  // Once old enough, a file whose writer cannot be told counts as left over too.
  clock_.set_wall(std::chrono::system_clock::now() + std::chrono::minutes(6));
  ASSERT_TRUE(write_atomic(dir_ / "config.json", "newer"));
  expected.erase(".config.json." + untold + ".1.tmp");
  EXPECT_EQ(names_in(dir_.path()), expected);

  // At start every target's leftovers go.
  remove_stale_temporaries(dir_.path());
  expected.erase(".history.json." + dead + ".0.tmp");
  EXPECT_EQ(names_in(dir_.path()), expected);
  // The file of the running process outlasts both the later clock and the sweep, so age alone does
  // not condemn it.
  EXPECT_EQ(read_file(dir_ / (".config.json." + live + ".3.tmp")), "other");
}

TEST(WriteAtomicCrash, KilledWriterLeavesOldOrNewContent) {
  TempDir dir;
  const fs::path target = dir / "history.json";
  // The length carries the number and the letter follows from it: version 27 is 65563 bytes of
  // `B`. Version 1 has the same letter but is 65537 bytes long, so the two cannot be confused.
  auto version = [](int n) { return std::string(64 * 1024 + static_cast<size_t>(n), static_cast<char>('A' + n % 26)); };
  ASSERT_TRUE(write_atomic(target, version(0)));
  std::mt19937 rng(12345);
  int written_by_children = 0;
  // The counter hides the system call of the same name inside the loop, hence the `::kill` below.
  for (int kill = 0; kill < 30; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Tells the parent that the child is running. Without it, an early kill could hit a child
      // that has not reached its first write.
      char one = 1;
      (void)!::write(ready[1], &one, 1);
      // Runs through 1 to 50 and starts over, never reaching 0, so version 0 in the target means
      // that no child has finished a write yet.
      for (int n = 1;; n = n % 50 + 1) {
        // Ends the child without running the parent's cleanup code. A plain exit is not a signal,
        // so the `WIFSIGNALED` check below reports it.
        if (!write_atomic(target, version(n))) ::_exit(3);
      }
    }
    ::close(ready[1]);
    char one = 0;
    ASSERT_EQ(::read(ready[0], &one, 1), 1);
    ::close(ready[0]);
    // Kills land at random points of a write; on a loaded machine a write can outlast the window, so
    // the last few kills wait long enough for some child to finish one.
    const auto grace = std::chrono::milliseconds(kill >= 25 && written_by_children == 0 ? 300 : 0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000) + grace);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;

    std::string content = read_file(target);
    // Checked before the subtraction, which would otherwise give a negative version number for a
    // truncated file.
    ASSERT_GE(content.size(), 64u * 1024) << "after kill " << kill;
    int n = static_cast<int>(content.size() - 64 * 1024);
    ASSERT_LE(n, 50);
    ASSERT_EQ(content, version(n)) << "mixed content after kill " << kill;
    // Counts the rounds that find a child's version, even one left by an earlier child. The check
    // after the loop makes sure the test did not just look at the first content 30 times.
    if (n != 0) ++written_by_children;
  }
  EXPECT_GT(written_by_children, 0);
  // Only the target and temporary files of killed writers remain; no swap backup.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "history.json" || (name.starts_with(".history.json.") && name.ends_with(".tmp"))) << name;
  }
  // The next write clears what the killed writers left.
  ASSERT_TRUE(write_atomic(target, version(0)));
  // Works because every child has been waited for, so the process ids in the leftover names belong
  // to nobody.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"history.json"});
}

TEST(BackupCorruptedFile, MovesAsideWithUtcTimestamp) {
  TempDir dir;
  FakeClock clock;
  // 9 March 2024, 07:05:02 UTC, which gives the digits 20240309070502 in the name.
  clock.set_wall(std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} + std::chrono::hours(7) +
                 std::chrono::minutes(5) + std::chrono::seconds(2));
  testing::set_clock(&clock);
  write_file(dir / "history.json", "{broken");
  write_file(dir / "history.corrupt-20240309070502.json", "older backup");  // replaced
  backup_corrupted_file(dir / "history.json");
  testing::set_clock(nullptr);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"history.corrupt-20240309070502.json"});
  EXPECT_EQ(read_file(dir / "history.corrupt-20240309070502.json"), "{broken");
}

TEST(BackupCorruptedFile, NamesUseStemOrData) {
  const auto t = std::chrono::sys_days{std::chrono::year{2025} / 12 / 31} + std::chrono::hours(23);
  // Only the stem is kept and the ending is always `.json`, so `auth.enc` turns into
  // `auth.corrupt-20251231230000.json`. A name that is not UTF-8 becomes `data`.
  EXPECT_EQ(corrupt_backup_path("/d/history.json", t), fs::path("/d/history.corrupt-20251231230000.json"));
  EXPECT_EQ(corrupt_backup_path("/d/auth.enc", t), fs::path("/d/auth.corrupt-20251231230000.json"));
  EXPECT_EQ(corrupt_backup_path("/d/noext", t), fs::path("/d/noext.corrupt-20251231230000.json"));
  EXPECT_EQ(corrupt_backup_path(std::string("/d/\xfe.json"), t), fs::path("/d/data.corrupt-20251231230000.json"));
}

TEST(BackupCorruptedFile, RefusedMoveLogsAndDeletes) {
  TempDir dir;
  write_file(dir / "suggestions.json", "[");
  // Fails only the move to the backup name. The file is then deleted, so the corrupted content is
  // gone and the folder ends up empty.
  testing::set_fault_hook([](Step s, const fs::path&) { return s == Step::BackupRename ? EACCES : 0; });
  log::Capture logs(log::Level::Warn);
  backup_corrupted_file(dir / "suggestions.json");
  testing::set_fault_hook(nullptr);
  EXPECT_TRUE(names_in(dir.path()).empty());
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "zandrel_desktop_lib::storage::io");
  const std::string from = (dir / "suggestions.json").string();
  // The test sets no clock, so the timestamp is not known in advance. The message is checked on
  // both sides of it.
  EXPECT_TRUE(lines[0].message.starts_with("Failed to backup corrupted file " + from + " -> " + dir.path().string() +
                                           "/suggestions.corrupt-"))
      << lines[0].message;
  EXPECT_TRUE(lines[0].message.ends_with(".json: Permission denied (os error 13). Removing file instead."))
      << lines[0].message;
}

TEST(ReadAndExists, OnlyNotFoundCountsAsMissing) {
  TempDir dir;
  write_file(dir / "f.json", "abc");
  // The `io::` matters: the bare name is the test helper brought in at the top, not the function
  // being tested.
  EXPECT_EQ(*io::read_file(dir / "f.json"), "abc");
  auto missing = io::read_file(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_EQ(*io::path_exists(dir / "f.json"), true);
  // A missing folder on the way also means that the file does not exist. A path that leads through
  // a regular file is an error instead, so a caller does not take it for a first start.
  EXPECT_EQ(*io::path_exists(dir / "none/x.json"), false);
  auto through_file = io::path_exists(dir / "f.json/x.json");  // a file where a folder belongs
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace zandrel::storage::io
