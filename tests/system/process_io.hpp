#pragma once
// Small helpers the system tests share for talking to the tools they drive: the output of a shell
// command, the text of a file a child writes, and polling a condition until a deadline.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The parent of process `pid`, or 0.
inline pid_t parent_of(pid_t pid) {
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The web processes started by `root` (directly, or inside WebKit's sandbox).
inline std::vector<pid_t> web_processes_of(pid_t root) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!read_all("/proc/" + name + "/comm").starts_with("WebKitWebProces")) continue;
    const pid_t pid = std::stoi(name);
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The web processes of `app` in the order WebKit made them (the number its command line starts with):
// the pill's view is made before the dashboard's.
inline std::vector<pid_t> web_processes_in_order(pid_t app) {
  std::vector<std::pair<long, pid_t>> found;
  for (pid_t pid : web_processes_of(app)) {
    const std::string line = read_all("/proc/" + std::to_string(pid) + "/cmdline");
    const auto arg = line.find('\0');
    found.emplace_back(arg == std::string::npos ? 0 : std::atol(line.c_str() + arg + 1), pid);
  }
  std::sort(found.begin(), found.end());
  std::vector<pid_t> out;
  for (const auto& [order, pid] : found) out.push_back(pid);
  return out;
}

}  // namespace zandrel::system_test
