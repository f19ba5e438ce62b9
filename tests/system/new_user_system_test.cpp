// What a new user meets in the real dashboard, on a private desktop (app_harness.hpp) signed in against
// the loopback stand-in of the maker's service: a script of the test in the page (page_script.hpp)
// finds the controls and tells what the page shows; keys, clicks and pointer moves come through the X
// server (xdotool), as a user's do. The screenshots (in the test's temporary folder, both themes) are
// for a person to look at.
//
//  - Model setup on a fresh profile: the recommended Base (English) is downloaded (from a loopback
//    host) and loaded from the setup screen, and Settings then names it as the model in use.
//  - The chord recorder takes the whole of Ctrl+Shift+Space (the show-widget shortcut lets go of its
//    keys while a chord is recorded) and refuses it, saves Ctrl+Shift+K, and refuses half of the
//    show-widget shortcut; afterwards the shortcut shows the widget again.
//  - The dashboard closed with its own Close button and shown again with the pointer elsewhere: the
//    Close button is not drawn hovered (red).
//  - The welcome screen after the sign-in hands over to Home without an empty frame between them.
//  - Typing into the text fields (the formatting instructions, a dictionary term, the feedback form)
//    with every core busy, and Save pressed half a second after the last key: the field holds, and Save
//    stores, the text typed.
//  - The microphone select's open list (GTK's own popup window) is dark in the black theme and light in
//    the light one, read back from the X server.

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"
#include "page_script.hpp"
#include "storage/config.hpp"
#include "tone_model_host.hpp"

// After the rest: Xlib's macros (None, Bool, Status) would rename what gtest and the harness declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The cores this process may run on (fewer than the machine has when its run is confined to some).
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// Every core kept busy while it lives: the load a user's machine may be under while they type.
class BusyCores {
 public:
  BusyCores() {
    const unsigned n = std::max(2u, usable_cores());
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

// The page helpers a scenario on the pages starts with: past onboarding, and the helpers to open a page
// of the sidebar, find points of elements and switch the colour theme.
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
    // Both colour themes of the page, for the screenshots.
    const theme = (id) => { localStorage.setItem("zandrel-theme", id); window.dispatchEvent(new StorageEvent("storage", { key: "zandrel-theme", newValue: id })); };
    // The state on screen in both themes: the test takes a screenshot at each "shoot" (the pauses only
    // give it the time; nothing is judged on the pictures).
    const themed = async () => {
      await sleep(800); report("shoot", { theme: "dark" }); await sleep(2500);
      theme("light"); await sleep(800); report("shoot", { theme: "light" }); await sleep(2500);
      theme("black"); await sleep(300);
    };
    // A point near the element's left end: the pill may sit over the middle of the screen.
    const leftEnd = (el) => { const r = el.getBoundingClientRect(); return { x: Math.round(r.left + Math.min(24, r.width / 4)), y: Math.round(r.top + Math.min(16, r.height / 2)) }; };
)js";

class NewUser : public ::testing::Test {
 protected:
  // Starts the application with `script` in its dashboard page and signs in; `options` give the rest.
  void start(const std::string& script, AppOptions options = {}) {
    page_.emplace(script);
    auto environment = page_->environment();
    environment.emplace_back("VITE_API_URL", service_.origin());
    environment.emplace_back("VITE_WEB_URL", service_.origin());
    // "zandrel" at debug: the show-widget shortcut's presses are logged there.
    options.log_level = "info,zandrel=debug";
    options.environment = environment;
    options.automation = true;
    app_.emplace(std::move(options));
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
  // The page's two screenshots of one state (its `themed` helper): dark, then light.
  void themed_shots(const std::string& name, int& seen) {
    activate();  // the text window may have come in front of it
    for (const char* theme : {"dark", "light"}) {
      if (report("shoot", 60s, ++seen).empty()) return;
      capture("import -window root " + ::testing::TempDir() + "new_user_" + name + "_" + theme + ".png");
    }
  }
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

// The setup screen of a fresh profile, then the Transcription card of Settings.
constexpr const char* kSetupScript = R"js(
    const card = await until(() => byTestId("transcription-card"), 120000);
    if (!card) return report("no-card");
    // The model in use is the one of the accuracy control's choice (or "Custom" with its name).
    const accuracy = await until(() => card.querySelector("[aria-label='Local accuracy'] [aria-checked=true]"), 30000);
    await sleep(500);
    report("settings", { accuracy: accuracy ? accuracy.textContent : "none", hint: byTestId("accuracy-hint")?.textContent ?? "none" });
    await themed();
    report("done", { ok: 1 });
)js";

TEST_F(NewUser, ModelSetupStoresTheModelItLoadedSoSettingsNamesIt) {
  ToneModelHost host(false, std::filesystem::path(ZN_WHISPER_TEST_MODEL));
  // The setup screen comes before the pages: its script runs first and hands over to the pages' one.
  const std::string script = std::string(R"js(
    const setup = await until(() => byTestId("model-setup") && button("Download & continue"), 180000);
    if (!setup) return report("no-setup-screen");
    const chosen = await until(() => byTestId("model-setup").querySelector("[aria-pressed=true]"), 60000);
    report("setup", { chosen: chosen ? chosen.getAttribute("aria-label") ?? chosen.textContent : "none" });
    button("Download & continue").click();
    const gone = await until(() => !byTestId("model-setup"), 180000);
    report("setup-done", { ok: Boolean(gone) });
  )js") + kToPage + R"js(
    await open("Settings");
  )js" + kSetupScript;
  AppOptions options;
  options.model_host = host.origin();
  options.model_on_disk = false;
  options.whisper_base = ZN_WHISPER_TEST_MODEL;
  ASSERT_NO_FATAL_FAILURE(start(script, std::move(options)));

  EXPECT_EQ(report("setup", 240s)["chosen"], "Base (English) model") << page_->reports();
  EXPECT_EQ(report("setup-done", 240s)["ok"], "true") << page_->reports() << app_->log();
  // Base (English) is the "Fast" choice; a model not on disk would read "Custom", "Using Large v3 …
  // Downloads 3095 MB on first use".
  auto settings = report("settings", 120s);
  EXPECT_EQ(settings["accuracy"], "Fast") << page_->reports();
  EXPECT_EQ(settings["hint"], "Quickest — great for short notes.") << page_->reports();
  int shots = 0;
  themed_shots("settings_after_setup", shots);
  auto stored = storage::Config::load_from(app_->config_dir() / "config.json");
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->transcription.model, "base.en");
}

// The chord recorder of the Push-to-Talk row, driven by real key presses.
constexpr const char* kChordScript = R"js(
    await open("Shortcuts");
    const row = await until(() => byTestId("shortcut-row-Push-to-Talk"), 30000);
    if (!row) return report("no-row");
    const caps = () => [...row.querySelectorAll("[data-testid=key-caps] kbd")].map((k) => k.textContent).join("+");
    const error = () => row.querySelector("[data-testid=capture-error]")?.textContent ?? "";
    const rowButton = (text) => [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
    const seen = (step) => report("seen", { step, caps: caps(), error: error(), saveDisabled: rowButton("Save")?.disabled ?? "none" });

    // 1. The show-widget shortcut pressed into the recorder.
    rowButton("Change").click();
    await until(() => rowButton("Save"), 5000);
    report("capturing", { step: 1 });
    await until(() => caps().includes("Space") || error(), 20000);
    await sleep(300);
    seen(1);
    await themed();
    // 2. A chord of its own.
    report("capturing", { step: 2 });
    await until(() => caps() === "Ctrl+Shift+K", 20000);
    seen(2);
    rowButton("Save")?.click();
    const saved = await until(() => [...document.querySelectorAll("[data-testid=toast]")].find((t) => t.textContent.includes("Push-to-talk shortcut saved and active.")), 20000);
    report("saved", { toast: saved ? saved.textContent : "none" });
    // 3. Half of the show-widget shortcut: the modifiers alone.
    await until(() => rowButton("Change") && !rowButton("Change").disabled, 20000);
    rowButton("Change").click();
    await until(() => rowButton("Save"), 5000);
    report("capturing", { step: 3 });
    await until(() => caps() === "Ctrl+Shift", 20000);
    rowButton("Save")?.click();
    await until(() => error(), 20000);
    seen(3);
    await themed();
    rowButton("Cancel")?.click();
    report("done", { ok: 1 });
)js";

TEST_F(NewUser, TheChordRecorderTakesTheWholeChordAndRefusesOneThatIsTaken) {
  ASSERT_NO_FATAL_FAILURE(start(std::string(kToPage) + kChordScript));
  const auto press = [&](const std::string& keys) { return AppHarness::xdotool({"key", "--clearmodifiers", keys}); };

  ASSERT_FALSE(report("capturing", 120s, 1).empty());
  activate();
  const auto before = app_->log_size();
  ASSERT_EQ(press("ctrl+shift+space"), 0);
  auto first = report("seen", 30s, 1);
  EXPECT_EQ(first["caps"], "Ctrl+Shift+Space") << "the recorder lost the chord's last key\n" << page_->reports();
  EXPECT_EQ(first["error"], "Ctrl + Shift + Space is already the Show Widget shortcut. Press a different chord.");
  EXPECT_EQ(first["saveDisabled"], "true");
  EXPECT_EQ(app_->log().find("Global shortcut triggered", before), std::string::npos) << "the shortcut fired during the capture";
  int shots = 0;
  themed_shots("chord_taken", shots);

  ASSERT_FALSE(report("capturing", 30s, 2).empty());
  ASSERT_EQ(press("ctrl+shift+k"), 0);
  EXPECT_EQ(report("seen", 30s, 2)["caps"], "Ctrl+Shift+K") << page_->reports();
  EXPECT_NE(report("saved", 30s)["toast"], "none") << page_->reports();
  const auto stored = app_->automation().call("dashboard", "get_push_to_talk_key");
  ASSERT_TRUE(stored && stored->ok);
  EXPECT_EQ(stored->value, "Control+Shift+KeyK");

  ASSERT_FALSE(report("capturing", 30s, 3).empty());
  ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
  ASSERT_EQ(AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}), 0);
  auto half = report("seen", 30s, 3);
  EXPECT_EQ(half["caps"], "Ctrl+Shift") << page_->reports();
  EXPECT_EQ(half["error"], "Push-to-talk conflicts with the global activate shortcut.");
  themed_shots("chord_half_refused", shots);
  ASSERT_FALSE(report("done", 30s).empty());
  const auto kept = app_->automation().call("dashboard", "get_push_to_talk_key");
  ASSERT_TRUE(kept && kept->ok);
  EXPECT_EQ(kept->value, "Control+Shift+KeyK") << "a refused chord replaced the stored one";

  // The capture over, the show-widget shortcut is the system's again.
  const auto after = app_->log_size();
  EXPECT_TRUE(app_->wait_log("Global hotkey registered successfully", 30s, before)) << app_->log().substr(before);
  ASSERT_EQ(press("ctrl+shift+space"), 0);
  EXPECT_TRUE(app_->wait_log("Global shortcut triggered", 30s, after)) << app_->log().substr(after);
}

// The share of strongly red pixels in a rectangle of the window, 0..1, or -1 when it cannot be read.
double red_share(const std::string& window, int x, int y, int w, int h) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  XImage* image = XGetImage(display, std::stoul(window), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  double share = -1;
  if (image != nullptr) {
    int red = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const unsigned long p = XGetPixel(image, i, j);
        const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF), b = static_cast<int>(p & 0xFF);
        red += r > 150 && r > g + 60 && r > b + 60;
      }
    share = static_cast<double>(red) / (w * h);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return share;
}

bool window_visible(const std::string& window) {
  return capture("xwininfo -id " + window).find("Map State: IsViewable") != std::string::npos;
}

TEST_F(NewUser, TheCloseButtonIsNotDrawnHoveredWhenTheDashboardComesBack) {
  ASSERT_NO_FATAL_FAILURE(start(std::string(kToPage) + R"js(
    const r = labelled("Close").getBoundingClientRect();
    report("ready", { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) });
)js"));
  auto ready = report("ready");
  ASSERT_FALSE(ready.empty());
  const int x = std::stoi(ready["x"]), y = std::stoi(ready["y"]), w = std::stoi(ready["w"]), h = std::stoi(ready["h"]);
  const auto red = [&] { return red_share(window_, x, y, w, h); };
  const auto point_at_close = [&](int across) {
    AppHarness::xdotool({"mousemove", "--window", window_, std::to_string(x + across), std::to_string(y + h / 2)});
  };
  activate();
  // The pointer over Close: the button turns red (which also shows the reading sees it).
  point_at_close(w / 2);
  ASSERT_TRUE(wait_until([&] { return red() > 0.5; }, 15s, 100ms)) << "Close never showed its hover look: " << red();
  AppHarness::xdotool({"click", "1"});
  ASSERT_TRUE(wait_until([&] { return !window_visible(window_); }, 15s, 50ms)) << "Close did not hide the dashboard";
  // The user goes elsewhere, and brings the dashboard back from the tray.
  AppHarness::xdotool({"mousemove", "5", "5"});
  const auto shown = app_->automation().call("dashboard", "show_dashboard");
  ASSERT_TRUE(shown && shown->ok) << app_->log();
  ASSERT_TRUE(wait_until([&] { return window_visible(window_) && red() >= 0; }, 15s, 50ms));
  // Close must stay unhovered for as long as the pointer stays away.
  double worst = 0;
  for (int i = 0; i < 20; ++i) {
    worst = std::max(worst, red());
    std::this_thread::sleep_for(100ms);  // samples over two seconds
  }
  EXPECT_LT(worst, 0.2) << "Close is drawn hovered with the pointer away";
  // Back over it (not at the very point pressed, whose moves the engine repeats on its own), the button
  // shows its hover look again.
  point_at_close(w / 3);
  EXPECT_TRUE(wait_until([&] { return red() > 0.5; }, 15s, 100ms)) << "Close lost its hover look: " << red();
}

// The sign-in's welcome screen hands over to Home: every frame between them shows one or the other,
// never an empty page (the dashboard's views were fetched only once the welcome screen ended).
TEST_F(NewUser, HomeFollowsTheWelcomeScreenWithoutAnEmptyFrame) {
  ASSERT_NO_FATAL_FAILURE(start(R"js(
    let welcome = false, empty = 0;
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const shown = byTestId("welcome-back"), home = byTestId("sidebar");
      if (shown) welcome = true;
      else if (welcome && home) return report("home", { empty });
      else if (welcome && document.body.innerText.trim() === "") empty += 1;
    }
)js"));
  EXPECT_EQ(report("home")["empty"], "0") << "frames with an empty page between the welcome screen and Home";
}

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
      // The test's click has put the caret in the field: its keys go there from now on.
      await until(() => (field.getRootNode().activeElement ?? document.activeElement) === field, 60000, 20);
      report("focused", { name });
      await until(() => field.value === typed, 60000);
      report("typed", { name, last, value: field.value });
      const settled = Boolean(await until(saved, 60000));
      if (name === "formatting") {
        // A click that reached the page before the last keys saved the text without them: the box keeps
        // them and offers Save again. The test presses it where it is now, and the page stays until then.
        const at = centre(save);
        report("stored", { resave: !save.disabled, saveX: at.x, saveY: at.y });
        if (!save.disabled) await until(() => save.disabled, 60000);
      }
      report("settled", { name, saved: settled });
    }
)js";

TEST_F(NewUser, TypingUnderLoadKeepsUpAndSaveStoresWhatWasTyped) {
  std::string script = kTypingScript;
  script.replace(script.find("%TYPED%"), 7, kTyped);
  ASSERT_NO_FATAL_FAILURE(start(std::string(kToPage) + script));
  int n = 0;
  for (const std::string name : {"formatting", "dictionary", "feedback"}) {
    SCOPED_TRACE(name);
    ++n;
    auto ready = report("ready", 300s, n);
    ASSERT_EQ(ready["name"], name) << page_->reports();
    activate();
    click(ready["fieldX"], ready["fieldY"]);
    // The keys wait for the click to have reached the field, as a hand's first key follows the caret.
    ASSERT_EQ(report("focused", 60s, n)["name"], name) << page_->reports();
    long long typed_to = 0;
    {
      BusyCores load;
      ASSERT_EQ(AppHarness::xdotool({"type", "--delay", "83", kTyped}), 0);
      typed_to = wall_ms();
      std::this_thread::sleep_for(500ms);  // the user's pause before Save, part of what is tested
      if (ready["saveX"] != "0") click(ready["saveX"], ready["saveY"]);
    }
    auto typed = report("typed", 90s, n);
    if (name == "formatting") {
      auto stored = report("stored", 90s);
      if (stored["resave"] == "true") {
        std::printf("formatting: the click on Save came before the last keys; saving again\n");
        click(stored["saveX"], stored["saveY"]);
      }
    }
    EXPECT_EQ(report("settled", 90s, n)["saved"], "true") << page_->reports();
    shot("typing_" + name);
    EXPECT_EQ(typed["value"], kTyped) << page_->reports();
    if (!typed["last"].empty() && typed["last"] != "0")
      std::printf("%s: the last key landed %lld ms after it was sent\n", name.c_str(), std::stoll(typed["last"]) - typed_to);
    if (name == "formatting") {
      // Everything typed is stored, by the first press or by the second.
      EXPECT_TRUE(wait_until(
          [&] {
            const auto stored = app_->automation().call("dashboard", "get_custom_instructions");
            return stored && stored->ok && stored->value == kTyped;
          },
          30s, 100ms))
          << "Save stored what the box held then";
    } else if (name == "dictionary") {
      const auto terms = app_->automation().call("dashboard", "vocabulary_list");
      ASSERT_TRUE(terms && terms->ok) << app_->log();
      std::vector<std::string> originals;
      for (const auto& t : terms->value) originals.push_back(t.value("original", ""));
      EXPECT_EQ(originals, std::vector<std::string>{kTyped}) << terms->value.dump();
    }
  }
}

// While one lives, an X error is not fatal to the test: a popup may close between the listing of the
// windows and a question about it (BadWindow, BadMatch), and Xlib's own handler would end the process.
struct XErrorsIgnored {
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ~XErrorsIgnored() { XSetErrorHandler(previous); }
  XErrorsIgnored() = default;
  XErrorsIgnored(const XErrorsIgnored&) = delete;
  XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;
};

// The override-redirect windows on the screen (menus, a select's open list, tooltips) by X id, with
// their place and size.
std::map<unsigned long, XWindowAttributes> popups_shown() {
  std::map<unsigned long, XWindowAttributes> out;
  const XErrorsIgnored ignored;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return out;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display, children[i], &a) != 0 && a.override_redirect && a.map_state == IsViewable)
        out.emplace(children[i], a);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return out;
}

// The median brightness (0..255, the mean of red, green and blue) of a window's grey pixels: its
// background and text, without the chosen row's colour. -1 when it cannot be read.
int grey_brightness(unsigned long window) {
  const XErrorsIgnored ignored;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  XWindowAttributes a{};
  int median = -1;
  if (XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable) {
    if (XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                  AllPlanes, ZPixmap)) {
      std::vector<int> values;
      for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
          const unsigned long p = XGetPixel(image, x, y);
          const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF), b = static_cast<int>(p & 0xFF);
          if (std::max({r, g, b}) - std::min({r, g, b}) < 24) values.push_back((r + g + b) / 3);
        }
      XDestroyImage(image);
      if (!values.empty()) {
        std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
        median = values[values.size() / 2];
      }
    }
  }
  XCloseDisplay(display);
  return median;
}

// The Microphone select of the Settings page, and its theme switched with the page's own choice: F9
// picks the light theme, F10 the black one. The page reports each theme once it applies, with the
// point to click (near the select's left end: the pill may stand over its middle).
constexpr const char* kSelectScript = R"js(
    await open("Settings");
    const select = await until(() => labelled("Microphone"), 30000);
    if (!select) return report("no-select");
    window.addEventListener("keydown", (e) => {
      const name = e.key === "F9" ? "Light" : e.key === "F10" ? "Black" : null;
      if (name) labelled(name + " theme").click();
    });
    select.scrollIntoView({ block: "center" });
    await sleep(400);
    const at = leftEnd(select);
    for (const theme of ["black", "light", "black"]) {
      await until(() => document.documentElement.dataset.theme === theme, 60000);
      report("theme", { theme, x: at.x, y: at.y });
    }
)js";

// WebKitGTK draws a select's open list as a GTK popup window in GTK's theme, which knows nothing of
// the page's colours: the list was white in the black theme. It takes the page's theme, at start and
// after each change.
TEST_F(NewUser, TheMicrophoneListIsDrawnInThePagesTheme) {
  ASSERT_NO_FATAL_FAILURE(start(std::string(kToPage) + kSelectScript));
  struct Step {
    const char* theme;
    const char* key;  // pressed to switch to the theme; none for the one at start
    bool dark;
  };
  const Step steps[] = {{"black", nullptr, true}, {"light", "F9", false}, {"black", "F10", true}};
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.theme);
    if (step.key != nullptr) {
      ASSERT_EQ(AppHarness::xdotool({"windowactivate", "--sync", window_, "key", step.key}), 0);
    }
    auto shown = report("theme", 120s, ++n);
    ASSERT_EQ(shown["theme"], step.theme) << page_->reports();
    const auto before = popups_shown();
    activate();
    click(shown["x"], shown["y"]);
    // The list is the override-redirect window the click brought up.
    unsigned long list = 0;
    XWindowAttributes box{};
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& [id, a] : popups_shown()) {
            if (before.contains(id) || a.width < 40 || a.height < 16) continue;
            list = id;
            box = a;
          }
          return list != 0;
        },
        15s, 50ms))
        << "the select's list never opened";
    // Dark is GTK's dark look (a grey near 45), light its white; the rows' text is too few pixels to
    // move the median.
    int brightness = -1;
    const auto themed = [&] {
      brightness = grey_brightness(list);
      return brightness >= 0 && (step.dark ? brightness < 100 : brightness > 170);
    };
    EXPECT_TRUE(wait_until(themed, 10s, 100ms))
        << "the list is drawn " << (step.dark ? "light" : "dark") << " (median brightness " << brightness << ")";
    // The list with the select above it, for a person to look at, once the page's own colours have
    // finished their transition (painting has no signal to wait for; nothing is judged on the picture).
    std::this_thread::sleep_for(1s);
    const int left = std::max(0, box.x - 40), top = std::max(0, box.y - 60);
    capture("import -window root -crop " + std::to_string(box.width + 80) + "x" + std::to_string(box.height + 100) + "+" +
            std::to_string(left) + "+" + std::to_string(top) + " +repage " + ::testing::TempDir() + "new_user_select_list_" +
            std::to_string(n) + "_" + step.theme + ".png");
    ASSERT_EQ(AppHarness::xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(wait_until([&] { return !popups_shown().contains(list); }, 15s, 50ms)) << "the list did not close";
  }
}

}  // namespace
}  // namespace zandrel::system_test
