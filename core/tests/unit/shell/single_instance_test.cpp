#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

using namespace std::string_literals;

TEST(SingleInstanceHandoff, RoundTrip) {
  const Handoff cases[] = {
      {{"/usr/bin/zandrel"}, "/home/u"},
      {{"/usr/bin/zandrel", "--autostart", "zandrel://auth/callback?code=a&state=b"}, "/"},
      {{"zandrel", "", "two words", "\xc3\xa9\n\t"}, ""},
  };
  for (const auto& h : cases) {
    auto bytes = encode_handoff(h);
    ASSERT_TRUE(bytes) << bytes.error().text();
    auto back = decode_handoff(*bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, h);
  }
}

TEST(SingleInstanceHandoff, RefusesWhatCannotBeCarried) {
  EXPECT_FALSE(encode_handoff({{"zandrel", "a\0b"s}, "/"}));
  EXPECT_FALSE(encode_handoff({{"zandrel"}, "/a\0b"s}));
  EXPECT_FALSE(encode_handoff({std::vector<std::string>(kMaxHandoffArguments + 1, "x"), "/"}));
  EXPECT_FALSE(encode_handoff({{"zandrel", std::string(kMaxHandoffBytes, 'x')}, "/"}));

  const std::string magic = "zandrel-handoff/1\n";
  const std::string bad[] = {
      "",
      "zandrel-handoff/2\n/\0zandrel\0"s,
      magic,                                   // nothing after the header
      magic + "/\0"s,                          // a folder but no command line
      magic + "/\0zandrel"s,                   // last field not terminated
      magic + std::string(kMaxHandoffBytes, '\0'),
  };
  for (const auto& b : bad) EXPECT_FALSE(decode_handoff(b)) << b.size();
}

TEST(SingleInstancePeers, OnlyTheSameUser) {
  const uid_t own = 1000;
  EXPECT_TRUE(is_same_user_peer({.pid = 42, .uid = 1000, .gid = 1000}, own));
  EXPECT_TRUE(is_same_user_peer({.pid = 42, .uid = 1000, .gid = 0}, own));
  EXPECT_FALSE(is_same_user_peer({.pid = 42, .uid = 0, .gid = 1000}, own));
  EXPECT_FALSE(is_same_user_peer({.pid = 42, .uid = 1001, .gid = 1000}, own));
}

TEST(SingleInstanceFolder, RuntimeFolderOrPrivateTmpWithTheCacheAsFallback) {
  using Env = std::optional<std::string>;
  const std::string tmp = "/tmp/zandrel-" + std::to_string(::getuid());
  testing::TempDir run;  // the user's own, 0700, as a session's runtime folder is
  const std::string own = run.path().string();
  const std::string open_run = own + "/open";
  ASSERT_EQ(::mkdir(open_run.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_run.c_str(), 0777), 0);
  struct Case {
    Env runtime, cache;
    std::string preferred, fallback;
  };
  const Case cases[] = {
      {own, "/home/u/.c", own + "/zandrel", "/home/u/.c/zandrel/instance"},
      {own, Env(), own + "/zandrel", "/home/u/.cache/zandrel/instance"},
      {Env(), "relative", tmp, "/home/u/.cache/zandrel/instance"},
      {"", Env(), tmp, "/home/u/.cache/zandrel/instance"},
      {"relative/run", "", tmp, "/home/u/.cache/zandrel/instance"},
      {"/run/user/no-such-folder", Env(), tmp, "/home/u/.cache/zandrel/instance"},
      {open_run, Env(), tmp, "/home/u/.cache/zandrel/instance"},  // others could swap what is in it
  };
  testing::ScopedEnv home("HOME", "/home/u");
  for (const auto& c : cases) {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    testing::ScopedEnv cache("XDG_CACHE_HOME", c.cache);
    const auto folders = single_instance_folders();
    EXPECT_EQ(folders.preferred, c.preferred);
    EXPECT_EQ(folders.fallback, c.fallback);
  }
}

TEST(SingleInstanceFolder, OwnerAndModeChecked) {
  testing::TempDir tmp;
  const uid_t me = ::geteuid();

  auto fresh = tmp.path() / "fresh";
  ASSERT_TRUE(ensure_private_folder(fresh, me));
  struct stat st {};
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_private_folder(fresh, me));  // an existing private folder is fine

  // A folder of ours that others may enter is refused, or narrowed when asked (as the settings folder is).
  auto open_dir = tmp.path() / "open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  EXPECT_FALSE(ensure_private_folder(open_dir, me));
  ASSERT_EQ(::lstat(open_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "refused, it is left as it is";
  EXPECT_TRUE(ensure_private_folder(open_dir, me, WiderAccess::Narrow));
  ASSERT_EQ(::lstat(open_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Never through a link, nor in place of a file or of someone else's folder, whatever is asked.
  auto link = tmp.path() / "link";
  ASSERT_EQ(::symlink(open_dir.c_str(), link.c_str()), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  auto file = tmp.path() / "file";
  testing::write_file(file, "");
  for (auto wider : {WiderAccess::Refuse, WiderAccess::Narrow}) {
    EXPECT_FALSE(ensure_private_folder(link, me, wider));
    ASSERT_EQ(::lstat(open_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the folder behind a link is never touched";
    EXPECT_FALSE(ensure_private_folder(file, me, wider));
    EXPECT_FALSE(ensure_private_folder(fresh, me + 1, wider));  // someone else's
    EXPECT_FALSE(ensure_private_folder(tmp.path() / "no" / "parent", me, wider));
  }
}

TEST(SingleInstance, PrimaryOwnsItsSocketFile) {
  // Two processes are the integration test's; here: the socket sits in the private folder and the
  // primary removes it when it goes.
  testing::TempDir tmp;
  SingleInstanceOptions options;
  options.dir = tmp.path() / "instance";
  auto claim = claim_single_instance({{"zandrel"}, "/"}, options);
  ASSERT_TRUE(claim) << claim.error().text();
  ASSERT_EQ(claim->role, InstanceRole::Primary);
  auto socket = claim->primary->socket_path();
  EXPECT_EQ(socket, options.dir / "instance.sock");
  EXPECT_TRUE(std::filesystem::exists(socket));
  claim->primary.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// Whatever stands at the lock's place that is not a regular file (a FIFO, whose open would wait for a
// writer) is left alone, in the folder chosen and in the other one looked at: the claim answers at once.
TEST(SingleInstance, AFifoInPlaceOfALockHoldsNothingUp) {
  testing::TempDir tmp;
  SingleInstanceOptions options;
  options.dir = tmp.path() / "preferred";
  options.fallback_dir = tmp.path() / "fallback";
  ASSERT_EQ(::mkdir(options.dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(options.fallback_dir.c_str(), 0700), 0);

  ASSERT_EQ(::mkfifo((options.fallback_dir / "instance.lock").c_str(), 0600), 0);
  auto claim = claim_single_instance({{"zandrel"}, "/"}, options);
  ASSERT_TRUE(claim) << claim.error().text();
  EXPECT_EQ(claim->role, InstanceRole::Primary);
  claim->primary.reset();

  ASSERT_EQ(::unlink((options.dir / "instance.lock").c_str()), 0);
  ASSERT_EQ(::mkfifo((options.dir / "instance.lock").c_str(), 0600), 0);
  claim = claim_single_instance({{"zandrel"}, "/"}, options);
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().text().find("instance.lock is not a file of this user's own"), std::string::npos)
      << claim.error().text();
}

}  // namespace
}  // namespace zandrel::shell
