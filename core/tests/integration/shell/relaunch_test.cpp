#include "platform/paths.hpp"
#include "shell/relaunch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "child_process.hpp"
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

// A package upgrade renames the new program over the running one. A relaunch then (the relaunch
// command's, one second later, and the web view's recovery, at once) starts the installed program, the
// new one, never the old one again through the running process's own link to its file.
TEST(RelaunchProcess, AfterAnUpgradeStartsTheInstalledProgram) {
  namespace fs = std::filesystem;
  for (const std::string mode : {"relaunch", "recover"}) {
    SCOPED_TRACE(mode);
    testing::TempDir tmp;
    const fs::path installed = tmp.path() / "bin" / "zandrel";
    const fs::path started = tmp.path() / "started";
    fs::create_directories(installed.parent_path());
    fs::copy_file(kPeer, installed);
    testing::ScopedEnv record("ZN_PEER_STARTED", started.string());  // inherited down to the new program
    testing::ChildProcess running({installed.string(), "relauncher"});

    const fs::path upgrade = installed.string() + ".new";
    testing::write_file(upgrade, "#!/bin/sh\nprintf 'new %s' \"$*\" > \"$ZN_PEER_STARTED.tmp\" && "
                                 "mv \"$ZN_PEER_STARTED.tmp\" \"$ZN_PEER_STARTED\"\n");
    fs::permissions(upgrade, fs::perms::owner_all);
    fs::rename(upgrade, installed);

    ASSERT_TRUE(running.write_line(mode));
    ASSERT_EQ(running.read_line(), "exit 0");
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(30)));
    EXPECT_EQ(testing::read_file(started), mode == "recover" ? "new recovered" : "new ");
  }
}

TEST(RelaunchProcess, CurrentExecutableIsThisTest) {
  auto exe = platform::paths::current_executable();
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace zandrel::shell
