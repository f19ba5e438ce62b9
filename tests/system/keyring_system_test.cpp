// Signing in through the real application on desktops whose keyring cannot keep the account's key: no
// Secret Service on the session bus at all, and a gnome-keyring whose login collection is locked. The
// pages' own start-up (init_auth, check_session) succeeds, the dashboard's sign-in screen says in plain
// words why a sign-in will not outlast the run and what to do, the browser sign-in completes against
// the loopback stand-in of the maker's service, and nothing secret is written to a file. Each case runs
// on its own private desktop, sound server and bus (app_harness.hpp); screenshots of the sign-in screen
// are left in the test's temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

struct KeyringCase {
  const char* name;
  AppOptions::Keyring keyring;
  const char* notice;  // what the notice says is wrong
};

void PrintTo(const KeyringCase& c, std::ostream* os) { *os << c.name; }

class KeyringSystem : public ::testing::TestWithParam<KeyringCase> {};

TEST_P(KeyringSystem, SignInWorksForThisRunAndTheScreenSaysWhy) {
  const KeyringCase& c = GetParam();
  testing::MockMakerService service;
  AppHarness app({.environment = {{"VITE_API_URL", service.origin()}, {"VITE_WEB_URL", service.origin()}},
                  .automation = true,
                  .keyring = c.keyring});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Command check_session from dashboard answered", 60s)) << app.log();
  const std::string started = app.log();
  // The pages opened their account storage: no failure for the sign-in screen to show.
  EXPECT_NE(started.find("Command init_auth from dashboard answered ok"), std::string::npos) << started;
  EXPECT_NE(started.find("Command init_auth from main answered ok"), std::string::npos) << started;
  EXPECT_NE(started.find("Zandrel auth key kept for this run only"), std::string::npos) << started;

  AutomationClient& client = app.automation();
  const auto state = client.call("dashboard", "get_auth_state");
  ASSERT_TRUE(state && state->ok);
  EXPECT_EQ(state->value.at("status"), "unauthenticated") << state->value.dump();
  ASSERT_TRUE(state->value.at("error").is_string()) << state->value.dump();
  const std::string notice = state->value.at("error").get<std::string>();
  EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
  EXPECT_NE(notice.find("sign in again after every restart"), std::string::npos) << notice;

  // What the user sees: the sign-in screen with the notice (the page shows the state it was given).
  const std::string window = AppHarness::dashboard_window();
  ASSERT_FALSE(window.empty());
  std::this_thread::sleep_for(2s);  // the screen's entrance animation
  const std::string shot = ::testing::TempDir() + "keyring_system_test_" + c.name + ".png";
  capture("import -window " + window + " " + shot);
  EXPECT_TRUE(std::filesystem::exists(shot)) << shot;

  CloudSignIn session;
  ASSERT_TRUE(sign_in(client, service, session, app.log()));
  EXPECT_EQ(session.event.at("payload").at("status"), "authenticated");
  EXPECT_EQ(session.event.at("payload").at("error"), nullptr);

  // Nothing of the session or its key reached a file: no credentials file, no key file.
  const std::filesystem::path account = app.config_dir().parent_path() / "com.orvakin.zandrel";
  ASSERT_TRUE(std::filesystem::is_directory(account));
  for (const auto& e : std::filesystem::directory_iterator(account))
    EXPECT_NE(e.path().filename().string().rfind("auth_", 0), 0u) << e.path();
  const auto signed_in = client.call("dashboard", "get_auth_state");
  ASSERT_TRUE(signed_in && signed_in->ok);
  EXPECT_EQ(signed_in->value.at("isAuthenticated"), true) << signed_in->value.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Keyrings, KeyringSystem,
    ::testing::Values(KeyringCase{"no_secret_service", AppOptions::Keyring::Absent, "No keyring is available"},
                      KeyringCase{"locked_collection", AppOptions::Keyring::Locked, "Your keyring is locked"}),
    [](const ::testing::TestParamInfo<KeyringCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zandrel::system_test
