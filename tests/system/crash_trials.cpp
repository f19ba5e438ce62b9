// Crash trials: the real binary killed with SIGKILL at a random moment while it carries out an action,
// then started again on the same folders and checked.
//
//   crash_trials [--restarts] [--app BINARY] [TRIALS] [SEED]   (defaults: 10 trials, a random seed, printed)
//
// `--app` runs a copy of the binary instead of the build's own (a long run is then not disturbed by a
// rebuild). `--restarts` runs restart trials instead (run_restarts below): only kills and starts.
//
// One private desktop, sound server, keyring and text window (app_harness.hpp) serve every trial; only
// the binary is killed and started again. Each trial picks one action at random — a dictation through
// the push-to-talk chord, settings changes, vocabulary edits, a history clear after a few new entries,
// a model download from a slow loopback host — repeats it until a killer thread sends SIGKILL to the
// application's process group at a random moment, restarts the binary and then checks:
//   - the application comes up again: setup finishes, both pages talk to the core (and, before a
//     dictation, the pill's page takes the chord events), and it answers on its automation socket;
//   - every data file of the settings folder that existed before the trial still exists (the word
//     statistics' journal excepted: loading folds it in and removes it), and every data file present
//     parses with the application's own reader; a "*.corrupt*" copy is a finding;
//   - a mute restore marker left by the kill is gone once the application is up, and the output is
//     no longer muted;
//   - after a killed download, the next download completes and leaves no temporary file behind.
// It prints one line per trial and a summary (trials per action, findings); the exit status is 0 when
// nothing was found, 1 on findings, 2 when the private services did not start. SIGTERM or SIGINT ends
// the run after the trial under way: the summary covers the trials run, and everything is torn down.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app_harness.hpp"
#include "audio/system_mute.hpp"
#include "automation_client.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "storage/config.hpp"
#include "support/loopback_server.hpp"
#include "tone_model_host.hpp"
#include "usage/statistics/records.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"

namespace zandrel::system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = AutomationClient::Json;

// Set by SIGTERM or SIGINT: no further trial starts.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void request_stop(int) { g_stop = true; }

enum class Action { Dictation, Settings, Vocabulary, HistoryClear, Download };
constexpr Action kActions[] = {Action::Dictation, Action::Settings, Action::Vocabulary, Action::HistoryClear,
                               Action::Download};

const char* name_of(Action a) {
  switch (a) {
    case Action::Dictation: return "dictation";
    case Action::Settings: return "settings";
    case Action::Vocabulary: return "vocabulary";
    case Action::HistoryClear: return "history-clear";
    case Action::Download: return "download";
  }
  return "?";
}

// The latest moment of the kill, from the start of the action.
std::chrono::milliseconds kill_window(Action a) {
  switch (a) {
    case Action::Dictation: return 9000ms;  // chord held while the speech plays, then the transcription
    case Action::Download: return 2500ms;   // the slow host needs about that for the whole bundle
    default: return 1500ms;
  }
}

// One failed check of a trial.
struct Finding {
  int trial;
  Action action;
  std::string what;
};

// The regular files directly in `dir`, by name.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) names.insert(e.path().filename().string());
  return names;
}

// Temporary files anywhere under `dir`.
std::vector<std::string> temp_files_under(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(it->path().lexically_relative(dir).string());
  }
  return found;
}

// Whether the data file `name` parses with the application's reader for it; the reader's complaint if not.
std::optional<std::string> parse_problem(const fs::path& dir, const std::string& name) {
  if (name == "config.json") {
    // Loaded from a copy: the loader moves a file it cannot read aside, which must not hide the fault.
    const fs::path copy = dir.parent_path() / "crash-trial-config-copy.json";
    std::error_code ec;
    fs::copy_file(dir / name, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return "could not be copied: " + ec.message();
    auto loaded = storage::Config::load_from(copy);
    fs::remove(copy, ec);
    if (!loaded) return loaded.error().text();
    return std::nullopt;
  }
  const auto text = slurp(dir / name);
  if (!text) return "could not be read";
  auto problem = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error().text();
  };
  if (name == "history.json") return problem(usage::statistics::parse_history(*text));
  if (name == "statistics.json") return problem(usage::statistics::parse_usage_stats(*text));
  if (name == "vocabulary.json") return problem(usage::vocabulary::parse_store(*text));
  if (name == "word_stats.json") return problem(usage::word_stats::parse_word_stats(*text));
  if (name == std::string(audio::system_mute::kMarkerFileName)) {
    if (audio::system_mute::marker_from_json(*text)) return std::nullopt;
    return std::string("the marker does not parse");
  }
  if (name.ends_with(".json")) return problem(json::parse(*text));
  return std::nullopt;
}

// Plays the tone bundle's speech into the virtual microphone until it ends or `killed` is set (the
// player is stopped then: the application it speaks to is gone); false when the player failed.
bool play_tone_unless(const std::atomic<bool>& killed) {
  const pid_t pid = spawn_child({"paplay", "--device=micfeed", (AppHarness::tone_dir() / "tone-48k.wav").string()});
  if (pid <= 0) return false;
  int status = 0;
  bool ended = false;
  wait_until(
      [&] {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return ended || killed;
      },
      60s, 10ms);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool output_muted() { return capture("pactl get-sink-mute @DEFAULT_SINK@").find("yes") != std::string::npos; }

using Clock = std::chrono::steady_clock;
long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class Trials {
 public:
  Trials(AppHarness& app, ToneModelHost& host, std::string socket, std::uint64_t seed)
      : app_(app), host_(host), socket_(std::move(socket)), rng_(seed) {}

  bool connect() {
    client_.emplace(AutomationClient::connect(socket_, 90s));
    return client_->connected();
  }

  // Runs one trial; false when the application could not be brought up again (nothing further can run).
  bool run(int trial) {
    const Action action = next_action();
    ++per_action_[action];
    const auto window = kill_window(action);
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, window.count())(rng_));
    const std::set<std::string> before = files_in(app_.config_dir());
    const std::size_t findings_before = findings_.size();
    const auto started = Clock::now();

    std::atomic<bool> killed{false};
    std::mutex m;
    std::condition_variable cv;
    bool cancel = false;
    {
      std::jthread killer([&] {
        std::unique_lock lock(m);
        // The random moment of the crash: the wait is the point of the trial, not a synchronisation.
        cv.wait_for(lock, delay, [&] { return cancel; });
        app_.kill_app();
        killed = true;
      });
      int rounds = 0;
      while (!killed && step(action, rounds++, killed)) {
      }
      {
        std::lock_guard lock(m);
        cancel = true;  // the action failed before the kill: kill now
      }
      cv.notify_all();
    }
    AppHarness::xdotool({"keyup", "Shift_L", "Control_L"});
    client_.reset();
    const auto down = Clock::now();
    const bool marker_left = fs::exists(app_.config_dir() / audio::system_mute::kMarkerFileName);
    if (marker_left) ++markers_left_;

    // The restart waits for the chords to reach the pill's page only when the next trial dictates.
    next_ = draw_action();
    if (!app_.restart_app(*next_ == Action::Dictation)) {
      note(trial, action, "the application did not come up again: " + app_.failure());
      std::fprintf(stderr, "--- log of the run before ---\n%s\n--- log ---\n%s\n", app_.previous_log().c_str(),
                   app_.log().c_str());
      return false;
    }
    if (!connect()) {
      note(trial, action, "the automation socket did not answer after the restart");
      return false;
    }
    const auto up = Clock::now();
    if (!app_.wait_log("Background-loaded local model: ParakeetV3", 120s))
      note(trial, action, "the model was not loaded again after the restart");
    check_files(trial, action, before);
    if (marker_left) {
      const auto marker = app_.config_dir() / audio::system_mute::kMarkerFileName;
      if (!wait_until([&] { return !fs::exists(marker); }, 20s, 50ms))
        note(trial, action, "the mute marker is still there after the restart");
      if (!wait_until([] { return !output_muted(); }, 20s, 50ms)) note(trial, action, "the output is still muted");
    }
    if (action == Action::Download) check_next_download(trial, action);

    const auto ended = Clock::now();
    restart_ms_ += ms(up - down);
    trial_ms_ += ms(ended - started);
    ++timed_;
    std::printf("trial %d: %s, killed after %lld ms, restart %lld ms, whole trial %lld ms%s%s\n", trial, name_of(action),
                static_cast<long long>(delay.count()), ms(up - down), ms(ended - started),
                marker_left ? ", mute marker left" : "", findings_.size() > findings_before ? ", FINDINGS" : "");
    std::fflush(stdout);
    return true;
  }

  int summary() const {
    std::printf("\n== crash trials: %d run\n", total());
    for (const Action a : kActions) {
      const auto found = per_action_.find(a);
      std::printf("  %-14s %d\n", name_of(a), found == per_action_.end() ? 0 : found->second);
    }
    std::printf("  mute markers left by a kill and restored: %d\n", markers_left_);
    if (timed_ > 0)
      std::printf("  mean trial %lld ms, of which restart %lld ms\n", trial_ms_ / timed_, restart_ms_ / timed_);
    std::printf("== findings: %zu\n", findings_.size());
    for (const auto& f : findings_) std::printf("  trial %d (%s): %s\n", f.trial, name_of(f.action), f.what.c_str());
    return findings_.empty() ? 0 : 1;
  }

 private:
  int total() const {
    int n = 0;
    for (const auto& [a, count] : per_action_) n += count;
    return n;
  }

  void note(int trial, Action action, std::string what) {
    std::printf("  finding: %s\n", what.c_str());
    findings_.push_back({trial, action, std::move(what)});
  }

  Action draw_action() { return kActions[std::uniform_int_distribution<int>(0, 4)(rng_)]; }
  Action next_action() {
    const Action a = next_ ? *next_ : draw_action();
    next_.reset();
    return a;
  }

  // One round of the action; false once the application no longer answers.
  bool step(Action action, int round, const std::atomic<bool>& killed) {
    AutomationClient& c = *client_;
    switch (action) {
      case Action::Dictation: {
        const std::string before = app_.target_text().value_or("");
        if (AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}) != 0) return false;
        play_tone_unless(killed);
        AppHarness::xdotool({"keyup", "Shift_L", "Control_L"});
        return wait_until([&] { return killed || app_.target_text().value_or("") != before; }, 60s, 10ms) && !killed;
      }
      case Action::Settings: {
        auto settings = c.call("dashboard", "get_settings");
        if (!settings || !settings->ok) return false;
        Json changed = settings->value;
        changed["auto_punctuation"] = !changed.at("auto_punctuation").get<bool>();
        auto stored = c.call("dashboard", "update_settings", Json{{"settings", changed}});
        return stored && stored->ok;
      }
      case Action::Vocabulary: {
        const std::string word = "crashword" + std::to_string(round);
        auto added = c.call("dashboard", "vocabulary_upsert",
                            Json{{"input", {{"original", word}, {"replacement", "Crash" + word}, {"category", nullptr}}}});
        if (!added || !added->ok) return false;
        if (round % 2 == 1) {
          auto removed = c.call("dashboard", "vocabulary_remove", Json{{"id", added->value.at("id")}});
          return removed && removed->ok;
        }
        return true;
      }
      case Action::HistoryClear: {
        for (int i = 0; i < 3; ++i) {
          auto recorded = c.call("main", "record_transcription",
                                 Json{{"text", "crash trial entry " + std::to_string(i)}, {"durationSeconds", 2}});
          if (!recorded || !recorded->ok) return false;
        }
        auto cleared = c.call("dashboard", "clear_history");
        return cleared && cleared->ok;
      }
      case Action::Download: {
        auto done = c.call("dashboard", "download_model", Json{{"modelName", "parakeet-v3"}}, 120s);
        return done.has_value();
      }
    }
    return false;
  }

  void check_files(int trial, Action action, const std::set<std::string>& before) {
    const fs::path dir = app_.config_dir();
    const std::set<std::string> after = files_in(dir);
    for (const auto& name : before) {
      if (name == audio::system_mute::kMarkerFileName || name.find(".tmp") != std::string::npos) continue;
      // The word statistics' journal is folded into word_stats.json and removed when it is loaded.
      if (name.starts_with("word_stats.json.journal")) continue;
      if (!after.contains(name)) note(trial, action, name + " existed before the trial and is gone");
    }
    for (const auto& name : after) {
      if (name.find(".corrupt") != std::string::npos) {
        note(trial, action, "a damaged file was set aside: " + name);
        std::error_code ec;
        fs::rename(dir / name, dir.parent_path() / ("trial-" + std::to_string(trial) + "-" + name), ec);
        continue;
      }
      if (const auto problem = parse_problem(dir, name)) note(trial, action, name + " does not parse: " + *problem);
    }
  }

  void check_next_download(int trial, Action action) {
    host_.paced(false);
    auto done = client_->call("dashboard", "download_model", Json{{"modelName", "parakeet-v3"}}, 180s);
    host_.paced(true);
    if (!done || !done->ok) {
      note(trial, action, "the download after the restart failed: " + (done ? done->value.dump() : "no answer"));
      return;
    }
    for (const auto& stray : temp_files_under(app_.models_dir()))
      note(trial, action, "a partial download was left behind: " + stray);
  }

  AppHarness& app_;
  ToneModelHost& host_;
  std::string socket_;
  std::mt19937_64 rng_;
  std::optional<Action> next_;  // the action of the next trial, once drawn
  std::optional<AutomationClient> client_;
  std::map<Action, int> per_action_;
  int markers_left_ = 0;
  long long trial_ms_ = 0;    // summed over the trials that completed
  long long restart_ms_ = 0;
  int timed_ = 0;
  std::vector<Finding> findings_;
};

// Restart trials: the application killed with SIGKILL at a random moment of its first four seconds
// after both pages answered (the pages and the web process are still writing their storage then), and
// started again on the same folders; each start must bring both pages to the core. A start whose view
// was rebuilt by the check after launch counts as recovered (its log is printed); one whose pages
// never came up, as stuck. The summary gives both counts and the starts with more than one web
// process; the exit status is 0 without stuck starts, 1 with, 2 when the private services did not start.
int run_restarts(int count, std::uint64_t seed, const std::string& binary) {
  std::printf("restart trials: %d, seed %llu, %s\n", count, static_cast<unsigned long long>(seed), binary.c_str());
  struct sigaction stop {};
  stop.sa_handler = request_stop;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  AppHarness app({.binary = binary});
  if (!app.ok()) {
    std::fprintf(stderr, "the private services did not start: %s\n%s\n", app.failure().c_str(), app.log().c_str());
    return 2;
  }
  std::mt19937_64 rng(seed);
  int run = 0, stuck = 0, recovered = 0, shared_process = 0;
  long long up_ms = 0;
  for (int i = 1; i <= count && !g_stop; ++i) {
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, 4000)(rng));
    // The random moment of the crash: the wait is the point of the trial, not a synchronisation.
    std::this_thread::sleep_for(delay);
    app.kill_app();
    const auto started = Clock::now();
    const bool up = app.restart_app(false);
    const auto took = ms(Clock::now() - started);
    ++run;
    const std::string log = app.log();
    const bool rebuilt = log.find("rebuilt the view of window") != std::string::npos;
    const int web = app.app_pid() > 0 ? static_cast<int>(web_processes_of(app.app_pid()).size()) : 0;
    if (up && web < 2) ++shared_process;
    if (rebuilt) ++recovered;
    if (!up) ++stuck;
    else up_ms += took;
    std::printf("restart %d: killed %lld ms after the pages answered, %s in %lld ms, %d web process(es)%s\n", i,
                static_cast<long long>(delay.count()), up ? "up" : "STUCK", took, web, rebuilt ? ", view rebuilt" : "");
    if (!up || rebuilt) {
      std::printf("--- log of the run before ---\n%s\n--- log ---\n%s\n--- end ---\n", app.previous_log().c_str(),
                  log.c_str());
    }
    std::fflush(stdout);
    if (!up) {
      // Start clean for the next trial.
      app.kill_app();
      if (!app.restart_app(false)) {
        std::printf("the application did not come up again: %s\n", app.failure().c_str());
        break;
      }
    }
  }
  std::printf("\n== restart trials: %d run\n", run);
  std::printf("  stuck starts (a page never reached the core): %d\n", stuck);
  std::printf("  starts recovered by rebuilding a view: %d\n", recovered);
  std::printf("  starts up with fewer than one web process per window: %d\n", shared_process);
  if (run > stuck) std::printf("  mean start %lld ms\n", up_ms / (run - stuck));
  return stuck == 0 ? 0 : 1;
}

int run_trials(int count, std::uint64_t seed, const std::string& binary) {
  std::printf("crash trials: %d, seed %llu\n", count, static_cast<unsigned long long>(seed));
  struct sigaction stop {};
  stop.sa_handler = request_stop;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  ToneModelHost host(/*paced=*/true);
  char socket_dir[] = "/tmp/zn-crash-XXXXXX";
  if (!::mkdtemp(socket_dir)) return 2;
  const std::string socket = std::string(socket_dir) + "/automation.sock";
  setenv("ZANDREL_AUTOMATION_SOCKET", socket.c_str(), 1);
  int status = 2;
  {
    AppHarness app({.mute_while_recording = true, .model_host = host.origin(), .binary = binary});
    if (!app.ok()) {
      std::fprintf(stderr, "the private services did not start: %s\n%s\n", app.failure().c_str(), app.log().c_str());
    } else if (!app.wait_log("Background-loaded local model: ParakeetV3", 120s)) {
      std::fprintf(stderr, "the tone bundle was never loaded\n%s\n", app.log().c_str());
    } else {
      Trials trials(app, host, socket, seed);
      if (!trials.connect()) {
        std::fprintf(stderr, "the automation socket did not answer\n");
      } else {
        for (int i = 1; i <= count && !g_stop; ++i)
          if (!trials.run(i)) break;
        status = trials.summary();
      }
    }
  }
  std::error_code ec;
  fs::remove_all(socket_dir, ec);
  return status;
}

}  // namespace
}  // namespace zandrel::system_test

int main(int argc, char** argv) {
  bool restarts = false;
  std::string binary = ZN_APP_BINARY;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--restarts") restarts = true;
    else if (arg == "--app" && i + 1 < argc) binary = argv[++i];
    else rest.emplace_back(arg);
  }
  const int count = !rest.empty() ? std::atoi(rest[0].c_str()) : 10;
  const std::uint64_t seed = rest.size() > 1 ? std::strtoull(rest[1].c_str(), nullptr, 10) : std::random_device{}();
  return restarts ? zandrel::system_test::run_restarts(count, seed, binary)
                  : zandrel::system_test::run_trials(count, seed, binary);
}
