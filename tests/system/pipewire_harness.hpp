#pragma once
// A private PipeWire for one test process, the sound stack of today's Linux desktops: `pipewire`,
// `wireplumber` and `pipewire-pulse`, each with a configuration of its own written into the test's
// runtime folder (nothing of the user's or the system's configuration is read but WirePlumber's stock
// Lua helpers), so the application talks to it through the PulseAudio protocol exactly as it does on a
// desktop. The devices are those of pulse.pa: two null sinks (speakers, micfeed) made by pipewire
// itself, and the virtual microphone "virtmic" fed from micfeed, made through pipewire-pulse the way a
// user's `pactl load-module` does. The three run in the foreground as children that the kernel ends
// with the test process.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "automation_client.hpp"
#include "pulse_harness.hpp"

namespace zandrel::system_test {

class PipeWireServer final : public SoundServer {
 public:
  PipeWireServer() {
    write_configuration();
    launch();
  }
  ~PipeWireServer() override {
    shut_down();
    remove_folders();
  }
  [[nodiscard]] const char* name() const override { return "PipeWire"; }

 private:
  std::string config_dir() const { return runtime_dir() + "/pipewire-config"; }
  std::string session_dir() const { return runtime_dir() + "/wireplumber-config"; }

  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  void write_configuration() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(config_dir(), ec);
    fs::create_directories(session_dir() + "/main.lua.d", ec);
    fs::create_directories(session_dir() + "/policy.lua.d", ec);
    // The graph's clock and the two null sinks; no hardware, no real-time module, no portal. The
    // speakers' monitor carries what the speakers play, after their volume and mute, as a loudspeaker
    // would (by default a PipeWire monitor taps the sound before them).
    write(config_dir() + "/pipewire.conf", R"(
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    mem.allow-mlock = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
               priority.driver = 20000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = speakers node.description = Speakers
               media.class = Audio/Sink audio.position = [ FL FR ] audio.rate = 48000
               monitor.channel-volumes = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = micfeed node.description = MicFeed
               media.class = Audio/Sink audio.position = [ MONO ] audio.rate = 48000 } }
]
)");
    // The PulseAudio protocol on $XDG_RUNTIME_DIR/pulse/native, where libpulse looks first.
    write(config_dir() + "/pipewire-pulse.conf", R"(
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:native" ] } }
]
)");
    // The session manager links streams to devices and keeps the defaults. Its D-Bus parts (device
    // reservation, the Flatpak portal, Bluetooth) are left out: a test has no session bus of its own
    // here, and WirePlumber ends when one it needs is missing.
    write(session_dir() + "/wireplumber.conf", R"(
context.properties = { log.level = 2 wireplumber.script-engine = lua-scripting }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
)");
    // With a configuration folder of its own WirePlumber reads nothing else: its stock helpers come along.
    const fs::path stock = "/usr/share/wireplumber";
    for (const char* f : {"00-functions.lua", "20-default-access.lua", "40-device-defaults.lua",
                          "40-stream-defaults.lua", "50-default-access-config.lua"})
      fs::copy_file(stock / "main.lua.d" / f, session_dir() + "/main.lua.d/" + f, ec);
    for (const char* f : {"00-functions.lua", "10-default-policy.lua"})
      fs::copy_file(stock / "policy.lua.d" / f, session_dir() + "/policy.lua.d/" + f, ec);
    write(session_dir() + "/main.lua.d/90-enable-all.lua", R"(
default_access.properties["enable-flatpak-portal"] = false
device_defaults.properties["use-persistent-storage"] = false
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
)");
    write(session_dir() + "/policy.lua.d/90-enable-all.lua", "default_policy.enable()\n");
    setenv("PIPEWIRE_CONFIG_DIR", config_dir().c_str(), 1);
    setenv("WIREPLUMBER_CONFIG_DIR", session_dir().c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
  }

  std::string process_logs() const override {
    std::string out;
    for (const char* name : {"pipewire.log", "wireplumber.log", "pipewire-pulse.log"}) {
      std::ifstream in(runtime_dir() + "/" + name, std::ios::binary);
      std::ostringstream read;
      read << in.rdbuf();
      const std::string text = read.str();
      out += std::string("== ") + name + "\n" + (text.size() > 4000 ? text.substr(text.size() - 4000) : text) + "\n";
    }
    return out;
  }

  bool start_processes() override {
    const std::string log = runtime_dir() + "/";
    daemon_ = spawn_child({"pipewire"}, -1, log + "pipewire.log", true);
    if (daemon_ <= 0) return false;
    // The others connect to its socket at once and give up when it does not take them yet: the socket
    // is there before it listens, and a connection in between is refused (WirePlumber then exits, and
    // no default is ever set). A loaded machine can take seconds over it: the wait ends when a
    // connection of our own is taken (any Unix-socket client does; closed at once), not at a count.
    (void)AutomationClient::connect(runtime_dir() + "/pipewire-0", std::chrono::seconds(20));
    // pipewire-pulse makes its socket's folder only when it finds none, and gives up when the folder
    // appears in between; the PulseAudio clients the harness polls it with make that folder too. It
    // is made first, as a user session's runtime folder has it.
    std::error_code ec;
    std::filesystem::create_directory(runtime_dir() + "/pulse", ec);
    std::filesystem::permissions(runtime_dir() + "/pulse", std::filesystem::perms::owner_all, ec);
    session_ = spawn_child({"wireplumber"}, -1, log + "wireplumber.log", true);
    pulse_ = spawn_child({"pipewire-pulse"}, -1, log + "pipewire-pulse.log", true);
    return session_ > 0 && pulse_ > 0;
  }

  void end_processes() override {
    // Clients first, the daemon last, as a user session's shutdown does.
    for (pid_t* p : {&pulse_, &session_, &daemon_}) {
      end_child(*p);
      *p = -1;
    }
  }

  bool make_devices() override {
    if (run({"pactl", "load-module", "module-remap-source", "source_name=virtmic", "master=micfeed.monitor",
             "channels=1", "channel_map=mono", "source_properties=device.description=Studio-Mic"}) != 0)
      return false;
    // WirePlumber keeps the defaults; it may take a moment to see the new source.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      run({"pactl", "set-default-sink", "speakers"});
      run({"pactl", "set-default-source", "virtmic"});
      if (defaults_are_set()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool defaults_are_set() {
    const std::string file = runtime_dir() + "/defaults.txt";
    const pid_t p = spawn({"pactl", "info"}, file);
    int status = 0;
    waitpid(p, &status, 0);
    std::ifstream in(file);
    bool sink = false, source = false;
    for (std::string line; std::getline(in, line);) {
      sink = sink || line == "Default Sink: speakers";
      source = source || line == "Default Source: virtmic";
    }
    return sink && source;
  }

  pid_t daemon_ = -1;
  pid_t session_ = -1;
  pid_t pulse_ = -1;
};

}  // namespace zandrel::system_test
