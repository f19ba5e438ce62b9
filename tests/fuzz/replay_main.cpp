// Runs a fuzz target's LLVMFuzzerTestOneInput on every file of the folders (or files) named on the
// command line, without libFuzzer: the corpus replay CTest runs in every ordinary build. A target's own
// FUZZ_CHECK aborts on a failed property; an empty corpus is an error, so a lost folder is noticed.
//
//   fuzz_replay_<name> [--repeat N] [--signal-every-us N] INPUT...
//
// `--repeat` runs each input N times. `--signal-every-us` delivers SIGALRM to the process that often
// meanwhile, with a handler that does nothing and no SA_RESTART, as libFuzzer's own timeout alarm does:
// a target that waits must ride out the interrupted calls.

#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_check.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_of(const fs::path& arg) {
  std::vector<fs::path> out;
  if (fs::is_directory(arg)) {
    for (const auto& e : fs::recursive_directory_iterator(arg))
      if (e.is_regular_file()) out.push_back(e.path());
  } else {
    out.push_back(arg);
  }
  return out;
}

void on_alarm(int) {}

void signal_every(long microseconds) {
  struct sigaction action {};
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_interval.tv_usec = microseconds;
  timer.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  long repeat = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1L, std::atol(argv[++i]));
      continue;
    }
    if (std::strcmp(argv[i], "--signal-every-us") == 0 && i + 1 < argc) {
      signal_every(std::clamp(std::atol(argv[++i]), 1L, 999'999L));
      continue;
    }
    auto more = inputs_of(argv[i]);
    files.insert(files.end(), more.begin(), more.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "no corpus inputs found\n");
    return 1;
  }
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 1;
    }
    std::string bytes(static_cast<std::size_t>(fs::file_size(f)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
      std::fprintf(stderr, "short read of %s\n", f.c_str());
      return 1;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", f.c_str(), bytes.size());
    for (long n = 0; n < repeat; ++n)
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", files.size());
  return 0;
}
