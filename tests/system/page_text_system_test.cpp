// The pages' text as the real WebKitGTK lays it out on a private desktop (app_harness.hpp): a script
// of the test in the dashboard (page_script.hpp) measures the gap between two words set in the
// interface's face beside the page's own text, where it takes that text's style: on the sign-in
// screen, and signed in (against the stand-in of the maker's service) on the Dictionary page. WebKitGTK
// lays text out with whole-pixel advances, and the face's narrow space came out at a seventh of the
// type size, so words ran together. The screenshots (in the test's temporary folder, both themes) are
// for a person to look at.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"
#include "page_script.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// The page in the colour theme `theme`, and `gap(el)`: "Saved Terms" less "SavedTerms", laid out where
// `el`'s text is (so in its style), as a part of its type size.
std::string in_theme(const std::string& theme) {
  return R"js(
    localStorage.setItem("zandrel-theme", ")js" + theme + R"js(");
    window.dispatchEvent(new StorageEvent("storage", { key: "zandrel-theme", newValue: ")js" + theme + R"js(" }));
    const gap = (el) => {
      const width = (text) => {
        const span = document.createElement("span");
        span.textContent = text;
        el.append(span);
        const w = span.getBoundingClientRect().width;
        span.remove();
        return w;
      };
      return (width("Saved Terms") - width("SavedTerms")) / parseFloat(getComputedStyle(el).fontSize);
    };
    const canvas = document.createElement("canvas").getContext("2d");
    canvas.font = '400 13px "Plus Jakarta Sans"';
    const face = () => ({ face: document.fonts.check('400 13px "Plus Jakarta Sans"'), canvasSpace: canvas.measureText(" ").width });
)js";
}

constexpr const char* kSignInScreen = R"js(
    const b = await until(() => button("Sign in with Browser"), 60000);
    if (!b) return report("no-sign-in-button");
    await document.fonts.ready;
    await sleep(800);  // the screen's entrance
    const para = [...document.querySelectorAll("p")].find((p) => p.textContent.includes("Privacy-first"));
    if (!para) return report("no-paragraph");
    report("gaps", { button: gap(b), text: gap(para), ...face() });
)js";

// The Dictionary page, signed in: its list's title ("Saved Terms (0)") and the text under it.
constexpr const char* kDictionary = R"js(
    const sidebar = await until(() => byTestId("sidebar"), 120000);
    if (!sidebar) return report("no-dashboard");
    const skip = await until(() => button("Skip for now"), 15000);
    if (skip) { skip.click(); await until(() => !byTestId("onboarding"), 10000); }
    [...sidebar.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("Dictionary")).click();
    const leaf = (start) => [...document.querySelectorAll("body *")].find((e) => e.children.length === 0 && e.textContent.startsWith(start));
    const title = await until(() => leaf("Saved Terms"), 30000);
    if (!title) return report("no-saved-terms");
    await document.fonts.ready;
    await sleep(800);
    const text = [...document.querySelectorAll("p")].find((p) => p.children.length === 0 && p.textContent.includes(" ") && p.getBoundingClientRect().width > 0);
    report("gaps", { button: gap(title), text: text ? gap(text) : 0, ...face() });
)js";

class PageText : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Themes, PageText, ::testing::Values("black", "light"));

// The gaps the script reported, checked, and a picture of the screen named `name`.
void check_gaps(PageScript& page, AppHarness& app, const std::string& name) {
  const auto gaps = page.wait_report("gaps", 150s);
  ASSERT_TRUE(gaps.has_value()) << page.reports() << app.log();
  const std::string window = AppHarness::dashboard_window();
  if (!window.empty()) AppHarness::xdotool({"windowactivate", "--sync", window});
  std::this_thread::sleep_for(1s);  // painting has no signal to wait for
  capture("import -window root " + ::testing::TempDir() + "page_text_" + name + ".png");

  const std::string seen = gaps->at("button") + " em and " + gaps->at("text") +
                           " em (the face's space as the canvas measures it at 13 px: " + gaps->at("canvasSpace") + " px)";
  std::printf("word gaps of %s: %s\n", name.c_str(), seen.c_str());
  EXPECT_EQ(gaps->at("face"), "true") << "the interface's face is not loaded";
  // Common text faces space their words a fifth to a quarter of the type size apart.
  EXPECT_GE(std::atof(gaps->at("button").c_str()), 0.2) << seen;
  EXPECT_GE(std::atof(gaps->at("text").c_str()), 0.2) << seen;
}

TEST_P(PageText, WordsOfTheSignInScreenHaveAGapBetweenThem) {
  PageScript page(in_theme(GetParam()) + kSignInScreen);
  AppHarness app({.environment = page.environment()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  check_gaps(page, app, std::string("sign_in_") + GetParam());
}

TEST_P(PageText, WordsOfTheDashboardHaveAGapBetweenThem) {
  testing::MockMakerService service;
  PageScript page(in_theme(GetParam()) + kDictionary);
  AppHarness app({.environment = with_service(page.environment(), service), .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  CloudSignIn session;
  ASSERT_TRUE(sign_in(app.automation(), service, session, app.log()));
  check_gaps(page, app, std::string("dictionary_") + GetParam());
}

}  // namespace
}  // namespace zandrel::system_test
