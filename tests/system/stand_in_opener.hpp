#pragma once
// A stand-in `xdg-open` for the application's tests: put first on the PATH given to the application
// alone, it records every address the application asks it to open, one a line. Test scripts in the
// pages tell what they saw by opening addresses under https://result.invalid/.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop_harness.hpp"

namespace zandrel::system_test {

class StandInOpener {
 public:
  StandInOpener() {
    static std::atomic<int> made{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("zn-opener-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
    std::filesystem::create_directories(dir_ / "bin");
    const auto script = dir_ / "bin" / "xdg-open";
    {
      std::ofstream out(script);
      out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record().string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  ~StandInOpener() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

  // The PATH entry for the application's environment: the stand-in first, then this process's PATH.
  [[nodiscard]] std::pair<std::string, std::string> path_variable() const {
    const char* path = std::getenv("PATH");
    return {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  }
  // A folder of this opener's own, removed with it.
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  // What it was asked to open, in order.
  [[nodiscard]] std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::istringstream lines(slurp(record()).value_or(""));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  // The first address holding `part`, or empty.
  [[nodiscard]] std::string opened_one(const std::string& part) const {
    for (const auto& line : opened())
      if (line.find(part) != std::string::npos) return line;
    return {};
  }

 private:
  [[nodiscard]] std::filesystem::path record() const { return dir_ / "opened.txt"; }
  std::filesystem::path dir_;
};

}  // namespace zandrel::system_test
