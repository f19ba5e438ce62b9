// Rounds of dictation through the real application on one private sound server, as a user would do
// them (app_harness.hpp), and what each round gave:
//   dictation_rounds pulseaudio|pipewire [tone=20] [pre-press=10] [tight=10]
// ZN_ROUNDS_BINARY names another build of the application to run (an older one, for a comparison).
// - tone: the tone bundle's speech played during the hold; the text must be the bundle's;
// - pre-press: the speech played with no chord held, then a silent 2 s hold; nothing may be typed;
// - tight: the speech without its leading and trailing silence, from the recording's start to the
//   chord's release; the text must be whole.
// For every recording the audio handed to the engine ("Got N audio samples") is set against the time
// intake ran ("Recording enabled" to "Recording disabled" in the log, the release tail included).
// Before the rounds it gives the application's CPU use over 20 s of idle (its own process, and its whole
// process group with the web processes), in % of one core.
// Prints one line per round and a summary; exits 0 when every round was right.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// Seconds since midnight of a log line's "[2026-12-24T19:17:03.133252Z" stamp.
std::optional<double> stamp_at(const std::string& log, std::size_t line_start) {
  const auto t = log.find('T', line_start);
  if (t == std::string::npos || t - line_start > 20) return std::nullopt;
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(log.c_str() + t + 1, "%d:%d:%lf", &h, &m, &s) != 3) return std::nullopt;
  return h * 3600.0 + m * 60.0 + s;
}

std::size_t line_start(const std::string& log, std::size_t at) {
  const auto nl = log.rfind('\n', at);
  return nl == std::string::npos ? 0 : nl + 1;
}

// CPU seconds (user + system) of process `pid`, or of every process in group `pid`.
double cpu_seconds(pid_t pid, bool whole_group) {
  double total = 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!whole_group && name != std::to_string(pid)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; rest >> x && f.size() < 13;) f.push_back(x);
    // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime.
    if (f.size() < 13 || std::stol(f[2]) != pid) continue;
    total += (std::stod(f[11]) + std::stod(f[12])) / tick;
  }
  return total;
}

struct Round {
  std::string kind;
  bool right = false;
  std::optional<double> recorded_s;  // audio handed to the engine
  std::optional<double> intake_s;    // time intake ran
  std::string typed;
};

// The recording of the log after `from`: intake time and the engine's audio length.
void measure(const std::string& log, std::size_t from, Round& r) {
  const auto on = log.find("Recording enabled", from);
  const auto off = on == std::string::npos ? on : log.find("Recording disabled", on);
  if (off != std::string::npos) {
    auto a = stamp_at(log, line_start(log, on));
    auto b = stamp_at(log, line_start(log, off));
    if (a && b) r.intake_s = *b - *a;
  }
  const auto got = log.find("Got ", from);
  if (got != std::string::npos) {
    const auto open = log.find('(', got);
    if (open != std::string::npos) r.recorded_s = std::atof(log.c_str() + open + 1);
  }
}

int run_rounds(SoundServerKind kind, int tones, int pre_press, int tight) {
  AppOptions options{.sound_server = kind};
  if (const char* other = std::getenv("ZN_ROUNDS_BINARY")) options.binary = other;
  AppHarness app(std::move(options));
  if (!app.ok()) {
    std::fprintf(stderr, "the application did not start: %s\n", app.failure().c_str());
    return 2;
  }
  if (!app.wait_log("Background-loaded local model: ParakeetV3", 120s)) return 2;
  const std::string expected = AppHarness::tone_text();
  const std::string clip = (app.scratch() / "tight-tone.wav").string();
  if (run({"sox", (AppHarness::tone_dir() / "tone-48k.wav").string(), clip, "trim", "0.3", "1.7"}) != 0) return 2;

  {
    std::this_thread::sleep_for(5s);  // start-up work settles
    const double own0 = cpu_seconds(app.app_pid(), false), all0 = cpu_seconds(app.app_pid(), true);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("idle CPU: application %.2f %%, with its web processes %.2f %% of one core\n",
                (cpu_seconds(app.app_pid(), false) - own0) / wall * 100, (cpu_seconds(app.app_pid(), true) - all0) / wall * 100);
    std::fflush(stdout);
  }

  std::vector<Round> rounds;
  auto hold = [&](const std::string& kind_name, const std::function<bool()>& during, bool expect_text) {
    Round r{kind_name};
    std::this_thread::sleep_for(2s);  // an idle spell between dictations
    const std::string before = app.target_text().value_or("");
    const auto mark = app.log_size();
    AppHarness::xdotool({"keydown", "Control_L", "Shift_L"});
    const bool started = app.wait_log("Command start_recording from main answered ok", 30s, mark).has_value();
    const bool played = started && during();
    AppHarness::xdotool({"keyup", "Shift_L", "Control_L"});
    if (started && played) {
      if (expect_text) {
        wait_until([&] { return app.target_text().value_or("").size() >= before.size() + expected.size(); }, 90s, 20ms);
      } else {
        app.wait_log("Audio too quiet", 90s, mark);
        std::this_thread::sleep_for(1s);
      }
    }
    const std::string after = app.target_text().value_or("");
    r.typed = after.size() > before.size() ? after.substr(before.size()) : "";
    r.right = started && played && r.typed == (expect_text ? expected : "");
    measure(app.log(), mark, r);
    std::printf("%-9s %-5s typed=\"%s\" recorded=%.2fs intake=%.2fs\n", r.kind.c_str(), r.right ? "right" : "WRONG",
                r.typed.c_str(), r.recorded_s.value_or(-1), r.intake_s.value_or(-1));
    std::fflush(stdout);
    rounds.push_back(r);
  };
  for (int i = 0; i < tones; ++i) hold("tone", [] { return AppHarness::play_tone(); }, true);
  for (int i = 0; i < pre_press; ++i) {
    AppHarness::play_tone();
    std::this_thread::sleep_for(1s);
    hold("pre-press", [] {
      std::this_thread::sleep_for(2s);
      return true;
    }, false);
  }
  for (int i = 0; i < tight; ++i) hold("tight", [&] { return run({"paplay", "--device=micfeed", clip}) == 0; }, true);

  int right = 0;
  std::vector<double> excess;
  for (const auto& r : rounds) {
    right += r.right;
    if (r.recorded_s && r.intake_s) excess.push_back(std::fabs(*r.recorded_s - *r.intake_s) * 1000);
  }
  std::sort(excess.begin(), excess.end());
  auto q = [&](double p) {
    return excess.empty() ? -1.0 : excess[std::min(excess.size() - 1, static_cast<std::size_t>(std::ceil(p * excess.size())) - 1)];
  };
  std::printf("%s: %d of %zu rounds right; |recorded - intake| median %.0f ms, p95 %.0f ms, max %.0f ms (%zu measured)\n",
              kind == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio", right, rounds.size(), q(0.5), q(0.95),
              excess.empty() ? -1.0 : excess.back(), excess.size());
  return right == static_cast<int>(rounds.size()) ? 0 : 1;
}

}  // namespace
}  // namespace zandrel::system_test

int main(int argc, char** argv) {
  using zandrel::system_test::SoundServerKind;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s pulseaudio|pipewire [tone=20] [pre-press=10] [tight=10]\n", argv[0]);
    return 2;
  }
  const std::string server = argv[1];
  const auto kind = server == "pipewire" ? SoundServerKind::PipeWire : SoundServerKind::PulseAudio;
  const int tones = argc > 2 ? std::atoi(argv[2]) : 20;
  const int pre = argc > 3 ? std::atoi(argv[3]) : 10;
  const int tight = argc > 4 ? std::atoi(argv[4]) : 10;
  return zandrel::system_test::run_rounds(kind, tones, pre, tight);
}
