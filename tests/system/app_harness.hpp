#pragma once
// The whole application on a private desktop, for tests that drive it from outside as a user would.
//
// One `AppHarness` starts, each on its own private instance and in this order: a sound server with the
// virtual microphone (the PulseAudio daemon or PipeWire, `AppOptions::sound_server`; sound_servers.hpp,
// it points every XDG folder and HOME at scratch folders),
// Xvfb + openbox + xcompmgr (desktop_harness.hpp), a D-Bus session bus (`SessionBus`) with
// gnome-keyring's secret service unlocked on it, our GTK text window (text_target.c) holding the
// focus, and the real `zandrel` binary in a process group of its own. Before the binary starts, its
// settings file is written (config.json in the redirected settings folder: the Parakeet model, the
// chords and output mode of `AppOptions`, no sound cues), the models folder holds the Parakeet tone
// bundle (unless `AppOptions::model_on_disk` is false), a model catalogue file names that bundle's files
// with their sizes and digests and a loopback host (ZANDREL_MODEL_CATALOGUE), and the vocabulary file
// holds the rules of `AppOptions`.
// The binary gets the log filter and the extra environment of `AppOptions` (set for it alone), and,
// when asked, an automation socket in the scratch folder with a test client connected to it
// (automation_client.hpp; development builds only).
//
// The constructor returns once the application's pages talk to the core and the text window is in
// front again; `ok()` tells whether all of that happened and `failure()` why not. The destructor ends
// everything on every path: the application's whole process group (SIGTERM, then SIGKILL after a
// bound), the keyring, the bus, the desktop and the sound server, and removes the scratch folders.
// Every child also carries a parent-death signal, so a test killed by its time-out leaves nothing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation_client.hpp"
#include "desktop_harness.hpp"
#include "process_io.hpp"
#include "sound_servers.hpp"
#include "session_bus.hpp"
#include "storage/config.hpp"

namespace zandrel::system_test {

using namespace std::chrono_literals;

// What the pre-written settings and data files hold.
struct AppOptions {
  std::optional<std::string> push_to_talk = std::string("Control+Shift");
  std::optional<std::string> toggle_recording;
  bool copy_to_clipboard = false;
  // Whether the output is muted while a recording runs (the restore marker is written then).
  bool mute_while_recording = false;
  // The model host the catalogue names (an origin such as "http://127.0.0.1:PORT"); none: a port where
  // nothing listens, so a download fails at once.
  std::optional<std::string> model_host;
  // Vocabulary rules, original → replacement.
  std::vector<std::pair<std::string, std::string>> vocabulary;
  // The application's log filter (ZANDREL_LOG). The harness learns that the pages are up from the
  // commands' debug lines, so a filter given here keeps `zandrel::commands` at debug or finer.
  std::string log_level = "info,zandrel::commands=debug";
  // Further environment of the application (name, value), e.g. the service origins; set for it alone.
  std::vector<std::pair<std::string, std::string>> environment;
  // Whether the application listens on an automation socket with `automation()` connected to it.
  bool automation = false;
  // Whether every dictation is rewritten by the maker's service before delivery.
  bool auto_enhance_prompt = false;
  // The Parakeet bundle installed as the downloaded model; none: the tone bundle.
  std::optional<std::filesystem::path> bundle;
  // Whether a StatusNotifier host runs on the session bus before the application starts, so its tray
  // menu can be clicked (`click_tray`).
  bool tray_host = false;
  // The keyring the application meets: gnome-keyring unlocked, the same with its login collection
  // locked before the application starts, or no Secret Service on the bus at all.
  enum class Keyring { Unlocked, Locked, Absent };
  Keyring keyring = Keyring::Unlocked;
  // Whether the tone bundle is already in the models folder at start. Without it the profile is a fresh
  // one: the catalogue still names the bundle, to be downloaded from `model_host`, and the pill stays in
  // its static form, so the constructor does not wait for the pill's page to take the chord events.
  bool model_on_disk = true;
  // A Whisper model file the catalogue offers as Base (English), downloaded from `model_host` (which
  // must serve it: ToneModelHost's `whisper_base`); none: Base (English) keeps its built-in row.
  std::optional<std::filesystem::path> whisper_base;
  // Whether the one-time close-to-tray notice counts as shown already (so a close shows none).
  bool close_notice_shown = true;
  // Whether the pill's position lock is saved as on.
  bool lock_position = false;
  // The binary run as the application: the build's own, or a copy a long run keeps apart from rebuilds.
  std::string binary = ZN_APP_BINARY;
  // The application's command-line arguments (a `zandrel:` link, say), at each start of it.
  std::vector<std::string> arguments;
  // The sound server the desktop runs.
  SoundServerKind sound_server = SoundServerKind::PulseAudio;
  // Whether the text window has a menu bar (File, View) above its text.
  bool target_menu_bar = false;
};

class AppHarness {
 public:
  explicit AppHarness(AppOptions options = {}) : options_(std::move(options)) { ok_ = start(); }

  ~AppHarness() {
    automation_.reset();
    stop_app();
    expect_no_sanitizer_report(log());
    if (tray_host_ > 0) end_child(tray_host_);
    if (keyring_ > 0) end_child(keyring_);
    unsetenv("ZANDREL_MODEL_CATALOGUE");
  }
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }

  // The application's log so far (standard output and error).
  [[nodiscard]] std::string log() const { return slurp(log_path()).value_or(""); }
  // Waits until `needle` appears in the log after byte `from`; its position, or none.
  std::optional<std::size_t> wait_log(std::string_view needle, std::chrono::milliseconds limit, std::size_t from = 0) {
    std::optional<std::size_t> at;
    wait_until(
        [&] {
          const std::string text = log();
          const auto found = from < text.size() ? text.find(needle, from) : std::string::npos;
          if (found != std::string::npos) at = found;
          return at.has_value();
        },
        limit, 20ms);
    return at;
  }
  [[nodiscard]] std::size_t log_size() const { return log().size(); }

  // The text window: its whole text, its X window id, its process.
  [[nodiscard]] std::optional<std::string> target_text() const { return slurp(desktop_.dir() / "editor.txt"); }
  [[nodiscard]] const std::string& target_window() const { return target_window_; }
  [[nodiscard]] pid_t target_pid() const { return target_pid_; }
  // The menus of the text window's menu bar that opened so far, one name a line ("" when none did).
  [[nodiscard]] std::string target_menus_opened() const {
    return slurp(desktop_.dir() / "editor.txt.menus").value_or("");
  }
  // Starts a program on the private desktop; it is ended with the desktop.
  pid_t start_on_desktop(const std::vector<std::string>& argv) { return desktop_.start(argv); }
  // Gives the text window the focus back, as the user clicking into it would; false when it never takes
  // it within 30 s.
  bool focus_text_window() {
    return wait_until(
        [&] {
          if (active_window() == target_window_) return true;
          xdotool({"windowactivate", target_window_});
          return active_window() == target_window_;
        },
        30s, 200ms);
  }
  // The X window id in front, in decimal.
  [[nodiscard]] static std::string active_window() {
    std::string id = capture("xdotool getactivewindow");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }

  // The private sound server (to end and restart it).
  [[nodiscard]] SoundServer& sound_server() { return *pulse_; }

  // The application's settings (and usage data) folder, and its models folder.
  [[nodiscard]] std::filesystem::path config_dir() const { return std::filesystem::path(pulse_->data_dir()) / "zandrel"; }
  [[nodiscard]] std::filesystem::path models_dir() const { return config_dir() / "models"; }
  [[nodiscard]] const std::filesystem::path& scratch() const { return desktop_.dir(); }
  [[nodiscard]] pid_t app_pid() const { return app_; }

  // The client on the application's automation socket; only with `AppOptions::automation` and once
  // `ok()` (a restart connects a fresh one).
  [[nodiscard]] AutomationClient& automation() { return *automation_; }

  // The tone bundle's speech and the text it transcribes to.
  [[nodiscard]] static std::filesystem::path tone_dir() { return std::filesystem::path(PARAKEET_FIXTURES) / "tone"; }
  [[nodiscard]] static std::string tone_text() { return slurp(tone_dir() / "tone-text.txt").value_or(""); }
  // Plays the tone bundle's speech into the virtual microphone; returns once it has been played.
  static bool play_tone() { return run({"paplay", "--device=micfeed", (tone_dir() / "tone-48k.wav").string()}) == 0; }

  // The dashboard's X window: the visible "Zandrel" window of the dashboard's size (the pill is a small
  // one, and its keep-above state may not be set yet right after it maps); empty when none shows within
  // `limit`.
  static std::string dashboard_window(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string found;
    wait_until(
        [&] {
          std::istringstream ids(capture("xdotool search --onlyvisible --name '^Zandrel$'"));
          std::string id;
          while (ids >> id) {
            const std::string geometry = capture("xdotool getwindowgeometry " + id);
            const auto at = geometry.find("Geometry: ");
            if (at != std::string::npos && std::stoi(geometry.substr(at + 10)) >= 800) found = id;
          }
          return !found.empty();
        },
        limit, std::chrono::milliseconds(100));
    return found;
  }

  // The pill's X window as it is on screen (the visible "Zandrel" window kept above the others), in
  // screen coordinates; none when it does not show within 20 s.
  struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
  };
  static std::optional<WindowBox> pill_window() {
    std::optional<WindowBox> box;
    wait_until(
        [&] {
          std::istringstream ids(capture("xdotool search --onlyvisible --name '^Zandrel$'"));
          for (std::string id; ids >> id;) {
            if (capture("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos) continue;
            std::istringstream shell(capture("xdotool getwindowgeometry --shell " + id));
            WindowBox b{-1, -1, -1, -1};
            for (std::string line; std::getline(shell, line);) {
              const auto eq = line.find('=');
              if (eq == std::string::npos) continue;
              const int v = std::atoi(line.c_str() + eq + 1);
              const std::string key = line.substr(0, eq);
              if (key == "X") b.x = v;
              else if (key == "Y") b.y = v;
              else if (key == "WIDTH") b.width = v;
              else if (key == "HEIGHT") b.height = v;
            }
            if (b.x >= 0 && b.y >= 0 && b.width > 0 && b.height > 0) box = b;
          }
          return box.has_value();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    return box;
  }

  static int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_child(args);
  }
  // The clipboard's text as another X client reads it, or none.
  [[nodiscard]] std::optional<std::string> clipboard() const {
    return capture_output({"xclip", "-o", "-selection", "clipboard"}, desktop_.dir() / "xclip.out");
  }

  // Starts the binary again as a second process with `args`, waits for it to end; its exit status.
  std::optional<int> run_second_instance(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    std::vector<std::string> argv{options_.binary};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn_child(argv, -1, (desktop_.dir() / "second.log").string(), true);
    if (pid <= 0) return std::nullopt;
    auto code = wait_exit(pid, limit);
    if (!code) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return code;
  }

  // Ends the application's whole process group with SIGKILL at once, as a crash would, and reaps it.
  void kill_app() {
    if (app_ <= 0) return;
    kill(-app_, SIGKILL);
    waitpid(app_, nullptr, 0);
    app_ = -1;
  }

  // Holds the push-to-talk chord, waits (from log byte `from`) until the pill's page has started the
  // recording, plays the tone into the microphone and lets go; false when a step failed (`failure()`
  // tells which). The chord is let go on every path.
  bool speak_with_push_to_talk(std::size_t from) {
    if (xdotool({"keydown", "Control_L", "Shift_L"}) != 0) return note("xdotool could not press the chord");
    const bool started = wait_log("Push-to-talk activated", 30s, from) &&
                         wait_log("Command start_recording from main answered ok", 30s, from);
    const bool played = started && play_tone();
    const bool released = xdotool({"keyup", "Shift_L", "Control_L"}) == 0;
    if (!started) return note("the recording never started");
    if (!played) return note("the tone could not be played into the microphone");
    if (!released) return note("xdotool could not let go of the chord");
    return true;
  }

  // Starts the binary again on the same folders, desktop, sound server and keyring after `kill_app` or
  // `stop_app`; true once it is up as after the constructor (`failure()` tells why not). The log
  // starts afresh: the earlier run's is kept as `previous_log()`. Without `for_chords` it returns once
  // setup finished and both pages talk to the core, without waiting for the pill's page to take the
  // chord events or for the text window to get the focus back (for a caller that drives the
  // application only through its automation socket next).
  bool restart_app(bool for_chords = true) {
    if (app_ > 0) return note("the application is still running");
    automation_.reset();
    expect_no_sanitizer_report(log());
    std::error_code ec;
    std::filesystem::copy_file(log_path(), desktop_.dir() / "zandrel.previous.log",
                               std::filesystem::copy_options::overwrite_existing, ec);
    // Emptied here: the new process truncates it only once it runs, and until then the earlier run's
    // lines would tell that the new one is up.
    std::filesystem::resize_file(log_path(), 0, ec);
    return start_app(for_chords);
  }
  [[nodiscard]] std::string previous_log() const { return slurp(desktop_.dir() / "zandrel.previous.log").value_or(""); }

  // Sends `signal` to the application alone, as a session or a terminal does, and waits at most `limit`
  // for it to end; its exit status, none when it did not end (it is then killed). Whatever of its group
  // outlived it goes too.
  std::optional<int> signal_app(int signal, std::chrono::milliseconds limit) {
    if (app_ <= 0) return std::nullopt;
    kill(app_, signal);
    return wait_app_exit(limit);
  }
  // Waits at most `limit` for the application to end on its own (after a quit from inside); as above.
  std::optional<int> wait_app_exit(std::chrono::milliseconds limit) {
    if (app_ <= 0) return std::nullopt;
    auto code = wait_exit(app_, limit);
    if (!code) {
      kill(-app_, SIGKILL);
      waitpid(app_, nullptr, 0);
    }
    kill(-app_, SIGKILL);
    app_ = -1;
    return code;
  }

  // The tray: waits until the running application's menu has reached the host (its `count`-th
  // registration in this harness), then clicks the item labelled `label`. Only with `tray_host`.
  bool click_tray(const std::string& label, int count = 1) {
    const auto lines = desktop_.dir() / "tray-host.txt";
    const std::string menu_line = "menu Open Dashboard|Quit Zandrel\n";
    const bool registered = wait_until(
        [&] {
          const std::string text = slurp(lines).value_or("");
          int seen = 0;
          for (auto at = text.find(menu_line); at != std::string::npos; at = text.find(menu_line, at + 1)) ++seen;
          return seen >= count;
        },
        30s, 50ms);
    if (!registered) return note("the tray menu never reached the host");
    {
      std::ofstream out(desktop_.dir() / "tray-click.txt");
      out << label;
    }
    kill(tray_host_, SIGUSR1);
    return wait_until([&] { return slurp(lines).value_or("").find("clicked " + label) != std::string::npos; }, 10s, 20ms) ||
           note("the tray host did not click " + label);
  }

  // Ends the application's process group: SIGTERM, and SIGKILL when it has not ended within 30 s.
  std::optional<int> stop_app() {
    if (app_ <= 0) return std::nullopt;
    kill(-app_, SIGTERM);
    auto code = wait_exit(app_, 30s);
    if (!code) {
      kill(-app_, SIGKILL);
      waitpid(app_, nullptr, 0);
    }
    // Whatever of the group outlived the application (its web processes) goes too.
    kill(-app_, SIGKILL);
    app_ = -1;
    return code;
  }

 private:
  bool note(std::string why) {
    failure_ = std::move(why);
    return false;
  }

  bool start() {
    if (!pulse_->ok()) return note(std::string("the private ") + pulse_->name() + " server did not start");
    if (!desktop_.ok()) return note("Xvfb and openbox did not start");
    desktop_.start({"xcompmgr"});
    if (!bus_.ok()) return note("the session bus did not start");
    setenv("HOME", pulse_->data_dir().c_str(), 1);
    if (options_.keyring != AppOptions::Keyring::Absent && !start_keyring())
      return note("gnome-keyring did not answer on the session bus");
    if (options_.keyring == AppOptions::Keyring::Locked &&
        capture("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login")
                .find("method return") == std::string::npos)
      return note("the keyring's login collection could not be locked");
    if (options_.tray_host && !start_tray_host()) return note("the StatusNotifier host did not start");
    if (!write_files()) return false;
    if (!open_text_window()) return note("the text window never came to the front");
    return start_app();
  }

  [[nodiscard]] std::filesystem::path log_path() const { return desktop_.dir() / "zandrel.log"; }

  // A sanitizer's report in the application's output fails the test. UndefinedBehaviorSanitizer in an
  // AddressSanitizer build writes to standard error whatever its log_path says, and a report of a run
  // the test never looked at would otherwise go with the scratch folder.
  static void expect_no_sanitizer_report(const std::string& output) {
    for (const std::string_view marker :
         {": runtime error: ", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer"}) {
      const auto at = output.find(marker);
      if (at == std::string::npos) continue;
      const auto line = output.rfind('\n', at);
      ADD_FAILURE() << "the application's sanitizer report:\n"
                    << output.substr(line == std::string::npos ? 0 : line + 1, 6000);
      return;
    }
  }

  bool start_keyring() {
    // The password reaches the daemon on its standard input, from a file only this user can read.
    const auto password = desktop_.dir() / "keyring-password";
    {
      std::ofstream out(password);
      out << "system-test";
    }
    ::chmod(password.c_str(), 0600);
    keyring_ = spawn_child({"sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                            password.string()});
    if (keyring_ <= 0) return false;
    // Asked without auto-start: a call to the service itself would have the bus start a second daemon.
    return wait_until(
        [] {
          return capture("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                         "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets")
                     .find("boolean true") != std::string::npos;
        },
        20s, 50ms);
  }

  bool start_tray_host() {
    const auto lines = desktop_.dir() / "tray-host.txt";
    tray_host_ = spawn_child({"/usr/bin/python3", ZN_SOURCE_DIR "/tests/system/status_notifier_host.py", lines.string(),
                              "--click-on-usr1", (desktop_.dir() / "tray-click.txt").string()});
    return tray_host_ > 0 &&
           wait_until([&] { return slurp(lines).value_or("").find("ready\n") != std::string::npos; }, 20s, 50ms);
  }

  static std::string sha256_of(const std::filesystem::path& p) {
    const std::string out = capture("sha256sum '" + p.string() + "'");
    return out.substr(0, out.find(' '));
  }

  bool write_files() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The tone bundle as the downloaded Parakeet model, and a catalogue that lists exactly its files.
    const fs::path bundle = models_dir() / "parakeet-tdt-0.6b-v3-int8";
    const fs::path source = options_.model_on_disk ? bundle : options_.bundle.value_or(tone_dir());
    if (options_.model_on_disk) fs::create_directories(bundle, ec);
    std::string files;
    for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}) {
      if (options_.model_on_disk) {
        fs::copy_file(options_.bundle.value_or(tone_dir()) / name, bundle / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return note(std::string("the tone bundle could not be copied: ") + ec.message());
      }
      const std::string digest = sha256_of(source / name);
      if (digest.size() != 64) return note("sha256sum failed");
      if (!files.empty()) files += ",";
      files += "{\"name\":\"" + std::string(name) + "\",\"bytes\":" + std::to_string(fs::file_size(source / name)) +
               ",\"sha256\":\"" + digest + "\"}";
    }
    const fs::path catalogue = desktop_.dir() / "catalogue.json";
    {
      // Nothing listens on port 9 (discard): a download attempt fails at once instead of leaving.
      std::ofstream out(catalogue);
      out << R"({"host":")" << options_.model_host.value_or("http://127.0.0.1:9")
          << R"(","models":{"parakeet-v3":{"files":[)" << files << "]}";
      if (options_.whisper_base) {
        const std::string digest = sha256_of(*options_.whisper_base);
        if (digest.size() != 64) return note("sha256sum failed");
        out << R"(,"base.en":{"files":[{"name":"ggml-base.en.bin","bytes":)" << fs::file_size(*options_.whisper_base)
            << R"(,"sha256":")" << digest << R"("}]})";
      }
      out << "}}";
    }
    setenv("ZANDREL_MODEL_CATALOGUE", catalogue.c_str(), 1);

    storage::Config config = storage::Config::defaults();
    config.transcription.model = "parakeet-v3";
    config.hotkeys.push_to_talk = options_.push_to_talk;
    config.hotkeys.toggle_recording = options_.toggle_recording;
    config.audio.recording_sound_enabled = false;
    config.ui.autostart_initialized = true;
    config.ui.dashboard_close_notice_shown = options_.close_notice_shown;
    config.ui.lock_position = options_.lock_position;
    config.output.copy_to_clipboard = options_.copy_to_clipboard;
    config.audio.mute_system_audio_while_recording = options_.mute_while_recording;
    config.output.auto_enhance_prompt = options_.auto_enhance_prompt;
    if (auto saved = storage::Config::save_to(config_dir() / "config.json", config); !saved)
      return note("config.json could not be written: " + saved.error().text());

    if (!options_.vocabulary.empty()) {
      std::string entries;
      int n = 0;
      for (const auto& [original, replacement] : options_.vocabulary) {
        if (!entries.empty()) entries += ",";
        entries += R"({"id":"rule-)" + std::to_string(++n) + R"(","original":")" + original + R"(","replacement":")" +
                   replacement +
                   R"(","category":null,"autoDetectedMetadata":null,"auditReviewedAt":null,)"
                   R"("createdAt":"2026-01-01T00:00:00+00:00","updatedAt":"2026-01-01T00:00:00+00:00"})";
      }
      std::ofstream out(config_dir() / "vocabulary.json");
      out << R"({"entries":[)" << entries << "]}";
    }
    return true;
  }

  bool open_text_window() {
    const auto text = desktop_.dir() / "editor.txt";
    const auto id = desktop_.dir() / "editor.id";
    std::vector<std::string> argv{ZN_TEXT_TARGET, text.string(), id.string(), "editor"};
    if (options_.target_menu_bar) argv.emplace_back("menubar");
    target_pid_ = desktop_.start(argv);
    return wait_until(
        [&] {
          auto s = slurp(id);
          if (!s || s->empty()) return false;
          target_window_ = *s;
          return active_window() == target_window_;
        },
        30s, 50ms);
  }

  bool start_app(bool for_chords = true) {
    setenv("ZANDREL_LOG", options_.log_level.c_str(), 1);
    unsetenv("SENTRY_DSN");
    unsetenv("ZANDREL_WEBVIEW_RECOVERY");
    // The scratch folder is private to this user (mkdtemp), as the socket's folder must be.
    const std::string socket = (desktop_.dir() / "automation.sock").string();
    {
      // Set for the application alone: whatever the test's own environment held comes back after.
      std::vector<std::pair<std::string, std::string>> extra = options_.environment;
      if (options_.automation) extra.emplace_back("ZANDREL_AUTOMATION_SOCKET", socket);
      std::vector<std::pair<std::string, std::optional<std::string>>> saved;
      for (const auto& [name, value] : extra) {
        const char* before = std::getenv(name.c_str());
        saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
      }
      std::vector<std::string> argv{options_.binary};
      argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
      app_ = spawn_child(argv, -1, log_path().string(), true, true);
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
      }
    }
    if (app_ <= 0) return note("the application could not be started");
    if (options_.automation) {
      automation_.emplace(AutomationClient::connect(socket, 120s));
      if (!automation_->connected()) return note("the automation socket never opened");
    }
    // Both pages talk to the core through the bridge.
    if (!wait_log("Command get_window_label from main answered ok", 120s) ||
        !wait_log("Command get_window_label from dashboard answered ok", 60s))
      return note("the pages never reached the core");
    if (!wait_log("Zandrel desktop app initialized successfully", 30s)) return note("setup never finished");
    if (!for_chords) return true;
    // The pill's page asks for the vocabulary suggestions in the same step that subscribes it to the
    // chord events: once that is answered, a chord reaches the page. Without a model it never does.
    if (options_.model_on_disk && !wait_log("Command vocabulary_suggestions from main answered ok", 60s))
      return note("the pill's page never subscribed to the chord events");
    // The pill ignores chords until its sign-in check has answered.
    if (!wait_log("Command check_session from main answered", 60s))
      return note("the pill's page never finished its sign-in check");
    // The dashboard may have come up in front: give the text window the focus back. The dashboard is
    // shown once its page reaches the core and takes the focus when the window manager maps it, which on
    // a loaded machine can come after a first check: wait for it to show (a start by a link keeps it
    // down, and a start that shows none only costs the wait's limit).
    if (options_.arguments.empty()) (void)dashboard_window(std::chrono::seconds(10));
    if (!focus_text_window()) return note("the text window could not get the focus back");
    return true;
  }

  AppOptions options_;
  std::unique_ptr<SoundServer> pulse_ = start_sound_server(options_.sound_server);
  XDesktop desktop_;
  SessionBus bus_{options_.keyring == AppOptions::Keyring::Absent ? SessionBus::Activation::Off
                                                                   : SessionBus::Activation::On};
  pid_t keyring_ = -1;
  pid_t tray_host_ = -1;
  pid_t target_pid_ = -1;
  std::string target_window_;
  pid_t app_ = -1;
  std::optional<AutomationClient> automation_;
  bool ok_ = false;
  std::string failure_;
};

}  // namespace zandrel::system_test
