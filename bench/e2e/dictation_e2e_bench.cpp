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
//   dictation_e2e_bench soak [N] [--smaps DIR] [--csv FILE]   N dictations in a row (default 1000), the
//       text window emptied before each. At the start and every 100 dictations: RSS (split into anonymous,
//       file and shared pages), threads and open descriptors of the core and of each web process; the same
//       after every dictation in FILE.series.csv. Every dictation whose text did not arrive (lost) or whose
//       recording never started or stopped (stuck) is listed. Ends with the growth from the start (the
//       goal's figure) and, separately, from the 100th dictation on (after the warm-up); exits 1 when
//       anything was lost or stuck. With --smaps, memory maps and descriptor lists are kept in DIR at the
//       start, after the 1st and 10th dictation and at every sample (compare them with smaps_diff.py).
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
#include <thread>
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

// Empties the text window as a user would (select all, delete) so its text, and the text window's own
// memory, stay small over a long run; true once the window's file is empty.
bool clear_target(zs::AppHarness& app) {
  // No file yet: the window has never held text.
  const auto empty = [&] { return app.target_text().value_or("").empty(); };
  if (empty()) return true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (zs::AppHarness::xdotool({"key", "--clearmodifiers", "ctrl+a", "Delete"}) == 0 &&
        zs::wait_until(empty, 5s, 10ms))
      return true;
  }
  return false;
}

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

// One process's resident memory (kB, in total and split into anonymous, file-backed and shared memory
// pages), its threads and its open descriptors, read from /proc.
struct Usage {
  std::string name;
  long rss_kb = -1, anon_kb = -1, file_kb = -1, shmem_kb = -1;
  long threads = -1;
  long fds = -1;
};

Usage usage_of(pid_t pid) {
  Usage u;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  const auto field = [](const std::string& line, std::string_view key, long& into) {
    if (line.starts_with(key)) into = std::strtol(line.c_str() + key.size(), nullptr, 10);
  };
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Name:")) u.name = line.substr(line.find_first_not_of(" \t", 5));
    field(line, "VmRSS:", u.rss_kb);
    field(line, "RssAnon:", u.anon_kb);
    field(line, "RssFile:", u.file_kb);
    field(line, "RssShmem:", u.shmem_kb);
    field(line, "Threads:", u.threads);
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

constexpr const char* kUsageColumns = "dictations,process,pid,rss_kb,anon_kb,file_kb,shmem_kb,threads,fds\n";

void write_usage(std::ofstream& csv, int done, const std::map<pid_t, Usage>& now) {
  for (const auto& [pid, u] : now)
    csv << done << ',' << u.name << ',' << pid << ',' << u.rss_kb << ',' << u.anon_kb << ',' << u.file_kb << ','
        << u.shmem_kb << ',' << u.threads << ',' << u.fds << '\n';
  csv.flush();
}

void print_usage(std::ofstream& csv, int done, const std::map<pid_t, Usage>& now) {
  for (const auto& [pid, u] : now)
    std::printf("  after %5d  %-22s pid %-7d rss %8ld kB (anon %8ld, file %7ld, shmem %6ld)  threads %3ld  fds %4ld\n",
                done, u.name.c_str(), pid, u.rss_kb, u.anon_kb, u.file_kb, u.shmem_kb, u.threads, u.fds);
  write_usage(csv, done, now);
  std::fflush(stdout);
}

// The change of the core, and of the web processes alive at both samples, between two samples.
void print_growth(const char* label, pid_t core, const std::map<pid_t, Usage>& from, const std::map<pid_t, Usage>& to) {
  const Usage& a = from.at(core);
  const Usage& b = to.at(core);
  std::printf("%s\n  core: rss %+ld kB (anon %+ld, file %+ld, shmem %+ld), threads %+ld, fds %+ld\n", label,
              b.rss_kb - a.rss_kb, b.anon_kb - a.anon_kb, b.file_kb - a.file_kb, b.shmem_kb - a.shmem_kb,
              b.threads - a.threads, b.fds - a.fds);
  for (const auto& [pid, u] : to) {
    if (pid == core) continue;
    if (auto was = from.find(pid); was != from.end())
      std::printf("  %s (pid %d): rss %+ld kB (anon %+ld, file %+ld, shmem %+ld), fds %+ld\n", u.name.c_str(), pid,
                  u.rss_kb - was->second.rss_kb, u.anon_kb - was->second.anon_kb, u.file_kb - was->second.file_kb,
                  u.shmem_kb - was->second.shmem_kb, u.fds - was->second.fds);
    else
      std::printf("  %s (pid %d): started during the run\n", u.name.c_str(), pid);
  }
  for (const auto& [pid, u] : from)
    if (pid != core && !to.contains(pid)) std::printf("  %s (pid %d): ended during the run\n", u.name.c_str(), pid);
}

// Copies /proc/PID/smaps of every process in `now` to DIR/smaps-after-DONE-NAME-PID.txt (bench/e2e/smaps_diff.py
// compares two of them mapping by mapping), and what each open descriptor names to DIR/fds-after-....
void save_smaps(const std::string& dir, int done, const std::map<pid_t, Usage>& now) {
  for (const auto& [pid, u] : now) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string suffix = std::to_string(done) + "-" + u.name + "-" + std::to_string(pid) + ".txt";
    std::ifstream from(proc + "/smaps");
    std::ofstream to(dir + "/smaps-after-" + suffix);
    to << from.rdbuf();
    std::ofstream fds(dir + "/fds-after-" + suffix);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec))
      fds << e.path().filename().string() << " -> " << std::filesystem::read_symlink(e.path(), ec).string() << '\n';
  }
}

// The figures at a sample. A descriptor the core holds for a moment (a shared-memory buffer on its way to
// the web process) would read as growth, so the descriptors are the fewest of a few reads 50 ms apart.
std::map<pid_t, Usage> steady_usage(pid_t core) {
  auto now = group_usage(core);
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(50ms);
    for (const auto& [pid, u] : group_usage(core))
      if (auto at = now.find(pid); at != now.end()) at->second.fds = std::min(at->second.fds, u.fds);
  }
  return now;
}

// The run's table goes to CSV_PATH (every 100 dictations), and every process's figures after every
// dictation to CSV_PATH.series.csv, for plotting where growth happens. With SMAPS_DIR, every process's
// memory map is kept there at the start, after the 1st and 10th dictation and at every sample.
int soak(zs::AppHarness& app, int n, const std::string& csv_path, const std::string& smaps_dir) {
  constexpr int kWarmUp = 100;
  const std::string expected = zs::AppHarness::tone_text();
  std::ofstream csv(csv_path);
  std::ofstream series(csv_path + ".series.csv");
  csv << kUsageColumns;
  series << kUsageColumns;
  const pid_t core = app.app_pid();
  const auto first = steady_usage(core);
  std::printf("RSS, threads and open descriptors (core and web processes), every %d dictations:\n", kWarmUp);
  print_usage(csv, 0, first);
  write_usage(series, 0, first);
  if (!smaps_dir.empty()) save_smaps(smaps_dir, 0, first);
  auto last = first;
  std::optional<std::map<pid_t, Usage>> warm;
  std::vector<std::string> failures;
  int arrived = 0, consecutive = 0, done = 0, uncleared = 0;
  for (int i = 0; i < n; ++i) {
    if (!clear_target(app)) {
      ++uncleared;
      std::printf("the text window could not be emptied before dictation %d\n", i + 1);
    }
    const Take t = dictate(app, expected);
    done = i + 1;
    if (t.outcome == Take::Outcome::Arrived) {
      ++arrived;
      consecutive = 0;
    } else {
      const char* kind = t.outcome == Take::Outcome::Lost ? "lost" : "stuck";
      failures.push_back("dictation " + std::to_string(done) + " " + kind + ": " + t.why);
      std::printf("%s\n", failures.back().c_str());
      std::fflush(stdout);
      if (++consecutive >= 3) {
        std::printf("three dictations in a row failed: stopping the soak after %d\n", done);
        break;
      }
    }
    const bool sample = done % kWarmUp == 0 || done == n;
    last = sample ? steady_usage(core) : group_usage(core);
    write_usage(series, done, last);
    if (sample) print_usage(csv, done, last);
    if (!smaps_dir.empty() && (sample || done == 1 || done == 10)) save_smaps(smaps_dir, done, last);
    if (done == kWarmUp) warm = last;
  }
  if (done % kWarmUp != 0 && done != n) {  // stopped early: one more sample where it stopped
    last = steady_usage(core);
    print_usage(csv, done, last);
  }
  std::printf("\n");
  const std::string from_start =
      "growth from the start (0 to " + std::to_string(done) + " dictations; the goal's figure):";
  print_growth(from_start.c_str(), core, first, last);
  if (warm && done > kWarmUp)
    print_growth(("growth after the warm-up (" + std::to_string(kWarmUp) + " to " + std::to_string(done) +
                  " dictations, baseline after the first " + std::to_string(kWarmUp) + "):")
                     .c_str(),
                 core, *warm, last);
  const long grown = last.at(core).rss_kb - first.at(core).rss_kb;
  std::printf("goal (core under 5120 kB growth from the start, no descriptor growth): rss %s, fds %s\n",
              grown < 5120 ? "met" : "NOT met", last.at(core).fds <= first.at(core).fds ? "met" : "NOT met");
  std::printf("dictations: %d asked, %d run, %d arrived, %zu lost or stuck; the text window could not be cleared "
              "before %d\n",
              n, done, arrived, failures.size(), uncleared);
  for (const auto& f : failures) std::printf("FAILED %s\n", f.c_str());
  std::printf("CSV: %s (after every dictation: %s.series.csv)\n", csv_path.c_str(), csv_path.c_str());
  return failures.empty() && arrived == n ? 0 : 1;
}

int usage() {
  std::fprintf(stderr, "usage: dictation_e2e_bench latency [N=50] | soak [N=1000] [--smaps DIR]  [--csv FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode != "latency" && mode != "soak") return usage();
  int n = mode == "latency" ? 50 : 1000;
  std::string csv = mode == "latency" ? "dictation_latency.csv" : "dictation_soak.csv";
  std::string smaps_dir;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--csv" && i + 1 < argc) csv = argv[++i];
    else if (arg == "--smaps" && i + 1 < argc && mode == "soak") smaps_dir = argv[++i];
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
  const int code = mode == "latency" ? latency(app, n, csv) : soak(app, n, csv, smaps_dir);
  if (code != 0) {
    const std::string log = app.log();
    std::fprintf(stderr, "--- the application's log (last 20000 bytes) ---\n%s\n",
                 log.substr(log.size() > 20000 ? log.size() - 20000 : 0).c_str());
  }
  return code;
}
