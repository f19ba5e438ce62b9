// A returning user's profile for the start bench (app_bench.sh), made on the desktop, bus, keyring and
// sound server the bench has started, in the folders its environment names (XDG_CONFIG_HOME,
// XDG_DATA_HOME): the settings file (the Parakeet model chosen, no sound cues), the tone bundle as the
// downloaded model, a model catalogue that lists that bundle, and a session stored by signing the real
// application in once against the loopback stand-in of the maker's service.
//
//   returning_user ZANDREL DIR
//
// DIR (made by the caller) receives the catalogue and a stand-in `xdg-open` that appends every address
// the application opens to DIR/opened.txt. Once the session is stored and the application has ended,
// the program prints the environment every later start needs, one NAME=VALUE a line (the stand-in's
// origin as the service origins, the catalogue, a PATH with the stand-in browser first), then "ready",
// and keeps serving the stand-in (the stored session refreshes against it at every start) until it is
// sent SIGTERM or SIGINT. Failures are printed on standard error with the application's log and end
// the program with status 1.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "automation_client.hpp"
#include "cloud_sign_in.hpp"
#include "desktop_harness.hpp"
#include "process_io.hpp"
#include "mock_maker_service.hpp"
#include "storage/config.hpp"

namespace zs = zandrel::system_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBundleFiles[] = {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx",
                                        "vocab.txt"};

int fail(const std::string& why, const fs::path& log = {}) {
  std::fprintf(stderr, "returning_user: %s\n", why.c_str());
  if (!log.empty()) std::fprintf(stderr, "%s\n", zs::slurp(log).value_or("").c_str());
  return 1;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The tone bundle as the downloaded Parakeet model, and a catalogue naming exactly its files (a host
// where nothing listens: nothing is downloaded).
bool write_model(const fs::path& models, const fs::path& catalogue) {
  const fs::path bundle = models / "parakeet-tdt-0.6b-v3-int8";
  std::error_code ec;
  fs::create_directories(bundle, ec);
  std::string files;
  for (const char* name : kBundleFiles) {
    const fs::path source = fs::path(PARAKEET_FIXTURES) / "tone" / name;
    fs::copy_file(source, bundle / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    const std::string sum = zs::capture("sha256sum '" + source.string() + "'");
    if (sum.size() < 64) return false;
    if (!files.empty()) files += ",";
    files += R"({"name":")" + std::string(name) + R"(","bytes":)" + std::to_string(fs::file_size(source)) +
             R"(,"sha256":")" + sum.substr(0, 64) + "\"}";
  }
  std::ofstream out(catalogue);
  out << R"({"host":"http://127.0.0.1:9","models":{"parakeet-v3":{"files":[)" << files << "]}}}";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: returning_user ZANDREL DIR\n");
    return 2;
  }
  const std::string binary = argv[1];
  const fs::path dir = argv[2];
  const fs::path config_home = env_or("XDG_CONFIG_HOME", env_or("HOME", "") + "/.config");
  const fs::path data_home = env_or("XDG_DATA_HOME", env_or("HOME", "") + "/.local/share");

  // Blocked before any thread starts, so the stand-in's threads leave them to the final wait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const fs::path catalogue = dir / "catalogue.json";
  if (!write_model(data_home / "zandrel" / "models", catalogue)) return fail("the tone bundle could not be installed");
  auto config = zandrel::storage::Config::defaults();
  config.transcription.model = "parakeet-v3";
  config.audio.recording_sound_enabled = false;
  config.ui.autostart_initialized = true;
  config.ui.dashboard_close_notice_shown = true;
  // The chord the bench holds for its dictations (xdotool keydown Control_L Shift_L).
  config.hotkeys.push_to_talk = "Control+Shift";
  if (auto saved = zandrel::storage::Config::save_to(config_home / "zandrel" / "config.json", config); !saved)
    return fail("config.json could not be written: " + saved.error().text());
  fs::create_directories(dir / "bin");
  {
    std::ofstream out(dir / "bin" / "xdg-open");
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "opened.txt").string() << "'\n";
  }
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);

  zandrel::testing::MockMakerService service;
  const std::string path = (dir / "bin").string() + ":" + env_or("PATH", "/usr/bin:/bin");
  setenv("VITE_API_URL", service.origin().c_str(), 1);
  setenv("VITE_WEB_URL", service.origin().c_str(), 1);
  setenv("ZANDREL_MODEL_CATALOGUE", catalogue.c_str(), 1);
  setenv("PATH", path.c_str(), 1);
  const fs::path socket = dir / "automation.sock";
  const fs::path log = dir / "sign-in.log";
  setenv("ZANDREL_AUTOMATION_SOCKET", socket.c_str(), 1);
  const pid_t app = zs::spawn_child({binary}, -1, log.string(), true, true);
  unsetenv("ZANDREL_AUTOMATION_SOCKET");
  if (app <= 0) return fail("the application could not be started");
  const auto end_app = [&] {
    kill(-app, SIGTERM);
    const bool ended = zs::wait_until([&] { return waitpid(app, nullptr, WNOHANG) == app; }, 30s, 20ms);
    kill(-app, SIGKILL);
    if (!ended) waitpid(app, nullptr, 0);
  };
  {
    auto client = zs::AutomationClient::connect(socket.string(), 120s);
    zs::CloudSignIn session;
    const auto signed_in = client.connected() ? zs::sign_in(client, service, session) : ::testing::AssertionFailure();
    if (!signed_in) {
      end_app();
      return fail(client.connected() ? signed_in.message() : "the automation socket never opened", log);
    }
  }
  end_app();

  std::printf("VITE_API_URL=%s\nVITE_WEB_URL=%s\nZANDREL_MODEL_CATALOGUE=%s\nPATH=%s\nready\n", service.origin().c_str(),
              service.origin().c_str(), catalogue.c_str(), path.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
