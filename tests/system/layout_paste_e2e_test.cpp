// Push-to-talk dictation through the real application (app_harness.hpp) under a keyboard layout without
// Latin letters (Russian alone), into a GTK 3, a Qt 5 and a GTK 4 window: the paste's V key is lent for
// the keystroke, each window gets the text, no notice says the paste was not taken, and the key is the
// user's again within a second of the text landing.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app_harness.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStart = 120s;
constexpr auto kDictation = 90s;

// The keyboard map as the X server has it now, in xkbcomp's text.
std::optional<std::string> keymap(const std::filesystem::path& scratch) {
  const std::string display = std::getenv("DISPLAY");
  return capture_output({"xkbcomp", "-xkb", display, "-"}, scratch / "keymap.out");
}

// A text window of text_target.py in `toolkit`, brought to the front; ends with the object.
class ToolkitWindow {
 public:
  ToolkitWindow(const std::filesystem::path& scratch, const std::string& toolkit)
      : text_(scratch / (toolkit + ".txt")), id_file_(scratch / (toolkit + ".id")) {
    pid_ = spawn_child({"/usr/bin/python3", ZN_TEXT_TARGET_PY, text_.string(), id_file_.string(), toolkit, toolkit});
    ok_ = pid_ > 0 && wait_until(
                          [&] {
                            const auto id = slurp(id_file_);
                            if (!id || id->empty()) return false;
                            if (AppHarness::active_window() == *id) return true;
                            AppHarness::xdotool({"windowactivate", *id});
                            return false;
                          },
                          30s, 100ms);
  }
  ~ToolkitWindow() { end_child(pid_); }
  ToolkitWindow(const ToolkitWindow&) = delete;
  ToolkitWindow& operator=(const ToolkitWindow&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::optional<std::string> text() const { return slurp(text_); }

 private:
  std::filesystem::path text_;
  std::filesystem::path id_file_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

class LayoutPasteEndToEnd : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(LayoutPasteEndToEnd, EveryToolkitTakesThePasteAndTheLentKeyComesBackAtOnce) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  ASSERT_EQ(run_child({"setxkbmap", "-layout", "ru"}), 0);
  struct Restore {
    ~Restore() { run_child({"setxkbmap", "-layout", "us"}); }
  } restore;
  const auto before = keymap(app.scratch());
  ASSERT_TRUE(before.has_value());

  for (const std::string toolkit : {"gtk3", "qt5", "gtk4"}) {
    SCOPED_TRACE(toolkit);
    std::optional<ToolkitWindow> window;
    if (toolkit != "gtk3") {
      window.emplace(app.scratch(), toolkit);
      ASSERT_TRUE(window->ok()) << "the " << toolkit << " window never came to the front";
    } else {
      ASSERT_EQ(AppHarness::active_window(), app.target_window());
    }
    const auto text = [&] { return window ? window->text() : app.target_text(); };

    const auto mark = app.log_size();
    ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log();
    const auto released = Clock::now();
    ASSERT_TRUE(wait_until([&] { return text() == AppHarness::tone_text(); }, kDictation, 5ms))
        << "the window holds: " << text().value_or("<nothing>") << "\n" << app.log();
    const auto landed = Clock::now();
    EXPECT_TRUE(wait_until([&] { return keymap(app.scratch()) == before; }, 1s))
        << "the key was still lent a second after the text landed\n" << app.log();
    const auto back = Clock::now();
    ASSERT_TRUE(app.wait_log("Command transcribe_and_inject from main answered", kDictation, mark)) << app.log();
    const auto answered = Clock::now();
    std::printf("[ figure ] %s: release to text %lld ms, text to key back <= %lld ms, release to answer %lld ms\n",
                toolkit.c_str(), static_cast<long long>((landed - released) / 1ms),
                static_cast<long long>((back - landed) / 1ms), static_cast<long long>((answered - released) / 1ms));

    const std::string log = app.log().substr(mark);
    EXPECT_NE(log.find("lent to it for this keystroke"), std::string::npos) << "no key was lent: " << log;
    EXPECT_EQ(log.find("did not read the paste keys"), std::string::npos) << log;
    EXPECT_EQ(log.find("Injection used clipboard-only fallback"), std::string::npos) << "a notice said so: " << log;
  }
}

ZN_ON_EACH_SOUND_SERVER(LayoutPasteEndToEnd);

}  // namespace
}  // namespace zandrel::system_test
