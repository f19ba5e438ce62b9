#include "platform/paths.hpp"
#include "shell/relaunch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

const std::string kPeer = ZN_INSTANCE_PEER;

std::map<std::string, std::string> read_record(const std::filesystem::path& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(testing::read_file(file));
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

TEST(RelaunchProcess, StartsTheProgramDetachedWithItsArgumentsAndEnvironment) {
  testing::TempDir tmp;
  auto file = tmp.path() / "record";
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // inherited without close-on-exec: the relauncher must close it anyway

  RelaunchRequest request;
  request.program = kPeer;
  request.argv = {"/usr/bin/zandrel", "record", file.string(), "two words", "zandrel://focus"};
  request.environment = {{kRelaunchMarkerVariable, "4242"},
                         {"ZANDREL_WEBVIEW_RECOVERY", "1"},
                         {"ZN_PROBE_FD", std::to_string(leak[1])}};
  request.delay = std::chrono::milliseconds(50);
  {
    testing::ScopedEnv existing(kRelaunchMarkerVariable, "1");  // replaced, not doubled
    ASSERT_TRUE(start_relauncher(request));
  }
  ::close(leak[0]);
  ::close(leak[1]);
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(file); }));
  auto rec = read_record(file);
  EXPECT_EQ(rec["argv0"], "/usr/bin/zandrel");
  EXPECT_EQ(rec["args"], "two words|zandrel://focus");
  EXPECT_EQ(rec["marker"], "4242");
  EXPECT_EQ(rec["recovery"], "1");
  EXPECT_EQ(rec["probe"], "closed");
  EXPECT_NE(rec["ppid"], std::to_string(::getpid())) << "the relauncher is not our child";
  EXPECT_NE(rec["sid"], std::to_string(::getsid(0))) << "the relauncher left our session";
}

TEST(RelaunchProcess, CurrentExecutableIsThisTest) {
  auto exe = platform::paths::current_executable();
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace zandrel::shell
