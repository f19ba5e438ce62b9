// Dictations through the real application whose delivery goes wrong (app_harness.hpp): a program that
// takes the clipboard back the moment the application sets it and then answers nothing, other text or
// an INCR stream without end; a keyboard layout without the paste's V, whose key is lent to it, into
// GTK 3, Qt 5 and GTK 4 windows (text_target.py); and the application killed while that key is lent.
// The transcript is never lost and nothing hangs; the keyboard comes back.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "base/json.hpp"
#include "data_file.hpp"

// After our headers: Xlib's `Status` macro would hide zandrel::Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "selection_reply.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStart = 120s;
constexpr auto kDictation = 90s;

// Holds CLIPBOARD on a connection and a thread of its own and takes it back whenever another program
// takes it (as clipboard managers and remote-desktop clients do), then answers every request the way
// its mode says.
class ClipboardThief {
 public:
  enum class Mode { Silent, OtherText, EndlessIncr };

  explicit ClipboardThief(Mode mode) : mode_(mode) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    incr_ = XInternAtom(display_, "INCR", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    owns_ = XGetSelectionOwner(display_, clipboard_) == window_;
    widen_the_race();
    thread_ = std::thread([this] { run(); });
  }
  ~ClipboardThief() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  ClipboardThief(const ClipboardThief&) = delete;
  ClipboardThief& operator=(const ClipboardThief&) = delete;

  [[nodiscard]] bool ok() const { return owns_ && flooded_ >= 2; }
  [[nodiscard]] int thefts() const { return thefts_; }
  [[nodiscard]] long long streamed() const { return streamed_; }

 private:
  struct Stream {
    Window requestor;
    Atom property;
  };

  // The application sets the clipboard and reads it back within a fraction of a millisecond, less
  // than this thread may take to be woken on a loaded machine. Its clipboard windows (the hidden 1x1
  // windows at -10,-10) are given a pile of property notices first: the read-back drains them before
  // it asks, which leaves the thief the time to take the clipboard back. Nothing else changes.
  void widen_the_race() {
    const Atom noise = XInternAtom(display_, "ZANDREL_TEST_NOISE", False);
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (children[i] == window_ || XGetWindowAttributes(display_, children[i], &a) == 0) continue;
      if (a.x != -10 || a.y != -10 || a.width != 1 || a.height != 1) continue;
      const unsigned char nothing = 0;
      for (int n = 0; n < 100000; ++n)
        XChangeProperty(display_, children[i], noise, XA_STRING, 8, PropModeAppend, &nothing, 0);
      ++flooded_;
    }
    if (children != nullptr) XFree(children);
    XSync(display_, False);
  }

  void run() {
    const std::string piece(100 * 1024, 'x');
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent ev{};
        XNextEvent(display_, &ev);
        if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_) {
          XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
          ++thefts_;
        } else if (ev.type == SelectionRequest) {
          answer(ev.xselectionrequest);
        } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
          for (const auto& s : streams_) {
            if (s.requestor != ev.xproperty.window || s.property != ev.xproperty.atom) continue;
            put_utf8_text(display_, s.requestor, s.property, utf8_, piece);
            streamed_ += static_cast<long long>(piece.size());
          }
        }
        XFlush(display_);
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 20);
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    if (mode_ == Mode::Silent) return;
    if (mode_ == Mode::OtherText) {
      put_utf8_text(display_, req.requestor, req.property, utf8_, "someone else's text");
    } else {
      XSelectInput(display_, req.requestor, PropertyChangeMask);
      const long announced = 1;
      XChangeProperty(display_, req.requestor, req.property, incr_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&announced), 1);
      streams_.push_back({req.requestor, req.property});
    }
    send_selection_notify(display_, req, req.property);
  }

  Mode mode_;
  Display* display_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None;
  Atom utf8_ = None;
  Atom incr_ = None;
  bool owns_ = false;
  int flooded_ = 0;
  std::list<Stream> streams_;
  std::atomic<bool> stop_{false};
  std::atomic<int> thefts_{0};
  std::atomic<long long> streamed_{0};
  std::thread thread_;
};

// The resident memory of a process, in MiB; -1 when unknown.
long resident_mib(pid_t pid) {
  const auto status = slurp("/proc/" + std::to_string(pid) + "/status");
  if (!status) return -1;
  const auto at = status->find("VmRSS:");
  if (at == std::string::npos) return -1;
  return std::stol(status->substr(at + 6)) / 1024;
}

struct ThiefCase {
  const char* name;
  ClipboardThief::Mode mode;
  std::vector<std::string> outcomes;  // the log lines the delivery may end with
};

constexpr const char* kUnverified = "Injection used clipboard-only fallback (clipboard_only)";
constexpr const char* kOtherText = "Clipboard injection failed (Clipboard did not contain";
// What the user is told when the thief holds the clipboard: not "press Ctrl+V", which would paste the
// thief's text, but where the dictation is.
constexpr const char* kUnverifiedNotice =
    "Another app took over the clipboard, so nothing was pasted - your dictation is kept in History";

void PrintTo(const ThiefCase& c, std::ostream* os) { *os << c.name; }

class ClipboardThiefEndToEnd : public ::testing::TestWithParam<ThiefCase> {};

// However the program that took the clipboard back answers, the delivery ends at once without a paste,
// the text is in History and the statistics, the notice says so, and the application's memory stays
// where it was. (A dictation that took another road — the application still won the race against the
// thief and pasted, as it should, or a loaded machine's focus found no window — proves nothing here:
// the next one is tried, three in all.)
TEST_P(ClipboardThiefEndToEnd, TheDictationIsKeptAndNothingWaitsOnTheThief) {
  const auto& c = GetParam();
  AppHarness app({.automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  const long memory_before = resident_mib(app.app_pid());

  int dictations = 0;
  bool caught = false;
  while (!caught && dictations < 3) {
    ClipboardThief thief(c.mode);
    ASSERT_TRUE(thief.ok());
    const auto mark = app.log_size();
    ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log();
    ++dictations;
    const auto released = Clock::now();
    ASSERT_TRUE(app.wait_log("Command transcribe_and_inject from main answered", kDictation, mark)) << app.log();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count();
    caught = std::any_of(c.outcomes.begin(), c.outcomes.end(),
                         [&](const std::string& line) { return app.wait_log(line, 0ms, mark).has_value(); });
    if (!caught) continue;
    std::printf("[ figure ] %s: release to outcome %lld ms, %lld bytes streamed, memory %ld -> %ld MiB\n", c.name,
                static_cast<long long>(ms), thief.streamed(), memory_before, resident_mib(app.app_pid()));
    EXPECT_GE(thief.thefts(), 1);
    EXPECT_FALSE(app.wait_log("Paste command sent", 0ms, mark)) << "an unverified clipboard was pasted\n" << app.log();
    if (app.wait_log(kUnverified, 0ms, mark)) {
      const auto notice = app.automation().wait_event(
          [](const AutomationClient::Json& e) {
            return e["event"] == "injection-notice" && e["payload"]["kind"] == "clipboard_only";
          },
          10s);
      ASSERT_TRUE(notice) << "no notice for the unverified clipboard\n" << app.log();
      EXPECT_EQ((*notice)["payload"]["message"], std::string(kUnverifiedNotice)) << notice->dump();
    }
  }
  ASSERT_TRUE(caught) << "no dictation met the thief\n" << app.log();

  // Every dictation is in History and the statistics, the caught one too.
  std::optional<json::Value> history;
  const auto records = [&]() -> std::size_t {
    if (!(history = data_file(app, "history.json"))) return 0;
    return (history->is_array() ? *history : (*history)["records"]).size();
  };
  ASSERT_TRUE(wait_until([&] { return records() == static_cast<std::size_t>(dictations); }, 30s))
      << "the dictation did not reach History: " << (history ? history->dump() : "no history") << "\n" << app.log();
  const auto& newest = (history->is_array() ? *history : (*history)["records"])[0];
  EXPECT_EQ(newest["text"], AppHarness::tone_text()) << history->dump();
  std::optional<json::Value> stats;
  EXPECT_TRUE(wait_until(
      [&] { return (stats = data_file(app, "statistics.json")) && (*stats)["total_sessions"] == dictations; }, 30s))
      << (stats ? stats->dump() : "no statistics");
  EXPECT_LT(resident_mib(app.app_pid()), memory_before + 64) << "the application took in what the thief sent";
}

INSTANTIATE_TEST_SUITE_P(
    Thieves, ClipboardThiefEndToEnd,
    ::testing::Values(ThiefCase{"Silent", ClipboardThief::Mode::Silent, {kUnverified}},
                      ThiefCase{"OtherText", ClipboardThief::Mode::OtherText, {kOtherText}},
                      // Its pieces pass the read's size limit (the clipboard holds something else), or
                      // on a slow machine the read's time runs out first (the check cannot finish).
                      ThiefCase{"EndlessIncr", ClipboardThief::Mode::EndlessIncr, {kOtherText, kUnverified}}),
    [](const auto& p) { return std::string(p.param.name); });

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

// Under a layout without Latin letters (Russian alone) the paste's V key is lent for the keystroke:
// each toolkit's window gets the text, no notice says the paste was not taken, and the key is the
// user's again within a second of the text landing.
class LentKeyPasteEndToEnd : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(LentKeyPasteEndToEnd, EveryToolkitTakesThePasteAndTheLentKeyComesBackAtOnce) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  ASSERT_EQ(run_child({"setxkbmap", "-layout", "ru"}), 0);
  struct Restore {
    ~Restore() { run_child({"setxkbmap", "-layout", "us"}); }
  } restore;
  const auto before = keyboard_map(app.scratch());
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
    EXPECT_TRUE(wait_until([&] { return keyboard_map(app.scratch()) == before; }, 1s))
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

ZN_ON_EACH_SOUND_SERVER(LentKeyPasteEndToEnd);

// The application killed while the paste has the V key lent (a Russian layout, the text window stopped
// so the lend lasts): the key stays lent, as nothing of a killed process runs, and the next start puts
// it back.
TEST(LentKeyEndToEnd, AKeyLentWhenTheApplicationIsKilledIsGivenBackAtTheNextStart) {
  char folder[] = "/tmp/zandrel-lend-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path runtime = folder;
  struct Removed {
    std::filesystem::path dir;
    ~Removed() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removed{runtime};
  {
    // The lend's record goes to the session's temporary folder: this test's own.
    AppHarness app({.environment = {{"TMPDIR", runtime.string()}}});
    ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
    ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
    ASSERT_EQ(run_child({"setxkbmap", "-layout", "ru"}), 0);
    const auto before = keyboard_map(runtime);
    ASSERT_TRUE(before.has_value());

    ASSERT_EQ(kill(app.target_pid(), SIGSTOP), 0);
    const auto mark = app.log_size();
    const bool spoken = app.speak_with_push_to_talk(mark);
    const bool lent = spoken && app.wait_log("lent to it for this keystroke", kDictation, mark).has_value();
    if (lent) app.kill_app();
    kill(app.target_pid(), SIGCONT);
    ASSERT_TRUE(spoken) << app.failure() << "\n" << app.log();
    ASSERT_TRUE(lent) << "the paste never lent a key\n" << app.log();
    EXPECT_NE(keyboard_map(runtime), before) << "the key was given back before the kill";

    ASSERT_TRUE(app.restart_app()) << app.failure() << "\n" << app.log();
    EXPECT_TRUE(wait_until([&] { return keyboard_map(runtime) == before; }, 30s)) << "the next start left the key lent\n"
                                                                              << app.log();
    EXPECT_TRUE(app.wait_log("was left lent by a run that ended inside a paste: given back", 0ms)) << app.log();
  }
}

}  // namespace
}  // namespace zandrel::system_test
