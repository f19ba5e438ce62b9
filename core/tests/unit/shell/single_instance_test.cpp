#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(SingleInstanceFolder, RuntimeFolderOrPrivateTmp) {
  {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(single_instance_dir(), "/run/user/1000/zandrel");
  }
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("relative/run")}) {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(single_instance_dir(), "/tmp/zandrel-" + std::to_string(::getuid()));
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

  auto open_dir = tmp.path() / "open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  EXPECT_FALSE(ensure_private_folder(open_dir, me));
  ASSERT_EQ(::lstat(open_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "an existing folder is never changed";

  auto link = tmp.path() / "link";
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ensure_private_folder(link, me));

  auto file = tmp.path() / "file";
  testing::write_file(file, "");
  EXPECT_FALSE(ensure_private_folder(file, me));

  EXPECT_FALSE(ensure_private_folder(fresh, me + 1));  // someone else's
  EXPECT_FALSE(ensure_private_folder(tmp.path() / "no" / "parent", me));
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

}  // namespace
}  // namespace zandrel::shell
