// Second starts of the real application that cannot hand their command line over: each reports why and
// ends with a non-zero status, and no second instance runs beside the first (app_harness.hpp). Three
// ordinary ways there: a command line longer than a hand-off carries, a running instance stopped for
// longer than a start waits, and a running instance kept busy by connections that send nothing (those
// no longer hold a real start up: it is handed over).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_harness.hpp"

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

}  // namespace
}  // namespace zandrel::system_test
