#pragma once
// Small helpers the system tests share for talking to the tools they drive: the output of a shell
// command, the text of a file a child writes, and polling a condition until a deadline.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zandrel::system_test {

// The standard output of `command` run by the shell (its standard error dropped); empty when it cannot
// be started.
inline std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  pclose(pipe);
  return out;
}

// The whole text of the file at `path`; empty when it cannot be read.
inline std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `ready` every 50 ms until it holds or `limit` has passed; its last answer.
template <class F, class Rep, class Period>
bool wait_for(F ready, std::chrono::duration<Rep, Period> limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

}  // namespace zandrel::system_test
