#pragma once
// Starts a private sound server for one test process and stops it again: a fresh 0700 XDG_RUNTIME_DIR
// (and data and state folders), the server (here `pulseaudio -n` with tests/system/pulse.pa; PipeWire in
// pipewire_harness.hpp), silence streams on both null sinks (idle null sinks otherwise deliver in
// bursts), and a probe that waits until the microphone and the speakers' monitor deliver them; `ok()`
// waits for the probe, so whatever a test starts before asking (a desktop) is started meanwhile.
// Also runs the small helpers the tests need (paplay, parec) as child processes it cleans up.
// The server runs in the foreground as a child that the kernel ends with the test process, so a test
// killed by its time-out leaves no sound server behind.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process_io.hpp"
#include "x_harness.hpp"

extern char** environ;

namespace zandrel::system_test {

inline std::string temp_folder(const char* tag) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string("zandrel-") + tag + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) return {};
  chmod(templ.c_str(), 0700);
  return templ;
}

// Runs a program with arguments (its standard output discarded); returns its exit status (waits).
inline int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a program in the background; stdout to `out_file` when given.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& out_file = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out_file.empty()) posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// A fresh 0700 folder, removed with its content at destruction.
struct TempFolder {
  TempFolder() : path(temp_folder("tmp")) {}
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path;
};

// A private sound server that speaks the PulseAudio protocol on $XDG_RUNTIME_DIR/pulse/native, with the
// devices of pulse.pa: sinks "speakers" (Speakers, default) and "micfeed" (MicFeed), and the mono source
// "virtmic" (Studio-Mic, default) that records what is played to micfeed. Constructing one points this
// process's XDG folders at fresh scratch folders; only one lives at a time.
class SoundServer {
 public:
  virtual ~SoundServer() = default;
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // How a start ends: at once, with a probe that `ok()` waits for until the silence streams come
  // through, or only once the virtual microphone records (a fresh null sink may hand its monitor nothing
  // for a second or two), as a real microphone does right after a user's `systemctl --user restart` of
  // the server.
  enum class Settle { Probe, UntilRecording };

  // Ends the server the way a crash or a user's restart does (its clients lose their connection), then
  // starts a fresh one on the same socket. `ok()` tells whether the new one came up.
  void kill_server() { shut_down(); }
  void start_again(Settle settle = Settle::Probe) { launch(settle); }

  // Whether the server came up and delivers the silence it plays. The first call after a start waits for
  // the probe started with it (40 s at most).
  [[nodiscard]] bool ok() {
    if (probe_ > 0) {
      int status = 0;
      pid_t ended = -1;
      do ended = waitpid(probe_, &status, 0);
      while (ended < 0 && errno == EINTR);
      ok_ = ended == probe_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      probe_ = -1;
      if (!ok_) std::fprintf(stderr, "%s did not deliver the silence it plays\n", name());
    }
    return ok_;
  }
  [[nodiscard]] const std::string& runtime_dir() const { return runtime_; }
  [[nodiscard]] const std::string& data_dir() const { return data_; }
  // "PulseAudio" or "PipeWire", for messages.
  [[nodiscard]] virtual const char* name() const = 0;

 protected:
  SoundServer() {
    runtime_ = temp_folder("pulse");
    data_ = temp_folder("data");
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("XDG_STATE_HOME", data_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", data_.c_str(), 1);
    unsetenv("PULSE_SERVER");
    unsetenv("DISPLAY");
  }
  // The derived destructor calls this before its own members go.
  void remove_folders() {
    std::error_code ec;
    std::filesystem::remove_all(runtime_, ec);
    std::filesystem::remove_all(data_, ec);
  }

  // Starts the server's processes; true once they run (the devices may still be missing).
  virtual bool start_processes() = 0;
  // Ends them, waiting for each to exit.
  virtual void end_processes() = 0;
  // Makes the devices of pulse.pa that the processes' own configuration did not.
  virtual bool make_devices() { return true; }

  // What the server's processes wrote, for a test whose server did not come up.
  virtual std::string process_logs() const { return {}; }

  void launch(Settle settle = Settle::Probe) {
    launch_processes(settle);
    if (!ok_) std::fprintf(stderr, "%s did not come up; its processes wrote:\n%s\n", name(), process_logs().c_str());
  }
  void launch_processes(Settle settle) {
    if (!start_processes()) return;
    // Bounded by time rather than tries: beside a full test run a server can take seconds to answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ok_ && std::chrono::steady_clock::now() < until) {
      ok_ = run({"pactl", "info"}) == 0;
      if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!ok_ || !(ok_ = make_devices())) return;
    // Idle null sinks deliver in bursts; a steady silence keeps the clocks of both ticking.
    silence_.push_back(spawn({"pacat", "--playback", "--device=micfeed", "--format=s16le", "--rate=48000",
                              "--channels=1", "--latency-msec=20", "/dev/zero"}));
    silence_.push_back(spawn({"pacat", "--playback", "--device=speakers", "--format=s16le", "--rate=48000",
                              "--channels=2", "--latency-msec=20", "/dev/zero"}));
    if (settle == Settle::Probe) {
      // The first audio of the microphone can take seconds (the PulseAudio daemon's remapped source
      // takes two): the server is ready once it and the speakers' monitor both deliver the silence.
      probe_ = spawn({"sh", "-c", delivers("virtmic") + " && " + delivers("speakers.monitor")});
      return;
    }
    do ok_ = microphone_records();
    while (!ok_ && std::chrono::steady_clock::now() < until);
  }
  // A command that succeeds once 100 ms of audio has come from `source`; a server that delivers none in
  // 20 s is broken.
  static std::string delivers(const std::string& source) {
    return "test \"$(timeout 20 parec --device=" + source +
           " --raw --format=s16le --rate=48000 --channels=1 --latency-msec=20 2>/dev/null | head -c 9600 | wc -c)\" = 9600";
  }
  // Whether a recorder on the virtual microphone gets a tenth of a second of audio within 3 s (a short
  // latency: PipeWire otherwise hands a new recorder its first audio after seconds).
  static bool microphone_records() {
    return capture("timeout 3 parec --latency-msec=10 --device=virtmic --format=s16le --rate=48000 --channels=1 "
                   "| head -c 9600 | wc -c")
               .rfind("9600", 0) == 0;
  }
  void shut_down() {
    if (probe_ > 0) stop(probe_);
    probe_ = -1;
    for (pid_t p : silence_) stop(p);
    silence_.clear();
    // Waits for the server to end (it writes its log on the way out) before anything is removed.
    end_processes();
    ok_ = false;
  }

 private:
  std::string runtime_;
  std::string data_;
  bool ok_ = false;
  pid_t probe_ = -1;
  std::vector<pid_t> silence_;
};

// The PulseAudio daemon, run in the foreground with `script` (tests/system/pulse.pa).
class PulseServer final : public SoundServer {
 public:
  explicit PulseServer(const std::string& script) : script_(script) { launch(); }
  ~PulseServer() override {
    shut_down();
    remove_folders();
  }
  [[nodiscard]] const char* name() const override { return "PulseAudio"; }

 private:
  bool start_processes() override {
    server_ = spawn_child({"pulseaudio", "-n", "-F", script_, "--daemonize=no", "--exit-idle-time=-1",
                           "--log-target=file:" + runtime_dir() + "/pulse.log"});
    return server_ > 0;
  }
  void end_processes() override {
    end_child(server_);
    server_ = -1;
  }

  std::string script_;
  pid_t server_ = -1;
};

}  // namespace zandrel::system_test
