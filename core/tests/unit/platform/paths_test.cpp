#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace zandrel::platform::paths {
namespace {
namespace fs = std::filesystem;
using zandrel::testing::ScopedEnv;
using zandrel::testing::TempDir;

using Env = std::optional<std::string>;

struct Case {
  const char* name;
  Env home, xdg_config, xdg_data, localappdata, xdg_runtime, tmpdir;
  const char* roaming;
  const char* local;
  const char* temp;
};

TEST(Paths, FoldersFollowTheEnvironment) {
  const Case cases[] = {
      {"home only", "/h", {}, {}, {}, {}, {}, "/h/.config", "/h/.local/share", "/tmp"},
      {"xdg folders", "/h", "/cfg", "/data", {}, "/run/user/1", "/var/tmp", "/cfg", "/data", "/run/user/1"},
      {"localappdata wins over xdg data", "/h", {}, "/data", "/lad", {}, "/var/tmp", "/h/.config", "/lad",
       "/var/tmp"},
      {"empty and relative values are ignored", "/h", "", "rel/data", "", "", "tmp", "/h/.config",
       "/h/.local/share", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv e1("HOME", c.home), e2("XDG_CONFIG_HOME", c.xdg_config), e3("XDG_DATA_HOME", c.xdg_data),
        e4("LOCALAPPDATA", c.localappdata), e5("XDG_RUNTIME_DIR", c.xdg_runtime), e6("TMPDIR", c.tmpdir);
    EXPECT_EQ(*roaming_data_dir(), fs::path(c.roaming));
    EXPECT_EQ(*local_data_dir(), fs::path(c.local));
    EXPECT_EQ(*temp_dir(), fs::path(c.temp));
    EXPECT_EQ(*app_config_dir(), fs::path(c.roaming) / "zandrel");
    EXPECT_EQ(*app_local_dir(), fs::path(c.local) / "zandrel");
    EXPECT_EQ(*identifier_data_dir(), fs::path(c.roaming) / "com.orvakin.zandrel");
    EXPECT_EQ(*identifier_local_dir(), fs::path(c.local) / "com.orvakin.zandrel");
  }
}

TEST(Paths, RuntimeAndCacheFolders) {
  {
    ScopedEnv e1("XDG_RUNTIME_DIR", "/run/user/1"), e2("XDG_CACHE_HOME", "/c"), e3("HOME", "/h");
    EXPECT_EQ(runtime_dir(), fs::path("/run/user/1"));
    EXPECT_EQ(*cache_dir(), fs::path("/c"));
  }
  ScopedEnv e1("XDG_RUNTIME_DIR", "run"), e2("XDG_CACHE_HOME", ""), e3("HOME", "/h");
  EXPECT_EQ(runtime_dir(), std::nullopt);
  EXPECT_EQ(*cache_dir(), fs::path("/h/.cache"));
}

TEST(Paths, WithoutHomeTheUserDatabaseAnswers) {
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
  ASSERT_TRUE(ensure_private_dir(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_TRUE(ensure_private_dir(dir));
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  zandrel::testing::write_file(tmp / "file", "x");
  auto r = ensure_private_dir(tmp / "file");
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace zandrel::platform::paths
