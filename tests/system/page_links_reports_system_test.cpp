// The pages' outward links and crash reports in the real application on a private desktop: the stand-in
// browser (browser_stand_in.hpp) records what it is asked to open, and a loopback receiver plays the
// error-reporting service named by SENTRY_DSN. A script of the test, put into the dashboard's page
// (ZANDREL_TEST_PAGE_SCRIPT, development builds), clicks the sign-in screen's links, lays a link that
// asks for a new window over the page for the test to click with the pointer, leaves a breadcrumb and
// reports an error through the page's crash client, and, once signed in, sends the feedback form twice: the receiver refuses the first
// send and takes the second. The script tells what it saw by opening addresses under
// https://result.invalid/, which the stand-in records too.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "browser_stand_in.hpp"
#include "cloud_sign_in.hpp"
#include "support/loopback_server.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

constexpr const char* kDsnKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kFeedbackText = "The relay check: feedback from a real page";

// The error-reporting service: POST /api/42/envelope/ on 127.0.0.1. The first feedback is refused
// with 500, everything else taken.
class Receiver {
 public:
  struct Received {
    std::string auth, content_type, body;
  };
  Receiver() {
    server_.set_payload_max_length(8 << 20);
    server_.Post(R"(/api/42/envelope/)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      received_.push_back({req.get_header_value("X-Sentry-Auth"), req.get_header_value("Content-Type"), req.body});
      const bool feedback = req.body.find(R"("type":"feedback")") != std::string::npos;
      res.status = feedback && feedbacks_++ == 0 ? 500 : 200;
      res.set_content("{}", "application/json");
    });
    running_.emplace(server_);
  }
  ~Receiver() { running_.reset(); }
  [[nodiscard]] std::string dsn() const {
    return std::string("http://") + kDsnKey + "@127.0.0.1:" + std::to_string(running_->port()) + "/42";
  }
  [[nodiscard]] std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  httplib::Server server_;
  std::optional<zandrel::testing::LoopbackServer> running_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  int feedbacks_ = 0;
};

// An envelope's header and its items (header, payload), parsed as the service would.
struct Envelope {
  Json header;
  std::vector<std::pair<Json, std::string>> items;
};
std::optional<Envelope> parse(const std::string& body) {
  Envelope out;
  std::size_t at = body.find('\n');
  if (at == std::string::npos) return std::nullopt;
  out.header = Json::parse(body.substr(0, at), nullptr, false);
  ++at;
  while (at < body.size()) {
    const std::size_t end = body.find('\n', at);
    if (end == std::string::npos) break;
    Json item = Json::parse(body.substr(at, end - at), nullptr, false);
    if (item.is_discarded() || !item.contains("length")) return std::nullopt;
    const std::size_t length = item["length"].get<std::size_t>();
    out.items.emplace_back(item, body.substr(end + 1, length));
    at = end + 1 + length + 1;
  }
  return out;
}

// The first item of `type` the receiver got whose payload holds `needle`, with its envelope's request.
struct Found {
  Receiver::Received request;
  Envelope envelope;
  Json payload;
};
std::optional<Found> find_item(const Receiver& receiver, const std::string& type, const std::string& needle) {
  for (const auto& r : receiver.received()) {
    auto envelope = parse(r.body);
    if (!envelope) continue;
    for (const auto& [header, payload] : envelope->items) {
      if (header.value("type", "") != type || payload.find(needle) == std::string::npos) continue;
      Json json = Json::parse(payload, nullptr, false);
      if (!json.is_discarded()) return Found{r, *envelope, json};
    }
  }
  return std::nullopt;
}

bool has_breadcrumb(const Json& event, const std::string& message) {
  if (!event.contains("breadcrumbs")) return false;
  const Json& crumbs = event["breadcrumbs"].is_object() ? event["breadcrumbs"]["values"] : event["breadcrumbs"];
  for (const auto& b : crumbs)
    if (b.value("message", "") == message) return true;
  return false;
}

constexpr const char* kPageScript = R"js(
  (async () => {
    if (!(await until(() => button("Privacy"), 60000))) return report("no-sign-in-screen");
    for (const text of ["Create an account", "Terms", "Privacy"]) { button(text).click(); await sleep(300); }

    const link = document.createElement("a");
    link.href = "https://example.com/new-window?from=dashboard";
    link.target = "_blank";
    link.textContent = "new window";
    link.style.cssText = "position:fixed;inset:0;z-index:2147483647;background:rgba(0,0,0,0.02)";
    let clicks = 0;
    link.addEventListener("click", () => {
      clicks += 1;
      setTimeout(() => {
        if (clicks === 1) { link.href = "https://-x.example/"; report("link-now-refused"); } else { link.remove(); }
      }, 0);
    });
    document.body.appendChild(link);
    report("link-ready");

    const crash = await until(() => globalThis.__ZANDREL_CRASH__, 60000);
    if (!crash) return report("no-crash-client");
    crash.addBreadcrumb({ category: "relay.check", message: "page breadcrumb" });
    await sleep(300);
    // Thrown here, the error would reach the page's handlers muted (a user script is not the page's
    // own), so it is handed to the page's client as the page's helpers hand theirs.
    crash.captureException(new Error("relay check: page failure"));

    const shadow = () => document.getElementById("sentry-feedback")?.shadowRoot ?? null;
    const field = () => shadow()?.querySelector("textarea[name=message]") ?? null;
    const opened = await until(() => {
      if (field()) return true;
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "F", shiftKey: true, ctrlKey: true }));
      return false;
    }, 240000, 1500);
    if (!opened) return report("no-feedback-form");
    field().value = "%FEEDBACK%";
    field().closest("form").requestSubmit();
    const error = await until(() => shadow()?.querySelector(".form__error-container")?.textContent, 60000);
    report("feedback-error?text=" + encodeURIComponent(error ?? "none") + "&kept=" + encodeURIComponent(field()?.value ?? ""));
    field().closest("form").requestSubmit();
    const gone = await until(() => !field(), 60000);
    report(gone ? "feedback-sent" : "feedback-stuck");
  })();
)js";

std::string page_script() {
  std::string s = kPageScript;
  s.replace(s.find("%FEEDBACK%"), 10, kFeedbackText);
  return s;
}

TEST(PageLinksAndReports, LinksOpenInTheBrowserAndThePagesReportsReachTheServiceThroughTheNativeReporter) {
  testing::MockMakerService service;
  Receiver receiver;
  BrowserStandIn browser("links");
  AppHarness app({.environment = {{"PATH", browser.path()},
                                  {"SENTRY_DSN", receiver.dsn()},
                                  {"ZANDREL_TEST_PAGE_SCRIPT", browser.write_page_script(page_script()).string()},
                                  {"VITE_API_URL", service.origin()},
                                  {"VITE_WEB_URL", service.origin()}},
                  .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  const auto log_and_opened = [&] {
    std::string all = browser.listing();
    for (const auto& r : receiver.received()) all += "  received " + r.body.substr(0, 300) + "\n";
    return all + app.log();
  };

  // The sign-in screen's links (buttons of the page) open through the opener. Each open is a browser
  // process of its own, so on a loaded machine they may come in any order.
  ASSERT_TRUE(wait_until([&] { return browser.opened_one("result.invalid/link-ready"); }, 90s, 100ms)) << log_and_opened();
  std::vector<std::string> links;
  for (const auto& l : browser.opened())
    if (l.find("result.invalid") == std::string::npos) links.push_back(l.substr(l.rfind('/')));
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{"/privacy-policy", "/signup", "/terms-of-service"})) << log_and_opened();

  // A link asking for a new window, clicked with the pointer: its https address goes to the browser,
  // the same link with a file address is refused and opens nothing.
  const std::string dashboard = AppHarness::dashboard_window();
  ASSERT_FALSE(dashboard.empty()) << app.log();
  const auto click = [&] { return AppHarness::xdotool({"mousemove", "--window", dashboard, "300", "300", "click", "1"}); };
  ASSERT_EQ(click(), 0);
  EXPECT_TRUE(wait_until([&] { return browser.opened_one("https://example.com/new-window?from=dashboard"); }, 20s, 100ms))
      << log_and_opened();
  ASSERT_TRUE(wait_until([&] { return browser.opened_one("result.invalid/link-now-refused"); }, 20s, 100ms))
      << log_and_opened();
  const std::size_t before = app.log_size();
  ASSERT_EQ(click(), 0);
  EXPECT_TRUE(app.wait_log("refused to open a new window for an address the opener does not take (window dashboard)", 20s,
                           before))
      << log_and_opened();
  EXPECT_FALSE(browser.opened_one("-x.example")) << log_and_opened();

  // The page's breadcrumb and error reach the service through the native reporter: our DSN's key,
  // the envelope type, our header (no DSN or trace of the page's client), our release, and the
  // page's breadcrumb in the trail.
  std::optional<Found> error;
  EXPECT_TRUE(wait_until([&] { return (error = find_item(receiver, "event", "relay check: page failure")).has_value(); },
                         60s, 100ms))
      << log_and_opened();
  if (error) {
    EXPECT_NE(error->request.auth.find(std::string("sentry_key=") + kDsnKey), std::string::npos) << error->request.auth;
    EXPECT_EQ(error->request.content_type, "application/x-sentry-envelope");
    EXPECT_TRUE(error->envelope.header.contains("sent_at")) << error->envelope.header.dump();
    EXPECT_FALSE(error->envelope.header.contains("dsn")) << error->envelope.header.dump();
    EXPECT_FALSE(error->envelope.header.contains("trace")) << error->envelope.header.dump();
    EXPECT_EQ(error->payload.value("release", ""), "zandrel@2.8.4");
    EXPECT_EQ(error->payload["tags"].value("window.label", ""), "dashboard");
    EXPECT_TRUE(has_breadcrumb(error->payload, "page breadcrumb")) << error->payload.dump();
  }

  // Signed in, the dashboard's feedback form: the refused send shows the form's error and keeps the
  // text, the second send reaches the service with the form's breadcrumb in its trail.
  CloudSignIn signed_in;
  ASSERT_TRUE(sign_in(app.automation(), service, signed_in, app.log()));
  ASSERT_TRUE(wait_until([&] { return browser.opened_one("result.invalid/feedback-"); }, 240s, 200ms)) << log_and_opened();
  std::string result;
  for (const auto& l : browser.opened())
    if (l.find("result.invalid/feedback-error") != std::string::npos) result = testing::percent_decode(l);
  EXPECT_NE(result.find("text=Your feedback could not be sent. Please try again in a moment."), std::string::npos) << result;
  EXPECT_NE(result.find(std::string("kept=") + kFeedbackText), std::string::npos) << result;
  EXPECT_TRUE(wait_until([&] { return browser.opened_one("result.invalid/feedback-sent"); }, 60s, 200ms)) << log_and_opened();
  std::optional<Found> feedback;
  EXPECT_TRUE(wait_until(
      [&] {
        std::size_t n = 0;
        for (const auto& r : receiver.received()) n += r.body.find(kFeedbackText) != std::string::npos;
        return n >= 2 && (feedback = find_item(receiver, "feedback", kFeedbackText)).has_value();
      },
      60s, 100ms))
      << log_and_opened();
  if (feedback) {
    EXPECT_NE(feedback->request.auth.find(std::string("sentry_key=") + kDsnKey), std::string::npos);
    EXPECT_FALSE(feedback->envelope.header.contains("dsn"));
    EXPECT_EQ(feedback->payload.value("release", ""), "zandrel@2.8.4");
    EXPECT_TRUE(has_breadcrumb(feedback->payload, "feedback.dialog_opened")) << feedback->payload.dump();
  }

  app.stop_app();
}

}  // namespace
}  // namespace zandrel::system_test
