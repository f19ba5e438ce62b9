#pragma once
// Signing the real application in against the loopback stand-in of the maker's service
// (mock_maker_service.hpp) through its automation socket, and choosing cloud mode, for the tests that
// need a session. The application must have been started with VITE_API_URL and VITE_WEB_URL set to
// the stand-in's origin.
//
// `sign_in` does what the dashboard and the user's browser do: the account storage is opened, nobody
// is signed in yet, start_web_login hands out the browser's address (the stand-in's sign-in page, with
// a loopback callback and a state), the test plays the browser on that callback with a desktop code
// from the stand-in and gets the signed-in page, and the sign-in reaches the pages as an
// `auth-state-changed` event. `select_cloud_mode` switches to cloud mode and waits for the switch to
// report ready. Both fail with a reason (and the application's log, when given) instead of asserting,
// so a test checks them with ASSERT_TRUE.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "automation_client.hpp"
#include "mock_maker_service.hpp"

namespace zandrel::system_test {

// `environment` with the pages pointed at the stand-in service, as `sign_in` needs them.
inline std::vector<std::pair<std::string, std::string>> with_service(
    std::vector<std::pair<std::string, std::string>> environment, const testing::MockMakerService& service) {
  environment.emplace_back("VITE_API_URL", service.origin());
  environment.emplace_back("VITE_WEB_URL", service.origin());
  return environment;
}

// What a sign-in left behind for the test to look at further.
struct CloudSignIn {
  std::string url;               // the browser's address start_web_login handed out
  AutomationClient::Json event;  // the auth-state-changed event that reported the sign-in
};

inline ::testing::AssertionResult sign_in(AutomationClient& client, testing::MockMakerService& service,
                                          CloudSignIn& out, const std::string& log = {}) {
  using Json = AutomationClient::Json;
  using namespace std::chrono_literals;
  const auto fail = [&](const std::string& why) { return ::testing::AssertionFailure() << why << "\n" << log; };

  // As the dashboard does first: the account storage is opened, and nobody is signed in yet.
  const auto init = client.call("dashboard", "init_auth");
  if (!init || !init->ok) return fail("init_auth failed: " + (init ? init->value.dump() : std::string("no answer")));
  const auto before = client.call("dashboard", "get_auth_state");
  if (!before || !before->ok) return fail("get_auth_state failed");
  if (before->value.value("isAuthenticated", true)) return fail("signed in before the sign-in: " + before->value.dump());

  const auto address = client.call("dashboard", "start_web_login", Json{{"redirectUri", "zandrel://auth/callback"}});
  if (!address || !address->ok || !address->value.is_string())
    return fail("start_web_login failed: " + (address ? address->value.dump() : std::string("no answer")));
  out.url = address->value.get<std::string>();
  if (out.url.rfind(service.origin() + "/login/zandrel?redirect_uri=", 0) != 0) return fail("not the sign-in page: " + out.url);
  const std::string redirect = testing::percent_decode(testing::query_value(out.url, "redirect_uri"));
  const std::string state = testing::query_value(out.url, "state");
  const std::string loopback = "http://127.0.0.1:";
  if (redirect.rfind(loopback, 0) != 0 || state.empty()) return fail("no loopback callback or state in " + out.url);

  // The browser: the web page hands out a desktop code and sends the browser back to the app.
  httplib::Client browser("127.0.0.1", std::stoi(redirect.substr(loopback.size())));
  browser.set_read_timeout(30, 0);
  const auto page = browser.Get("/callback?desktopCode=" + service.issue_desktop_code() + "&state=" + state);
  if (!page) return fail("the loopback callback did not answer");
  if (page->status != 200 || page->body.find("You&rsquo;re signed in") == std::string::npos)
    return fail("the callback answered " + std::to_string(page->status) + ": " + page->body);

  const auto changed = client.wait_event(
      [](const Json& e) { return e["event"] == "auth-state-changed" && e["payload"]["isAuthenticated"] == true; }, 30s);
  if (!changed) return fail("the sign-in never reached the pages");
  out.event = *changed;
  return ::testing::AssertionSuccess();
}

// Switches to cloud mode; the `model-switch-state` event that reported it ready is left in `ready`.
inline ::testing::AssertionResult select_cloud_mode(AutomationClient& client, AutomationClient::Json& ready,
                                                    const std::string& log = {}) {
  using Json = AutomationClient::Json;
  using namespace std::chrono_literals;
  const auto cloud = client.call("dashboard", "set_transcription_mode", Json{{"mode", "cloud"}});
  if (!cloud || !cloud->ok)
    return ::testing::AssertionFailure() << "set_transcription_mode failed: "
                                         << (cloud ? cloud->value.dump() : std::string("no answer")) << "\n" << log;
  const auto state = client.wait_event(
      [](const Json& e) {
        return e["event"] == "model-switch-state" && e["payload"]["phase"] == "ready" &&
               e["payload"]["model"] == "cloud";
      },
      30s);
  if (!state) return ::testing::AssertionFailure() << "cloud mode never reported ready\n" << log;
  ready = *state;
  return ::testing::AssertionSuccess();
}

}  // namespace zandrel::system_test
