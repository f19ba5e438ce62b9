// Dictation through the real application, measured from outside: the same private desktop, sound server,
// keyring, text window and Parakeet tone bundle as the end-to-end tests (app_harness.hpp), driven as a
// user would with xdotool while the tone's speech plays into the virtual microphone.
//
//   dictation_e2e_bench latency [N] [--csv FILE]   N push-to-talk dictations (default 50). Each one's
//       time from the chord's release to the text in the window, split into
//         tail       release → the tail captured and the intake paused ("PTT release paused audio
//                    intake after capture tail" in the log; "Recording disabled" where it is missing),
//         inference  the engine's own figure ("Transcription took N ms"),
//         overhead   the rest of the way up to the paste being sent ("Paste command sent"),
//         paste      paste sent → the text window's file rewritten with the text,
//       taken from the application's log timestamps and the text window's file; prints p50 and p95 per
//       stage and writes every take and the summary as CSV.
//   dictation_e2e_bench soak [N] [--csv FILE]       N dictations in a row (default 1000). At the start and
//       every 100 dictations: RSS and open descriptors of the core and of each web process; every
//       dictation whose text did not arrive (lost) or whose recording never started or stopped (stuck)
//       is listed. Ends with the growth figures; exits 1 when anything was lost or stuck.
//
// A program rather than a test: it reports figures and asserts no timing.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.hpp"

namespace zs = zandrel::system_test;
using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

namespace {

constexpr auto kDictation = 90s;  // a chord's release to the text in the window, on a loaded machine

// The wall-clock time of the log line holding `needle` after byte `from`, and the byte after that line.
struct LogMark {
  SysClock::time_point at;
  std::size_t end = 0;
};

// Lines start "[2026-01-02T03:04:05.123456Z LEVEL ...": the timestamp in UTC with microseconds.
std::optional<SysClock::time_point> line_time(const std::string& log, std::size_t line_start) {
  if (line_start + 28 > log.size() || log[line_start] != '[') return std::nullopt;
  std::tm tm{};
  int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
  long micros = 0;
  if (std::sscanf(log.c_str() + line_start, "[%4d-%2d-%2dT%2d:%2d:%2d.%6ldZ", &year, &mon, &day, &hour, &min, &sec,
                  &micros) != 7)
    return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return SysClock::from_time_t(timegm(&tm)) + std::chrono::microseconds(micros);
}

std::optional<LogMark> find_line(const std::string& log, std::string_view needle, std::size_t from) {
  if (from >= log.size()) return std::nullopt;
  const auto at = log.find(needle, from);
  if (at == std::string::npos) return std::nullopt;
  const auto start = log.rfind('\n', at);
  const auto when = line_time(log, start == std::string::npos ? 0 : start + 1);
  if (!when) return std::nullopt;
  const auto end = log.find('\n', at);
  return LogMark{*when, end == std::string::npos ? log.size() : end + 1};
}

// The engine's own inference figure from "Transcription took N ms".
std::optional<double> inference_ms(const std::string& log, std::size_t from) {
  const std::string_view needle = "Transcription took ";
  const auto at = log.find(needle, from);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(log.c_str() + at + needle.size(), nullptr);
}

std::optional<SysClock::time_point> modified(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  if (piece.empty()) return 0;
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

double ms_between(SysClock::time_point a, SysClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One push-to-talk dictation's outcome and, when it arrived, its stages in milliseconds.
struct Take {
  enum class Outcome { Arrived, Lost, Stuck } outcome = Outcome::Lost;
  std::string why;
  double tail = 0, inference = 0, overhead = 0, paste = 0, total = 0;
};

// Holds the push-to-talk chord, plays the tone, lets go and waits for one more copy of the text in the
// window than it held before.
Take dictate(zs::AppHarness& app, const std::string& expected) {
  Take take;
  const std::size_t n = count_of(app.target_text().value_or(""), expected) + 1;
  const auto mark = app.log_size();
  if (zs::AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}) != 0) {
    take.outcome = Take::Outcome::Stuck;
    take.why = "xdotool keydown failed";
    return take;
  }
  const bool started = app.wait_log("Push-to-talk activated", 30s, mark) &&
                       app.wait_log("Command start_recording from main answered ok", 30s, mark);
  const bool played = started && zs::AppHarness::play_tone();
  zs::AppHarness::xdotool({"keyup", "Shift_L", "Control_L"});
  const auto released = SysClock::now();
  if (!started) {
    take.outcome = Take::Outcome::Stuck;
    take.why = "the recording never started";
    return take;
  }
  if (!played) {
    take.why = "paplay failed";
    return take;
  }

  std::optional<std::string> text;
  const bool arrived =
      zs::wait_until([&] { return (text = app.target_text()) && count_of(*text, expected) >= n; }, kDictation, 5ms);
  const std::string log = app.log();
  const auto stopped = find_line(log, "Recording disabled", mark);
  if (!arrived) {
    take.outcome = stopped ? Take::Outcome::Lost : Take::Outcome::Stuck;
    take.why = stopped ? "the text never arrived" : "the recording never stopped";
    return take;
  }
  // The page finishes a dictation by recording it in the history; a chord pressed before that is
  // answered is not taken up by the page, so the next dictation starts only after it.
  if (!app.wait_log("Command record_transcription from main answered ok", 30s, stopped ? stopped->end : mark)) {
    take.outcome = Take::Outcome::Stuck;
    take.why = "the dictation was never recorded in the history";
    return take;
  }
  take.outcome = Take::Outcome::Arrived;
  // The pipeline goes on once the release worker has paused the intake, which may be before the worker
  // has logged the capture's stop: the stages split at the pause.
  const auto paused = find_line(log, "PTT release paused audio intake after capture tail", mark);
  const auto tail_end = paused ? paused : stopped;
  const auto pasted = tail_end ? find_line(log, "Paste command sent", tail_end->end) : std::nullopt;
  const auto landed = modified(app.scratch() / "editor.txt");
  const auto infer = tail_end ? inference_ms(log, tail_end->end) : std::nullopt;
  if (!tail_end || !pasted || !landed || !infer) {
    take.why = "a stage mark is missing from the log";
    return take;
  }
  // The app may see the release before xdotool has returned to us.
  const auto release = std::min(released, find_line(log, "Push-to-talk deactivated", mark).value_or(LogMark{released, 0}).at);
  take.tail = ms_between(release, tail_end->at);
  take.inference = *infer;
  take.overhead = ms_between(tail_end->at, pasted->at) - *infer;
  take.paste = ms_between(pasted->at, *landed);
  take.total = ms_between(release, *landed);
  return take;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

int latency(zs::AppHarness& app, int n, const std::string& csv_path) {
  const std::string expected = zs::AppHarness::tone_text();
  std::vector<Take> takes;
  std::vector<std::string> failures;
  for (int i = 0; i < n; ++i) {
    Take t = dictate(app, expected);
    if (t.outcome != Take::Outcome::Arrived) failures.push_back("take " + std::to_string(i + 1) + ": " + t.why);
    else if (!t.why.empty()) failures.push_back("take " + std::to_string(i + 1) + " (arrived): " + t.why);
    else takes.push_back(t);
    std::fprintf(stderr, "take %d/%d: %s\n", i + 1, n, t.why.empty() ? "ok" : t.why.c_str());
  }
  std::ofstream csv(csv_path);
  csv << "take,tail_ms,inference_ms,overhead_ms,paste_ms,total_ms\n";
  for (std::size_t i = 0; i < takes.size(); ++i) {
    const auto& t = takes[i];
    csv << i + 1 << ',' << t.tail << ',' << t.inference << ',' << t.overhead << ',' << t.paste << ',' << t.total << '\n';
  }
  struct Stage {
    const char* name;
    double Take::*field;
  };
  const Stage stages[] = {{"tail", &Take::tail}, {"inference", &Take::inference}, {"overhead", &Take::overhead},
                          {"paste", &Take::paste}, {"total", &Take::total}};
  std::ofstream summary(csv_path + ".summary.csv");
  summary << "stage,p50_ms,p95_ms,max_ms,takes\n";
  std::printf("%zu of %d takes measured (chord release to text in the window)\n", takes.size(), n);
  std::printf("%-10s %10s %10s %10s\n", "stage", "p50 ms", "p95 ms", "max ms");
  for (const auto& s : stages) {
    std::vector<double> v;
    for (const auto& t : takes) v.push_back(t.*(s.field));
    const double p50 = percentile(v, 0.50), p95 = percentile(v, 0.95), mx = percentile(v, 1.0);
    std::printf("%-10s %10.1f %10.1f %10.1f\n", s.name, p50, p95, mx);
    summary << s.name << ',' << p50 << ',' << p95 << ',' << mx << ',' << v.size() << '\n';
  }
  for (const auto& f : failures) std::printf("FAILED %s\n", f.c_str());
  std::printf("CSV: %s (summary %s.summary.csv)\n", csv_path.c_str(), csv_path.c_str());
  return takes.size() == static_cast<std::size_t>(n) ? 0 : 1;
}

// One process's resident memory (kB) and open descriptors, read from /proc.
struct Usage {
  std::string name;
  long rss_kb = -1;
  long fds = -1;
};

Usage usage_of(pid_t pid) {
  Usage u;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Name:")) u.name = line.substr(line.find_first_not_of(" \t", 5));
    if (line.starts_with("VmRSS:")) u.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  if (DIR* d = opendir((base + "/fd").c_str())) {
    u.fds = 0;
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++u.fds;
    closedir(d);
  }
  return u;
}

// The core and every other process of its process group (its web processes), by pid.
std::map<pid_t, Usage> group_usage(pid_t core) {
  std::map<pid_t, Usage> out;
  out[core] = usage_of(core);
  if (DIR* d = opendir("/proc")) {
    while (const dirent* e = readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0 || pid == core) continue;
      std::ifstream stat_file("/proc/" + std::string(e->d_name) + "/stat");
      std::string all;
      std::getline(stat_file, all);
      const auto close = all.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0, pgrp = 0;
      if (std::sscanf(all.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == core)
        out[pid] = usage_of(pid);
    }
    closedir(d);
  }
  return out;
}

void print_usage(std::FILE* to, std::ofstream& csv, int done, const std::map<pid_t, Usage>& now) {
  for (const auto& [pid, u] : now) {
    std::fprintf(to, "  after %5d  %-22s pid %-7d rss %8ld kB  fds %4ld\n", done, u.name.c_str(), pid, u.rss_kb, u.fds);
    csv << done << ',' << u.name << ',' << pid << ',' << u.rss_kb << ',' << u.fds << '\n';
  }
  csv.flush();
  std::fflush(to);
}

int soak(zs::AppHarness& app, int n, const std::string& csv_path) {
  const std::string expected = zs::AppHarness::tone_text();
  std::ofstream csv(csv_path);
  csv << "dictations,process,pid,rss_kb,fds\n";
  const pid_t core = app.app_pid();
  const auto first = group_usage(core);
  std::printf("RSS and open descriptors (core and web processes):\n");
  print_usage(stdout, csv, 0, first);
  auto last = first;
  std::vector<std::string> failures;
  int arrived = 0, consecutive = 0;
  for (int i = 0; i < n; ++i) {
    const Take t = dictate(app, expected);
    if (t.outcome == Take::Outcome::Arrived) {
      ++arrived;
      consecutive = 0;
    } else {
      const char* kind = t.outcome == Take::Outcome::Lost ? "lost" : "stuck";
      failures.push_back("dictation " + std::to_string(i + 1) + " " + kind + ": " + t.why);
      std::printf("%s\n", failures.back().c_str());
      if (++consecutive >= 3) {
        std::printf("three dictations in a row failed: stopping the soak after %d\n", i + 1);
        break;
      }
    }
    if ((i + 1) % 100 == 0 || i + 1 == n) {
      last = group_usage(core);
      print_usage(stdout, csv, i + 1, last);
    }
  }
  const Usage& at_start = first.at(core);
  const Usage& at_end = last.at(core);
  const long rss_growth = at_end.rss_kb - at_start.rss_kb;
  const long fd_growth = at_end.fds - at_start.fds;
  long web_rss_growth = 0, web_fd_growth = 0;
  for (const auto& [pid, u] : last) {
    if (pid == core) continue;
    if (auto was = first.find(pid); was != first.end()) {
      web_rss_growth += u.rss_kb - was->second.rss_kb;
      web_fd_growth += u.fds - was->second.fds;
    }
  }
  std::printf("core growth: rss %+ld kB, fds %+ld; web processes (those alive throughout): rss %+ld kB, fds %+ld\n",
              rss_growth, fd_growth, web_rss_growth, web_fd_growth);
  std::printf("dictations: %d asked, %d arrived, %zu lost or stuck\n", n, arrived, failures.size());
  for (const auto& f : failures) std::printf("FAILED %s\n", f.c_str());
  std::printf("CSV: %s\n", csv_path.c_str());
  return failures.empty() && arrived == n ? 0 : 1;
}

int usage() {
  std::fprintf(stderr, "usage: dictation_e2e_bench latency [N=50] | soak [N=1000]  [--csv FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode != "latency" && mode != "soak") return usage();
  int n = mode == "latency" ? 50 : 1000;
  std::string csv = mode == "latency" ? "dictation_latency.csv" : "dictation_soak.csv";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--csv" && i + 1 < argc) csv = argv[++i];
    else if (std::atoi(arg.c_str()) > 0) n = std::atoi(arg.c_str());
    else return usage();
  }
  zs::AppHarness app;
  if (!app.ok()) {
    std::fprintf(stderr, "the application did not come up: %s\n%s\n", app.failure().c_str(), app.log().c_str());
    return 1;
  }
  if (!app.wait_log("Background-loaded local model: ParakeetV3", 120s)) {
    std::fprintf(stderr, "the tone bundle was never loaded\n%s\n", app.log().c_str());
    return 1;
  }
  const int code = mode == "latency" ? latency(app, n, csv) : soak(app, n, csv);
  if (code != 0) {
    const std::string log = app.log();
    std::fprintf(stderr, "--- the application's log (last 20000 bytes) ---\n%s\n",
                 log.substr(log.size() > 20000 ? log.size() - 20000 : 0).c_str());
  }
  return code;
}
