// The real application driven through its automation socket on a private desktop (Xvfb, openbox,
// xcompmgr, a private sound server and D-Bus session, every data folder redirected): each window's
// commands answer as that window's page would get them, settings written through update_settings
// read back the same and reach the settings file, the fresh history is empty, an event the core
// sends to the pages reaches the socket too, and a quit removes the socket.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "automation_client.hpp"
#include "cloud_sign_in.hpp"
#include "desktop_harness.hpp"
#include "process_io.hpp"
#include "pulse_harness.hpp"
#include "session_bus.hpp"
#include "mock_maker_service.hpp"
#include "support/loopback_server.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

// The application in a process group of its own: the whole group (its web processes too) is ended
// with SIGKILL when the test leaves, after a clean quit or not.
class AppProcess {
 public:
  explicit AppProcess(const std::string& log) : pid_(spawn_child({ZN_APP_BINARY}, -1, log, true, true)), group_(pid_) {}
  ~AppProcess() {
    if (group_ <= 0) return;
    kill(-group_, SIGKILL);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;
  [[nodiscard]] pid_t pid() const { return pid_; }

  // SIGTERM, then the exit status once the process ended within `limit`.
  std::optional<int> quit(std::chrono::milliseconds limit) {
    kill(pid_, SIGTERM);
    const auto code = wait_exit(pid_, limit);
    if (code) pid_ = -1;
    return code;
  }

 private:
  pid_t pid_;
  pid_t group_;
};


// The private desktop, sound server, session bus and keyring, with the application started on them and the
// test's client connected to its automation socket. `extra_env` is set for the application only.
class AutomatedApp {
 public:
  explicit AutomatedApp(const std::vector<std::pair<std::string, std::string>>& extra_env = {})
      : pulse_(ZN_SOURCE_DIR "/tests/system/pulse.pa") {
    if (!pulse_.ok() || !desktop_.ok()) return;
    desktop_.start({"xcompmgr"});
    if (!wait_until([] { return capture("xprop -root _NET_SUPPORTED").find("_NET") != std::string::npos; }, 10s)) return;
    bus_.emplace();
    if (!bus_->ok()) return;
    setenv("HOME", pulse_.data_dir().c_str(), 1);
    // A keyring on the private bus, unlocked with a test password, for the account's storage key.
    const std::string password = (desktop_.dir() / "keyring-password").string();
    std::ofstream(password) << "test-keyring-pw";
    desktop_.start({"sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets < '" + password + "'"});
    if (!wait_until(
            [] {
              return capture("dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus "
                             "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets")
                         .find("boolean true") != std::string::npos;
            },
            20s, 50ms))
      return;
    setenv("ZANDREL_LOG", "info,zandrel::commands=debug", 1);
    unsetenv("SENTRY_DSN");
    // The desktop's scratch folder is private to this user (mkdtemp), as the socket's folder must be.
    socket_ = (desktop_.dir() / "automation.sock").string();
    log_ = (desktop_.dir() / "zandrel.log").string();
    setenv("ZANDREL_AUTOMATION_SOCKET", socket_.c_str(), 1);
    for (const auto& [name, value] : extra_env) setenv(name.c_str(), value.c_str(), 1);
    app_.emplace(log_);
    unsetenv("ZANDREL_AUTOMATION_SOCKET");
    for (const auto& [name, value] : extra_env) unsetenv(name.c_str());
    if (app_->pid() <= 0) return;
    client_.emplace(AutomationClient::connect(socket_, 90s));
  }
  AutomatedApp(const AutomatedApp&) = delete;
  AutomatedApp& operator=(const AutomatedApp&) = delete;

  [[nodiscard]] bool ok() const { return client_ && client_->connected(); }
  [[nodiscard]] std::string log() const { return slurp(log_).value_or(""); }
  [[nodiscard]] const std::string& socket() const { return socket_; }
  [[nodiscard]] const std::string& data_dir() const { return pulse_.data_dir(); }
  AutomationClient& client() { return *client_; }
  AppProcess& process() { return *app_; }

 private:
  PulseServer pulse_;  // first: it points every XDG folder at scratch folders of its own
  XDesktop desktop_;
  std::optional<SessionBus> bus_;
  std::string socket_;
  std::string log_;
  std::optional<AppProcess> app_;  // last: ended before the services it runs on
  std::optional<AutomationClient> client_;
};

TEST(AutomationSystem, TheRealBinaryAnswersThroughTheSocketAndMirrorsItsEvents) {
  AutomatedApp app;
  ASSERT_TRUE(app.ok()) << app.log();
  const auto text = [&] { return app.log(); };
  const std::string& socket = app.socket();
  AutomationClient& client = app.client();
  EXPECT_NE(text().find("Automation socket listening at " + socket), std::string::npos) << text();
  EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Each window's command runs as that window's page would send it.
  for (const char* window : {"main", "dashboard"}) {
    SCOPED_TRACE(window);
    const auto label = client.call(window, "get_window_label");
    ASSERT_TRUE(label.has_value()) << text();
    EXPECT_TRUE(label->ok);
    EXPECT_EQ(label->value, window);
  }
  EXPECT_NE(text().find("Command get_window_label from dashboard answered ok"), std::string::npos) << text();
  const auto unknown = client.call("main", "no_such_command");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->ok);
  EXPECT_EQ(unknown->value, "Command no_such_command not found");

  // Settings round trip: one field changed, everything else as it was, and the file on disk agrees.
  const auto before = client.call("dashboard", "get_settings");
  ASSERT_TRUE(before && before->ok) << text();
  ASSERT_TRUE(before->value.is_object()) << before->value.dump();
  Json changed = before->value;
  const bool punctuation = changed.at("auto_punctuation").get<bool>();
  changed["auto_punctuation"] = !punctuation;
  const auto stored = client.call("dashboard", "update_settings", Json{{"settings", changed}});
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->ok) << stored->value.dump();
  EXPECT_EQ(stored->value, nullptr);
  const auto after = client.call("dashboard", "get_settings");
  ASSERT_TRUE(after && after->ok);
  EXPECT_EQ(after->value, changed);
  auto file = Json::parse(slurp(app.data_dir() + "/zandrel/config.json").value_or("null"), nullptr, false);
  ASSERT_TRUE(file.is_object()) << file.dump();
  EXPECT_EQ(file["transcription"]["auto_punctuate"], !punctuation) << file.dump();

  // A fresh start has no history.
  const auto history = client.call("dashboard", "get_history", Json{{"limit", 10}});
  ASSERT_TRUE(history && history->ok) << (history ? history->value.dump() : text());
  EXPECT_EQ(history->value, Json::array());

  // An event the core sends to the pages arrives on the socket as well.
  const auto style = client.call("dashboard", "set_pill_style", Json{{"style", "logo-only"}});
  ASSERT_TRUE(style && style->ok) << (style ? style->value.dump() : text());
  EXPECT_EQ(style->value, "logo-only");
  const auto event = client.wait_event("pill-style-changed", 30s);
  ASSERT_TRUE(event.has_value()) << text();
  EXPECT_EQ(event->dump(), R"({"event":"pill-style-changed","window":null,"payload":"logo-only"})");

  // A quit closes the connection and removes the socket.
  const auto code = app.process().quit(30s);
  ASSERT_TRUE(code.has_value()) << "the application did not end\n" << text();
  EXPECT_EQ(*code, 0) << text();
  EXPECT_TRUE(client.wait_closed(10s));
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// Signing in and transcribing in the cloud against a loopback stand-in of the maker's service: the
// dashboard's start_web_login hands out the browser's address, the test plays the browser on the
// loopback callback, the new state reaches the pages as an event, cloud mode becomes ready, a
// recording is transcribed by the service, and a sign-out reaches it.
TEST(AutomationSystem, SignInAndCloudModeAgainstALoopbackService) {
  testing::MockMakerService service;
  AutomatedApp app({{"VITE_API_URL", service.origin()}, {"VITE_WEB_URL", service.origin()}});
  ASSERT_TRUE(app.ok()) << app.log();
  AutomationClient& client = app.client();

  CloudSignIn session;
  ASSERT_TRUE(sign_in(client, service, session, app.log()));
  const auto& changed = session.event;
  EXPECT_EQ(changed.at("window"), nullptr);
  const auto signed_in = client.call("dashboard", "get_auth_state");
  ASSERT_TRUE(signed_in && signed_in->ok);
  EXPECT_EQ(signed_in->value, changed.at("payload"));
  EXPECT_EQ(signed_in->value.at("user").at("email"), "ada@example.com") << signed_in->value.dump();

  // Cloud mode: ready at once, with nothing to load.
  Json ready;
  ASSERT_TRUE(select_cloud_mode(client, ready, app.log()));
  EXPECT_EQ(ready.at("payload"), Json::parse(R"({"phase":"ready","model":"cloud","detail":null})"));
  const auto mode = client.call("main", "get_transcription_mode");
  ASSERT_TRUE(mode && mode->ok);
  EXPECT_EQ(mode->value, "cloud");

  // A recording from the private microphone goes to the service with the session's token, and its
  // answer comes back trimmed.
  const auto started = client.call("main", "start_recording");
  ASSERT_TRUE(started && started->ok) << (started ? started->value.dump() : app.log());
  EXPECT_TRUE(wait_until(
      [&] {
        const auto duration = client.call("main", "get_recording_duration");
        return duration && duration->ok && duration->value.get<double>() >= 0.5;
      },
      30s, 50ms));
  const auto stopped = client.call("main", "stop_recording");
  ASSERT_TRUE(stopped && stopped->ok) << (stopped ? stopped->value.dump() : app.log());
  const auto text = client.call("main", "transcribe", Json::object(), 60s);
  ASSERT_TRUE(text.has_value()) << app.log();
  EXPECT_TRUE(text->ok) << text->value.dump();
  EXPECT_EQ(text->value, "hello from the cloud") << app.log();
  const auto uploads = service.seen("/transcription/audio");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].audio.rfind("RIFF", 0), 0u);
  EXPECT_EQ(uploads[0].authorization.rfind("Bearer ", 0), 0u);

  // Signing out reaches the service with the session's token, and the pages hear of it.
  const auto out = client.call("dashboard", "logout");
  ASSERT_TRUE(out && out->ok) << (out ? out->value.dump() : app.log());
  EXPECT_EQ(service.count("/auth/logout"), 1u);
  const auto gone = client.wait_event(
      [](const Json& e) { return e["event"] == "auth-state-changed" && e["payload"]["isAuthenticated"] == false; }, 30s);
  EXPECT_TRUE(gone.has_value()) << app.log();

  const auto code = app.process().quit(30s);
  ASSERT_TRUE(code.has_value()) << "the application did not end\n" << app.log();
  EXPECT_EQ(*code, 0) << app.log();
}

#if ZN_WITH_TONE_BUNDLE
// The Parakeet model fetched from a loopback model host through the dashboard's own commands: the
// host is named by a catalogue file, the tone bundle's files are served with their sizes and digests,
// the progress events end at the full size, and the downloaded model loads.
TEST(AutomationSystem, TheDashboardDownloadsAndLoadsAModelFromALoopbackHost) {
  const std::filesystem::path bundle = PARAKEET_FIXTURES "/tone";
  const std::vector<std::string> names = {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx",
                                          "vocab.txt"};
  const std::string prefix = "/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/";
  std::map<std::string, std::string> files;
  Json listed = Json::array();
  std::uint64_t total = 0;
  for (const auto& name : names) {
    files[prefix + name] = slurp(bundle / name).value_or("");
    ASSERT_FALSE(files[prefix + name].empty()) << name;
    const std::string digest = capture("sha256sum '" + (bundle / name).string() + "'").substr(0, 64);
    listed.push_back({{"name", name}, {"bytes", files[prefix + name].size()}, {"sha256", digest}});
    total += files[prefix + name].size();
  }

  std::mutex served_mutex;
  std::vector<std::string> served;
  httplib::Server host;
  host.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(served_mutex);
      served.push_back(req.path);
    }
    const auto found = files.find(req.path);
    if (found == files.end()) {
      res.status = 404;
      return;
    }
    res.set_content(found->second, "application/octet-stream");
  });
  testing::LoopbackServer loopback(host);

  const std::string catalogue_dir = ::testing::TempDir() + "automation_catalogue";
  std::filesystem::create_directories(catalogue_dir);
  const std::string catalogue = catalogue_dir + "/catalogue.json";
  {
    Json text = {{"host", loopback.origin()},
                 {"models", {{"parakeet-v3", {{"files", listed}, {"revision", "main"}}}}}};
    std::ofstream(catalogue) << text.dump();
  }

  AutomatedApp app({{"ZANDREL_MODEL_CATALOGUE", catalogue}});
  ASSERT_TRUE(app.ok()) << app.log();
  AutomationClient& client = app.client();

  const auto downloaded = client.call("dashboard", "download_model", Json{{"modelName", "parakeet-v3"}}, 120s);
  ASSERT_TRUE(downloaded.has_value()) << app.log();
  ASSERT_TRUE(downloaded->ok) << downloaded->value.dump() << app.log();
  EXPECT_EQ(downloaded->value, nullptr);

  // Progress: every event counts against the whole model, never backwards, and the last one is the
  // whole model.
  std::optional<Json> last;
  while (auto progress = client.wait_event("download-progress", last && last->at("payload").at("downloaded") == total
                                                                         ? std::chrono::milliseconds(0)
                                                                         : std::chrono::milliseconds(30'000))) {
    EXPECT_EQ(progress->at("window"), nullptr);
    EXPECT_EQ(progress->at("payload").at("total"), total) << progress->dump();
    if (last) {
      EXPECT_GE(progress->at("payload").at("downloaded"), last->at("payload").at("downloaded"));
    }
    last = std::move(progress);
  }
  ASSERT_TRUE(last.has_value()) << app.log();
  EXPECT_EQ(last->at("payload"), Json::parse("{\"downloaded\":" + std::to_string(total) + ",\"total\":" +
                                             std::to_string(total) + ",\"percent\":100.0}"));
  {
    std::lock_guard lock(served_mutex);
    for (const auto& name : names)
      EXPECT_NE(std::find(served.begin(), served.end(), prefix + name), served.end()) << name;
  }
  const auto any = client.call("dashboard", "any_model_downloaded");
  ASSERT_TRUE(any && any->ok);
  EXPECT_EQ(any->value, true);

  // The downloaded model loads: verifying, loading, ready, and the engine is in place.
  client.forget_events();
  const auto loaded = client.call("dashboard", "load_model", Json{{"modelName", "parakeet-v3"}}, 120s);
  ASSERT_TRUE(loaded.has_value()) << app.log();
  EXPECT_TRUE(loaded->ok) << loaded->value.dump() << app.log();
  std::vector<std::string> phases;
  while (auto state = client.wait_event("model-switch-state", phases.size() < 3 ? 30s : 0s)) {
    EXPECT_EQ(state->at("payload").at("model"), "parakeet-v3") << state->dump();
    phases.push_back(state->at("payload").at("phase").get<std::string>());
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"verifying", "loading", "ready"})) << app.log();
  const auto is_loaded = client.call("dashboard", "is_model_loaded");
  ASSERT_TRUE(is_loaded && is_loaded->ok);
  EXPECT_EQ(is_loaded->value, true);

  const auto code = app.process().quit(30s);
  ASSERT_TRUE(code.has_value()) << "the application did not end\n" << app.log();
  EXPECT_EQ(*code, 0) << app.log();
}
#endif

}  // namespace
}  // namespace zandrel::system_test
