// What a new user meets in the real dashboard, on a private desktop (app_harness.hpp) signed in against
// the loopback stand-in of the maker's service: a script of the test in the page (page_script.hpp)
// finds the controls and tells what the page shows; keys, clicks and pointer moves come through the X
// server (xdotool), as a user's do. The screenshots (in the test's temporary folder, both themes) are
// for a person to look at.
//
//  - Typing into the text fields (the formatting instructions, a dictionary term, the feedback form)
//    with every core busy, and Save pressed half a second after the last key: the field holds, and Save
//    stores, the text typed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"
#include "page_script.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every core kept busy while it lives: the load a user's machine may be under while they type.
class BusyCores {
 public:
  BusyCores() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The page helpers every scenario starts with: past onboarding, on a page of the sidebar.
constexpr const char* kToPage = R"js(
    const sidebar = await until(() => byTestId("sidebar"), 120000);
    if (!sidebar) return report("no-dashboard");
    const skip = await until(() => button("Skip for now"), 15000);
    if (skip) { skip.click(); await until(() => !byTestId("onboarding"), 10000); }
    const open = async (page) => {
      const entry = [...byTestId("sidebar").querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(page));
      entry.click();
      await sleep(400);
    };
    const centre = (el) => { const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; };
    // A point near the element's left end: the pill may sit over the middle of the screen.
    const leftEnd = (el) => { const r = el.getBoundingClientRect(); return { x: Math.round(r.left + Math.min(24, r.width / 4)), y: Math.round(r.top + Math.min(16, r.height / 2)) }; };
)js";

class NewUser : public ::testing::Test {
 protected:
  // Starts the application with `script` in its dashboard page and signs in.
  void start(const std::string& script) {
    page_.emplace(std::string(kToPage) + script);
    auto environment = page_->environment();
    environment.emplace_back("VITE_API_URL", service_.origin());
    environment.emplace_back("VITE_WEB_URL", service_.origin());
    app_.emplace(AppOptions{.environment = environment, .automation = true});
    ASSERT_TRUE(app_->ok()) << app_->failure() << "\n" << app_->log();
    CloudSignIn session;
    ASSERT_TRUE(sign_in(app_->automation(), service_, session, app_->log()));
    window_ = AppHarness::dashboard_window();
    ASSERT_FALSE(window_.empty()) << app_->log();
  }
  PageScript::Fields report(const std::string& what, std::chrono::milliseconds limit = 120s, int nth = 1) {
    auto fields = page_->wait_report(what, limit, nth);
    EXPECT_TRUE(fields) << "the page never reported " << what << "\n" << page_->reports() << app_->log();
    return fields.value_or(PageScript::Fields{});
  }
  void activate() { AppHarness::xdotool({"windowactivate", "--sync", window_}); }
  void click(const std::string& x, const std::string& y) {
    AppHarness::xdotool({"mousemove", "--window", window_, x, y, "click", "1"});
  }
  // A picture of the screen once the page has settled (transitions run for up to 300 ms).
  void shot(const std::string& name) {
    std::this_thread::sleep_for(1s);  // painting has no signal to wait for
    capture("import -window root " + ::testing::TempDir() + "new_user_" + name + ".png");
  }

  testing::MockMakerService service_;
  std::optional<PageScript> page_;
  std::optional<AppHarness> app_;
  std::string window_;
};

// The text typed at 12 keys a second into each field, and the field's own Save half a second after.
constexpr const char* kTyped = "Use all lowercase";

// Each field in turn: the page finds it (and the Save of its form, if it has one), reports where they
// are, and once the test has typed and pressed Save, what the field holds.
constexpr const char* kTypingScript = R"js(
    const typed = "%TYPED%";
    // React keeps the value of a field it controls: a value set from outside goes through the setter.
    const fill = (el, value) => {
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    };
    const cases = {
      formatting: async () => {
        await open("Settings");
        const field = await until(() => labelled("Formatting instructions"), 30000);
        const toast = () => [...document.querySelectorAll("[data-testid=toast]")].find((t) => t.textContent.includes("Formatting instructions saved."));
        return { field, save: button("Save"), saved: toast };
      },
      dictionary: async () => {
        await open("Dictionary");
        (await until(() => button("Add term"), 30000)).click();
        const inputs = await until(() => { const l = [...document.querySelectorAll("label")]; const o = l.find((x) => x.textContent.trim().startsWith("Original")); const r = l.find((x) => x.textContent.trim().startsWith("Replacement")); return o && r && [o.querySelector("input"), r.querySelector("input")]; }, 30000);
        fill(inputs[1], "lowercase");
        return { field: inputs[0], save: button("Add Term"), saved: () => !button("Add Term") };
      },
      feedback: async () => {
        const root = () => document.getElementById("sentry-feedback")?.shadowRoot ?? null;
        const field = await until(() => {
          const f = root()?.querySelector("textarea[name=message]");
          if (f) return f;
          window.dispatchEvent(new KeyboardEvent("keydown", { key: "F", shiftKey: true, ctrlKey: true }));
          return null;
        }, 240000, 1500);
        return { field, save: null, saved: () => true };
      },
    };
    for (const name of ["formatting", "dictionary", "feedback"]) {
      const { field, save, saved } = await cases[name]();
      if (!field) { report("no-field", { name }); continue; }
      field.scrollIntoView({ block: "center" });
      await sleep(500);
      let last = 0;
      field.addEventListener("input", () => { last = Date.now(); });
      const f = leftEnd(field), s = save ? centre(save) : { x: 0, y: 0 };
      report("ready", { name, fieldX: f.x, fieldY: f.y, saveX: s.x, saveY: s.y });
      await until(() => field.value === typed, 60000);
      report("typed", { name, last, value: field.value });
      report("settled", { name, saved: Boolean(await until(saved, 60000)) });
    }
)js";

TEST_F(NewUser, TypingUnderLoadKeepsUpAndSaveStoresWhatWasTyped) {
  std::string script = kTypingScript;
  script.replace(script.find("%TYPED%"), 7, kTyped);
  ASSERT_NO_FATAL_FAILURE(start(script));
  int n = 0;
  for (const std::string name : {"formatting", "dictionary", "feedback"}) {
    SCOPED_TRACE(name);
    ++n;
    auto ready = report("ready", 300s, n);
    ASSERT_EQ(ready["name"], name) << page_->reports();
    activate();
    click(ready["fieldX"], ready["fieldY"]);
    long long typed_to = 0;
    {
      BusyCores load;
      ASSERT_EQ(AppHarness::xdotool({"type", "--delay", "83", kTyped}), 0);
      typed_to = wall_ms();
      std::this_thread::sleep_for(500ms);  // the user's pause before Save, part of what is tested
      if (ready["saveX"] != "0") click(ready["saveX"], ready["saveY"]);
    }
    auto typed = report("typed", 90s, n);
    EXPECT_EQ(report("settled", 90s, n)["saved"], "true") << page_->reports();
    shot("typing_" + name);
    EXPECT_EQ(typed["value"], kTyped) << page_->reports();
    if (!typed["last"].empty() && typed["last"] != "0")
      std::printf("%s: the last key landed %lld ms after it was sent\n", name.c_str(), std::stoll(typed["last"]) - typed_to);
    if (name == "formatting") {
      const auto stored = app_->automation().call("dashboard", "get_custom_instructions");
      ASSERT_TRUE(stored && stored->ok) << app_->log();
      EXPECT_EQ(stored->value, kTyped) << "Save stored what the box held then";
    } else if (name == "dictionary") {
      const auto terms = app_->automation().call("dashboard", "vocabulary_list");
      ASSERT_TRUE(terms && terms->ok) << app_->log();
      std::vector<std::string> originals;
      for (const auto& t : terms->value) originals.push_back(t.value("original", ""));
      EXPECT_EQ(originals, std::vector<std::string>{kTyped}) << terms->value.dump();
    }
  }
}

}  // namespace
}  // namespace zandrel::system_test
