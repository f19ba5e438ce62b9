// The pages' text as the real WebKitGTK lays it out on a private desktop (app_harness.hpp): a script
// of the test in the dashboard (page_script.hpp) measures the gap between two words set in the
// interface's face beside the sign-in screen's own text, where it takes that text's style. WebKitGTK
// lays text out with whole-pixel advances, and the face's narrow space came out at a seventh of the
// type size, so words ran together. The screenshots (in the test's temporary folder, both themes) are
// for a person to look at.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_harness.hpp"
#include "app_windows.hpp"
#include "page_script.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

std::string measure_in(const std::string& theme) {
  return R"js(
    localStorage.setItem("zandrel-theme", ")js" + theme + R"js(");
    window.dispatchEvent(new StorageEvent("storage", { key: "zandrel-theme", newValue: ")js" + theme + R"js(" }));
    const b = await until(() => button("Sign in with Browser"), 60000);
    if (!b) return report("no-sign-in-button");
    await document.fonts.ready;
    await sleep(800);  // the screen's entrance
    // "Saved Terms" less "SavedTerms", laid out where `el`'s text is, as a part of the type size.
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
    const para = [...document.querySelectorAll("p")].find((p) => p.textContent.includes("Privacy-first"));
    if (!para) return report("no-paragraph");
    const canvas = document.createElement("canvas").getContext("2d");
    canvas.font = '400 13px "Plus Jakarta Sans"';
    report("gaps", { button: gap(b), paragraph: gap(para), face: document.fonts.check('400 13px "Plus Jakarta Sans"'),
                     canvasSpace: canvas.measureText(" ").width });
)js";
}

class PageText : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Themes, PageText, ::testing::Values("black", "light"));

TEST_P(PageText, WordsOfTheSignInScreenHaveAGapBetweenThem) {
  PageScript page(measure_in(GetParam()));
  AppHarness app({.environment = page.environment()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  const auto gaps = page.wait_report("gaps", 90s);
  ASSERT_TRUE(gaps.has_value()) << page.reports() << app.log();
  const std::string window = AppHarness::dashboard_window();
  if (!window.empty()) AppHarness::xdotool({"windowactivate", "--sync", window});
  std::this_thread::sleep_for(1s);  // painting has no signal to wait for
  capture("import -window root " + ::testing::TempDir() + "page_text_sign_in_" + GetParam() + ".png");

  const std::string seen = "button " + gaps->at("button") + " em, paragraph " + gaps->at("paragraph") +
                           " em (the face's space as the canvas measures it at 13 px: " + gaps->at("canvasSpace") + " px)";
  std::printf("word gaps: %s\n", seen.c_str());
  EXPECT_EQ(gaps->at("face"), "true") << "the interface's face is not loaded";
  // Common text faces space their words a fifth to a quarter of the type size apart.
  EXPECT_GE(std::atof(gaps->at("button").c_str()), 0.2) << seen;
  EXPECT_GE(std::atof(gaps->at("paragraph").c_str()), 0.2) << seen;
}

}  // namespace
}  // namespace zandrel::system_test
