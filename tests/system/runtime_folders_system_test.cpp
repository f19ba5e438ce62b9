// The real application's start against what others (or an accident) leave in the folders it shares
// (app_harness.hpp): a FIFO where the lent key's record belongs is left alone and holds nothing up, and
// a runtime folder that is not the user's own and private gets none of the application's files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "support/test_support.hpp"

namespace zandrel::system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The entries of `dir` whose names begin with "zandrel".
std::vector<std::string> our_entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().starts_with("zandrel")) out.push_back(entry.path().filename().string());
  return out;
}

// A FIFO at the lent key's record (mkfifo needs no access the user lacks): the key injector is made at
// start and reads that record, and a start that opened it waiting for a writer never showed a window.
TEST(RuntimeFoldersSystem, AFifoAtTheLentKeysRecordIsLeftAloneAndTheApplicationStarts) {
  AppHarness app;
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.stop_app().has_value());
  const std::string display = std::getenv("DISPLAY");
  const fs::path record =
      fs::path(std::getenv("XDG_RUNTIME_DIR")) / ("zandrel-lent-key-" + std::to_string(::getuid()) + "-_" + display.substr(1));
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);

  ASSERT_TRUE(app.restart_app()) << app.failure() << "\n" << app.log();
  EXPECT_EQ(count(app.log(), "is not a file of this user's own: left alone"), 1u) << app.log();
  EXPECT_TRUE(fs::is_fifo(record)) << "what is not ours is left where it is";
}

// XDG_RUNTIME_DIR naming another user's folder open to all: the single-instance folder, the tray's
// image folder and any lent key's record go to the user's private folder in /tmp instead, and the log
// says once why the runtime folder is not used. (Giving a folder away needs the superuser.)
TEST(RuntimeFoldersSystem, ARuntimeFolderOfAnotherUserGetsNoneOfTheApplicationsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can make a folder of another user";
  AppHarness app;
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.stop_app().has_value());

  const fs::path foreign = app.scratch() / "foreign-run";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const fs::path own_tmp = fs::path("/tmp") / ("zandrel-" + std::to_string(::getuid()));
  const bool own_tmp_was_there = fs::exists(own_tmp);
  {
    // The sound server stays where the harness put it; only the application's own folders move.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    testing::ScopedEnv pulse("PULSE_SERVER", "unix:" + runtime + "/pulse/native");
    testing::ScopedEnv moved("XDG_RUNTIME_DIR", foreign.string());
    testing::ScopedEnv no_tmpdir("TMPDIR", std::nullopt);
    ASSERT_TRUE(app.restart_app()) << app.failure() << "\n" << app.log();
  }
  const std::string log = app.log();
  EXPECT_EQ(count(log, "The runtime folder " + foreign.string() + " (XDG_RUNTIME_DIR) is not used"), 1u) << log;
  std::string made;
  for (const auto& name : our_entries(foreign)) made += " " + name;
  EXPECT_EQ(made, "") << "made in another user's folder";
  EXPECT_TRUE(fs::exists(own_tmp / "instance.sock")) << log;
  struct stat st {};
  ASSERT_EQ(::lstat(own_tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  ASSERT_TRUE(app.stop_app().has_value());
  if (!own_tmp_was_there) {
    std::error_code ec;
    fs::remove_all(own_tmp, ec);
  }
}

}  // namespace
}  // namespace zandrel::system_test
