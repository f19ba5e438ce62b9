// Second starts of the real application that cannot hand their command line over: each reports why and
// ends with a non-zero status, and no second instance runs beside the first (app_harness.hpp). Three
// ordinary ways there: a command line longer than a hand-off carries, a running instance stopped for
// longer than a start waits, and a running instance kept busy by connections that send nothing (those
// no longer hold a real start up: it is handed over).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "shell/single_instance.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The running instance's hand-off socket, where the application puts it for this environment.
std::filesystem::path instance_socket() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path dir = runtime != nullptr && *runtime == '/'
                                        ? std::filesystem::path(runtime) / "zandrel"
                                        : std::filesystem::path("/tmp") / ("zandrel-" + std::to_string(::getuid()));
  return dir / "instance.sock";
}

TEST(InstanceSystem, SecondStartsThatCannotHandOverEndInsteadOfRunning) {
  AppHarness app;
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  const auto second_log = [&] { return slurp(app.scratch() / "second.log").value_or(""); };

  // More arguments than a hand-off carries.
  std::vector<std::string> many(5000, "x");
  auto code = app.run_second_instance(many, 60s);
  ASSERT_TRUE(code.has_value()) << second_log();
  EXPECT_NE(*code, 0) << second_log();
  EXPECT_NE(second_log().find("Too many arguments to hand over"), std::string::npos) << second_log();
  EXPECT_NE(second_log().find("not starting a second instance"), std::string::npos) << second_log();

  // The running instance stopped for longer than a start waits for its answer.
  ASSERT_EQ(::kill(app.app_pid(), SIGSTOP), 0);
  code = app.run_second_instance({"zandrel://focus"}, 60s);
  ::kill(app.app_pid(), SIGCONT);
  ASSERT_TRUE(code.has_value()) << second_log();
  EXPECT_NE(*code, 0) << second_log();
  EXPECT_NE(second_log().find("not starting a second instance"), std::string::npos) << second_log();
  EXPECT_EQ(second_log().find("Zandrel desktop app initialized successfully"), std::string::npos) << second_log();

  // Local connections that send nothing: a real start is still handed over, at once.
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, instance_socket().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << instance_socket();
    silent.push_back(fd);
  }
  code = app.run_second_instance({"--autostart"}, 60s);
  for (int fd : silent) ::close(fd);
  ASSERT_TRUE(code.has_value()) << second_log();
  EXPECT_EQ(*code, 0) << second_log() << "\nThe running instance's log:\n" << app.log();
  EXPECT_NE(second_log().find("handed this start over"), std::string::npos) << second_log();

  // One instance ran all along.
  EXPECT_EQ(count(app.log(), "Zandrel desktop app initialized successfully"), 1U);
  EXPECT_EQ(::kill(app.app_pid(), 0), 0) << "the first instance is gone";
}

// The runtime folder's `zandrel` as something else has left it. Opened up to others, it is narrowed
// and the application starts; with a file in its place (a folder that cannot be trusted) the claim
// moves to the cache folder, where a second start still finds the instance; with no private folder
// to be had anywhere, the start says so in the launch-failure box and ends, never silently.
TEST(InstanceSystem, AFolderThatIsNotPrivateIsNarrowedOrAvoidedAndNeverEndsTheStartSilently) {
  namespace fs = std::filesystem;
  AppHarness app;
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  const auto folders = shell::single_instance_folders();
  ASSERT_EQ(folders.preferred.parent_path(), fs::path(std::getenv("XDG_RUNTIME_DIR")));
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };

  EXPECT_TRUE(app.stop_app().has_value());
  ASSERT_EQ(::chmod(folders.preferred.c_str(), 0755), 0);
  ASSERT_TRUE(app.restart_app(false)) << app.failure() << "\n" << app.log();
  EXPECT_EQ(mode(folders.preferred), 0700U);

  EXPECT_TRUE(app.stop_app().has_value());
  fs::remove_all(folders.preferred);
  { std::ofstream(folders.preferred) << "not a folder"; }
  ASSERT_TRUE(app.restart_app(false)) << app.failure() << "\n" << app.log();
  EXPECT_TRUE(fs::exists(folders.fallback / "instance.sock")) << app.log();
  const auto second_log = [&] { return slurp(app.scratch() / "second.log").value_or(""); };
  auto code = app.run_second_instance({"--autostart"}, 60s);
  ASSERT_TRUE(code.has_value()) << second_log();
  EXPECT_EQ(*code, 0) << second_log();
  EXPECT_NE(second_log().find("handed this start over"), std::string::npos) << second_log();

  // Neither folder can be had: a link stands in the fallback's place too.
  EXPECT_TRUE(app.stop_app().has_value());
  fs::remove_all(folders.fallback);
  fs::create_directory_symlink(folders.preferred.parent_path(), folders.fallback);
  const auto log = app.scratch() / "refused.log";
  const pid_t refused = spawn_child({ZN_APP_BINARY}, -1, log.string(), true);
  std::string box;
  EXPECT_TRUE(wait_until(
      [&] {
        box = capture("xdotool search --onlyvisible --name '^Zandrel .* start$'");
        return !box.empty();
      },
      60s, 100ms))
      << slurp(log).value_or("");
  if (!box.empty()) {
    box = box.substr(0, box.find('\n'));
    capture("xdotool windowactivate --sync " + box + " key --clearmodifiers Return");
  }
  const auto refused_code = wait_exit(refused, 30s);
  if (!refused_code) ::kill(refused, SIGKILL);
  EXPECT_EQ(refused_code, std::optional<int>(1));
  const std::string refused_log = slurp(log).value_or("");
  EXPECT_NE(refused_log.find("Cannot start: No private folder for the single-instance lock"), std::string::npos)
      << refused_log;
  EXPECT_EQ(refused_log.find("Zandrel desktop app initialized successfully"), std::string::npos) << refused_log;
}

}  // namespace
}  // namespace zandrel::system_test
