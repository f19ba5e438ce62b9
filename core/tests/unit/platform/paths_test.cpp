/*
 * Tests how the platform folders are derived from environment variables and how the private ones
 * are checked on disk. Each test sets the variables it depends on through scoped guards, then
 * calls the lookup functions and compares paths, permission bits or log lines. Folder checks work
 * in temporary directories with real mkdir, chmod and chown calls, so results depend on the
 * account: some cases run only for the superuser. Guards and directories are undone in reverse
 * order of declaration, so their order matters.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"

#include "support/test_support.hpp"

namespace zandrel::platform::paths {
namespace {
namespace fs = std::filesystem;
using zandrel::testing::ScopedEnv;
using zandrel::testing::TempDir;

using Env = std::optional<std::string>;

// One row of environment values and the folders expected from them. An Env without a value stands
// for an unset variable, which is a different case from one set to an empty string.
struct Case {
  const char* name;
  Env home, xdg_config, xdg_data, localappdata, xdg_runtime, tmpdir;
  const char* roaming;
  const char* local;
  const char* temp;
};

TEST(Paths, FoldersFollowTheEnvironment) {
  TempDir runtime;  // a runtime folder as the XDG rules have it: the user's own, 0700
  const Case cases[] = {
      {"home only", "/h", {}, {}, {}, {}, {}, "/h/.config", "/h/.local/share", "/tmp"},
      {"xdg folders", "/h", "/cfg", "/data", {}, runtime.path().string(), "/var/tmp", "/cfg", "/data",
       runtime.path().c_str()},
      {"localappdata wins over xdg data", "/h", {}, "/data", "/lad", {}, "/var/tmp", "/h/.config", "/lad",
       "/var/tmp"},
      {"empty and relative values are ignored", "/h", "", "rel/data", "", "", "tmp", "/h/.config",
       "/h/.local/share", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All six variables are set or cleared for every row, so neither the machine's own environment
    // nor the previous row can decide a result.
    ScopedEnv e1("HOME", c.home), e2("XDG_CONFIG_HOME", c.xdg_config), e3("XDG_DATA_HOME", c.xdg_data),
        e4("LOCALAPPDATA", c.localappdata), e5("XDG_RUNTIME_DIR", c.xdg_runtime), e6("TMPDIR", c.tmpdir);
    EXPECT_EQ(*roaming_data_dir(), fs::path(c.roaming));
    EXPECT_EQ(*local_data_dir(), fs::path(c.local));
    EXPECT_EQ(*temp_dir(), fs::path(c.temp));
    // The remaining folders hang off the two base folders: with LOCALAPPDATA at /lad,
    // app_local_dir is /lad/zandrel even though XDG_DATA_HOME says /data.
    EXPECT_EQ(*app_config_dir(), fs::path(c.roaming) / "zandrel");
    EXPECT_EQ(*app_local_dir(), fs::path(c.local) / "zandrel");
    EXPECT_EQ(*identifier_data_dir(), fs::path(c.roaming) / "com.orvakin.zandrel");
    EXPECT_EQ(*identifier_local_dir(), fs::path(c.local) / "com.orvakin.zandrel");
  }
}

TEST(Paths, RuntimeAndCacheFolders) {
  {
    TempDir runtime;
    ScopedEnv e1("XDG_RUNTIME_DIR", runtime.path().string()), e2("XDG_CACHE_HOME", "/c"), e3("HOME", "/h");
    EXPECT_EQ(runtime_dir(), runtime.path());
    EXPECT_EQ(*cache_dir(), fs::path("/c"));
  }
  // A relative runtime folder counts as none and has no substitute here, while an empty cache
  // setting falls back to .cache under HOME.
  ScopedEnv e1("XDG_RUNTIME_DIR", "run"), e2("XDG_CACHE_HOME", ""), e3("HOME", "/h");
  EXPECT_EQ(runtime_dir(), std::nullopt);
  EXPECT_EQ(*cache_dir(), fs::path("/h/.cache"));
}

// A runtime folder others can reach (put files in, swap them) is not used for the session's files: the
// temporary folder stands in, and the log says so once for each such folder.
TEST(Paths, ARuntimeFolderThatIsNotTheUsersOwnAndPrivateIsNotUsed) {
  TempDir tmp;
  const fs::path open_to_all = tmp / "open";
  const fs::path own_file = tmp / "file";
  const fs::path foreign = tmp / "foreign";
  ASSERT_EQ(::mkdir(open_to_all.c_str(), 0700), 0);
  // The mode given to mkdir is reduced by the umask, so chmod is needed to get exactly 0777.
  ASSERT_EQ(::chmod(open_to_all.c_str(), 0777), 0);
  zandrel::testing::write_file(own_file, "");
  struct Refused {
    const char* name;
    fs::path dir;
  };
  std::vector<Refused> refused = {
      {"the user's own folder, open to all", open_to_all},
      {"the shared /tmp", "/tmp"},
      {"a file", own_file},
      {"a folder that is not there", tmp / "missing"},
  };
  // Only the superuser can give a folder away.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    refused.push_back({"another user's folder, open to all", foreign});
  }
  // The fallback has to land in this test's own directory, since the real /tmp is itself one of
  // the refused rows.
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    ScopedEnv runtime("XDG_RUNTIME_DIR", r.dir.string());
    log::Capture log(log::Level::Warn);
    EXPECT_EQ(runtime_dir(), std::nullopt);
    EXPECT_EQ(*temp_dir(), tmp.path());
    // The fallback is a subfolder named after the user id, such as zandrel-1000 for user 1000,
    // because the temporary folder may be shared.
    EXPECT_EQ(*private_temp_dir(), tmp / ("zandrel-" + std::to_string(::getuid())));
    std::size_t said = 0;
    for (const auto& line : log.lines())
      if (line.message.find(r.dir.string() + " (XDG_RUNTIME_DIR) is not used") != std::string::npos) ++said;
    // Three lookups above met the same refused folder, yet one warning is expected. Each row uses
    // a different path, so an earlier row's warning does not silence this one.
    EXPECT_EQ(said, 1u);
  }
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::is_empty(foreign)) << "nothing was made in another user's folder";
  }
}

TEST(Paths, PrivateTempFolderIsTheUsersOwnAndClosed) {
  TempDir tmp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt), tmpdir("TMPDIR", tmp.path().string());
  const fs::path dir = tmp / ("zandrel-" + std::to_string(::getuid()));
  // Reads the mode with lstat, so a link would be reported itself and not its target. A missing
  // entry gives 0, which cannot be mistaken for 0700, and the mask 07777 also catches stray
  // setuid, setgid or sticky bits.
  const auto mode = [&] {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  ASSERT_EQ(private_temp_dir(), dir);
  EXPECT_EQ(mode(), 0700u);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(private_temp_dir(), dir);
  EXPECT_EQ(mode(), 0700u) << "a folder of ours by name is narrowed";

  // Where another user could have made it first, or a link or a file stands: not used, nothing made.
  fs::remove(dir);
  const fs::path elsewhere = tmp / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // The link's target is a 0700 folder of the same user, so the link itself is the only reason
  // left to refuse it.
  fs::create_directory_symlink(elsewhere, dir);
  EXPECT_FALSE(private_temp_dir());
  // Removes the link and not its target; elsewhere is still needed as the runtime folder at the
  // end of this test.
  fs::remove(dir);
  zandrel::testing::write_file(dir, "");
  EXPECT_FALSE(private_temp_dir());
  fs::remove(dir);
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(private_temp_dir());
    EXPECT_EQ(mode(), 0777u) << "another user's folder is left as it is";
  }

  // A runtime folder to trust is the private folder itself.
  ScopedEnv own_runtime("XDG_RUNTIME_DIR", elsewhere.string());
  EXPECT_EQ(private_temp_dir(), elsewhere);
}

TEST(Paths, WithoutHomeTheUserDatabaseAnswers) {
  // Both are cleared because XDG_CONFIG_HOME alone would answer roaming_data_dir without ever
  // asking for the home folder.
  ScopedEnv e1("HOME", std::nullopt), e2("XDG_CONFIG_HOME", std::nullopt);
  auto home = home_dir();
  if (!home) {  // an account without a user-database entry (some containers)
    EXPECT_TRUE(home.error().is(ErrorKind::Unavailable));
    EXPECT_FALSE(roaming_data_dir());
    return;
  }
  EXPECT_TRUE(home->is_absolute());
  EXPECT_EQ(*roaming_data_dir(), *home / ".config");
}

TEST(Paths, EnsurePrivateDirCreatesAndTightens) {
  TempDir tmp;
  const fs::path dir = tmp / "a/b/private";
  // Neither a nor b exists yet, so the call has to make the parents as well as the last folder.
  ASSERT_TRUE(ensure_private_dir(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_TRUE(ensure_private_dir(dir));
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  zandrel::testing::write_file(tmp / "file", "x");
  // A regular file at that path is an error; it is not replaced by a folder.
  auto r = ensure_private_dir(tmp / "file");
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace zandrel::platform::paths
