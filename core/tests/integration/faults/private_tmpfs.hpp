#pragma once
// Runs a test's body on a small tmpfs of its own, without root: the test re-runs itself (this one test,
// through --gtest_filter) under `unshare -Urm`, a private user and mount namespace in which it may mount
// a tmpfs over a temporary folder. Nobody else sees the mount; it goes away with the child.
//
//   TEST(DiskFull, X) {
//     auto tmpfs = testing::private_tmpfs("256k");
//     if (tmpfs.unavailable) GTEST_SKIP() << "no user namespaces";
//     if (!tmpfs.root) return;  // the parent: the child's result is already checked
//     ... fill *tmpfs.root, write, free it again ...
//   }

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

extern char** environ;

namespace zandrel::testing {

inline constexpr const char* kPrivateTmpfsVariable = "ZN_TEST_PRIVATE_TMPFS";

// Runs argv with `extra` added to the environment; the exit status, or -1.
inline int run_with_env(const std::vector<std::string>& argv, const std::string& extra) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  if (!extra.empty()) env.push_back(const_cast<char*>(extra.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct PrivateTmpfs {
  std::optional<std::filesystem::path> root;  // set in the child only
  bool unavailable = false;                   // this system has no private user and mount namespaces
};

// In the child: the mounted tmpfs (`size` as mount(8) takes it). In the parent: no root, after running
// the child and checking that it passed.
inline PrivateTmpfs private_tmpfs(const std::string& size) {
  if (const char* inside = std::getenv(kPrivateTmpfsVariable)) {
    const std::string options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", inside, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      ADD_FAILURE() << "mounting a tmpfs on " << inside << ": " << std::strerror(errno);
      return {};
    }
    return {std::filesystem::path(inside), false};
  }
  if (run_with_env({"unshare", "-Urm", "true"}, "") != 0) return {std::nullopt, true};
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  TempDir mount_point;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int status =
      run_with_env({"unshare", "-Urm", self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                   std::string(kPrivateTmpfsVariable) + "=" + mount_point.path().string());
  EXPECT_EQ(status, 0) << "the test body failed on its private tmpfs (its output is above)";
  return {};
}

}  // namespace zandrel::testing
