// Text delivery on a real X desktop: the paste lands in the window that was in front when the recording
// began (our GTK text window, Qt 5 and GTK 4 windows, xterm, lxterminal, GTK Emacs) through its own
// keystroke, held chord modifiers are released first, a vanished target leaves the text on the clipboard,
// and the clipboard serves large and non-BMP texts to other X clients.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "dictation/handoff.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/injection.hpp"
#include "platform/clipboard.hpp"
#include "platform/injection_check.hpp"
#include "platform/input_injector.hpp"
#include "platform/window_system.hpp"
#include "desktop_harness.hpp"
#include "support/test_support.hpp"

#if ZN_WITH_TONE_BUNDLE
#include <soxr.h>

#include "support/test_support.hpp"
#include "transcription/parakeet.hpp"
#endif

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using dictation::ClipboardFallbackReason;
using platform::WindowId;

class DeliveryOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<XDesktop>();
    ASSERT_TRUE(desktop_->ok()) << "Xvfb and openbox did not start";
    auto w = platform::create_system_window_system();
    auto k = platform::create_system_input_injector();
    auto c = platform::create_system_clipboard();
    ASSERT_TRUE(w && k && c);
    windows_ = std::move(*w);
    keys_ = std::move(*k);
    clipboard_ = std::move(*c);
    delivery_ = std::make_unique<dictation::Delivery>(dictation::Delivery{
        *windows_, *keys_, *clipboard_, SystemClock::instance(), target_, captures_,
        [](std::string_view text) { return dictation::write_handoff_file(text, SystemClock::instance()); }});
  }

  void TearDown() override {
    delivery_.reset();
    clipboard_.reset();
    keys_.reset();
    windows_.reset();
    desktop_.reset();
  }

  // The toolkit of a text window: ours in GTK 3 (text_target.c), or text_target.py's in Qt 5 or GTK 4.
  enum class Toolkit { Gtk3, Qt5, Gtk4 };

  // Starts a text window and waits until it is mapped and in front.
  WindowId open_text_window(const std::string& name, Toolkit toolkit = Toolkit::Gtk3) {
    const auto text = desktop_->dir() / (name + ".txt");
    const auto id = desktop_->dir() / (name + ".id");
    if (toolkit == Toolkit::Gtk3) {
      desktop_->start({ZN_TEXT_TARGET, text.string(), id.string(), name});
    } else {
      desktop_->start({"/usr/bin/python3", ZN_TEXT_TARGET_PY, text.string(), id.string(), name,
                       toolkit == Toolkit::Qt5 ? "qt5" : "gtk4"});
    }
    WindowId window = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          auto s = slurp(id);
          if (!s || s->empty()) return false;
          window = std::stoull(*s);
          return windows_->foreground_window() == window;
        },
        10s))
        << name << " never came to the front";
    return window;
  }

  std::optional<std::string> text_of(const std::string& name) { return slurp(desktop_->dir() / (name + ".txt")); }

  // Waits for a window of this class to be in front.
  WindowId wait_for_class(const std::string& instance) {
    WindowId window = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          window = windows_->foreground_window();
          auto cls = window != 0 ? windows_->window_class(window) : std::nullopt;
          return cls && cls->instance == instance;
        },
        15s))
        << instance << " never came to the front";
    return window;
  }

  void capture() {
    InlineExecutor here;
    dictation::ForegroundCapture capture(*windows_, target_, captures_, here);
    capture.capture_async();
  }

  std::optional<std::string> xclip(const char* selection) {
    return capture_output({"xclip", "-o", "-selection", selection}, desktop_->dir() / "xclip.out");
  }

  std::unique_ptr<XDesktop> desktop_;
  std::unique_ptr<platform::WindowSystem> windows_;
  std::unique_ptr<platform::InputInjector> keys_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  dictation::ForegroundTarget target_;
  WorkLatch captures_;
  std::unique_ptr<dictation::Delivery> delivery_;
};

TEST_F(DeliveryOnX11, TheInjectionCheckNeedsAReachableDisplayWithXtest) {
  auto check = platform::create_system_injection_check();
  EXPECT_TRUE(check->injection_available());  // Xvfb offers XTEST
  {
    zandrel::testing::ScopedEnv unreachable("DISPLAY", ":65000");  // no server listens there
    EXPECT_FALSE(check->injection_available());
  }
  {
    zandrel::testing::ScopedEnv none("DISPLAY", std::nullopt);
    EXPECT_FALSE(check->injection_available());
  }
  EXPECT_TRUE(check->injection_available());
}

TEST_F(DeliveryOnX11, PastesIntoTheWindowThatWasInFrontWithTheChordStillHeld) {
  const WindowId editor = open_text_window("editor");
  capture();
  ASSERT_EQ(target_.saved.load(), editor);
  const auto title = windows_->window_title(editor);
  EXPECT_EQ(title, "editor");
  EXPECT_EQ(windows_->window_process_id(editor) != 0, true);

  // Another window takes the focus meanwhile, and the user still holds the chord's Super and Control.
  open_text_window("other");
  ASSERT_EQ(std::system("xdotool keydown super keydown ctrl"), 0);

  const std::string text = "Dictated text, déjà vu 😀 — in the editor.";
  auto r = dictation::inject_text(*delivery_, text);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_TRUE(wait_until([&] { return text_of("editor") == text; }, 5s)) << text_of("editor").value_or("<nothing>");
  EXPECT_NE(text_of("other").value_or(""), text);
  EXPECT_EQ(windows_->foreground_window(), editor);
}

// The paste keystroke reaches the window whatever the keyboard layout: one without Latin letters
// (Russian alone has no "v" in any group; Greek has four levels on that key) lends the V key the keysym
// for the keystroke, Ctrl+V in our GTK window and Ctrl+Shift+V in a VTE terminal, and gets the
// keyboard map back exactly as it was.
TEST_F(DeliveryOnX11, PastesWhateverTheKeyboardLayout) {
  struct Case {
    std::vector<std::string> layout;  // setxkbmap's arguments
    const char* target;               // "gtk", or a terminal's class instance
  };
  const auto out = desktop_->dir() / "terminal.out";
  const std::string shell = "stty -icanon; exec cat > " + out.string();
  const Case cases[] = {
      {{"-layout", "ru"}, "gtk"},
      {{"-layout", "gr"}, "gtk"},
      {{"-layout", "ru,us"}, "gtk"},
      {{"-layout", "us", "-variant", "dvorak"}, "gtk"},
      {{"-layout", "ru"}, "lxterminal"},
  };
  const auto keymap = [&] { return keyboard_map(desktop_->dir()); };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "layout" + std::to_string(++n);
    SCOPED_TRACE(c.layout[1] + (c.layout.size() > 2 ? "(" + c.layout[3] + ")" : "") + " into " + c.target);
    std::vector<std::string> argv{"setxkbmap"};
    argv.insert(argv.end(), c.layout.begin(), c.layout.end());
    ASSERT_EQ(run_child(argv), 0);
    const auto before = keymap();
    ASSERT_TRUE(before.has_value());

    const std::string text = "pasted with " + c.layout[1] + ", привет";
    pid_t terminal = -1;
    if (std::string_view(c.target) == "gtk") {
      open_text_window(name);
    } else {
      std::filesystem::remove(out);
      terminal = desktop_->start({c.target, "--no-remote", "-e", "sh -c '" + shell + "'"});
      ASSERT_NE(wait_for_class(c.target), 0u);
      ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(out); }, 10s)) << "the shell never started";
    }
    capture();
    auto r = dictation::inject_text(*delivery_, text);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, std::nullopt);
    const auto got = [&] { return terminal > 0 ? slurp(out) : text_of(name); };
    EXPECT_TRUE(wait_until([&] { return got() == text; }, 5s)) << got().value_or("<nothing>");
    EXPECT_TRUE(keymap() == before) << "the keyboard map was not given back unchanged";
    if (terminal > 0) desktop_->stop(terminal);
  }
}

// Stops a process for the time of a scope (as a debugger or a hung program would), resuming it on
// every path out.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { ok_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0; }
  ~Stopped() { resume(); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  void resume() {
    if (ok_) kill(pid_, SIGCONT);
    ok_ = false;
  }

 private:
  pid_t pid_;
  bool ok_ = false;
};

// A paste while a key is lent (a layout without Latin letters) is judged by what the window in front did
// with the keys. A window of any toolkit that reads them gets the text, no notice, and its keyboard back
// within a second of the text landing (Qt answers the ping on the root window's own structure events,
// GTK on its substructure events); one busy for a moment is waited for and gets the same; one that stays
// stopped leaves the text on the clipboard with the reason. The map goes back unchanged every time.
TEST_F(DeliveryOnX11, APasteIsReportedOnlyWhenTheWindowReadTheKeys) {
  enum class Stop { Never, ForAMoment, Throughout };
  struct Case {
    const char* name;
    Toolkit toolkit;
    Stop stop;
    dictation::DeliveryOutcome outcome;
  };
  const Case cases[] = {
      {"GTK 3", Toolkit::Gtk3, Stop::Never, std::nullopt},
      {"Qt 5", Toolkit::Qt5, Stop::Never, std::nullopt},
      {"GTK 4", Toolkit::Gtk4, Stop::Never, std::nullopt},
      {"GTK 3 busy for 1.5 s", Toolkit::Gtk3, Stop::ForAMoment, std::nullopt},
      {"GTK 3 stopped", Toolkit::Gtk3, Stop::Throughout, ClipboardFallbackReason::PasteUnconfirmed},
  };
  ASSERT_EQ(run_child({"setxkbmap", "-layout", "ru"}), 0);
  const auto before = keyboard_map(desktop_->dir());
  ASSERT_TRUE(before.has_value());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "read" + std::to_string(++n);
    const WindowId window = open_text_window(name, c.toolkit);
    capture();
    std::optional<Stopped> stopped;
    if (c.stop != Stop::Never) {
      stopped.emplace(static_cast<pid_t>(windows_->window_process_id(window)));
      ASSERT_TRUE(stopped->ok());
    }
    const std::string text = "вставлено " + name;
    auto delivered = std::async(std::launch::async, [&] { return dictation::inject_text(*delivery_, text); });
    if (c.stop == Stop::ForAMoment) {
      std::this_thread::sleep_for(1500ms);
      stopped->resume();
    }
    if (!c.outcome) {
      EXPECT_TRUE(wait_until([&] { return text_of(name) == text; }, 10s)) << text_of(name).value_or("<nothing>");
      EXPECT_TRUE(wait_until([&] { return keyboard_map(desktop_->dir()) == before; }, 1s))
          << "the key was still lent a second after the text landed";
    }
    ASSERT_EQ(delivered.wait_for(20s), std::future_status::ready);
    auto r = delivered.get();
    if (stopped) stopped->resume();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.outcome);
    EXPECT_EQ(xclip("clipboard"), text) << "the text stays on the clipboard";
    EXPECT_TRUE(keyboard_map(desktop_->dir()) == before) << "the keyboard map was not given back unchanged";
  }
  ASSERT_EQ(run_child({"setxkbmap", "-layout", "us"}), 0);
}

// A process that dies inside the lend of a key gives it back: at once when it crashes (the fatal
// signal's hook), at the next start when it is killed outright (the record of the lend), whichever way
// the two runs spell the display, unless the keyboard map was changed in between, which the next start
// leaves as it is. A record damaged meanwhile is removed without being acted on.
TEST_F(DeliveryOnX11, ALendCutShortByTheProcessDyingIsGivenBack) {
  enum class Between { Nothing, AnotherLayout, RecordDamaged };
  struct Case {
    const char* name;
    int signal;
    Between between;
    const char* killed_display;  // how the run that dies spells the display: "{}" stands for ":N"
    const char* next_display;    // how the next start spells it
  };
  const Case cases[] = {
      {"crash", SIGSEGV, Between::Nothing, "{}", "{}"},
      {"killed", SIGKILL, Between::Nothing, "{}", "{}"},
      {"killed under :N.0, started under unix:N", SIGKILL, Between::Nothing, "{}.0", "unix{}"},
      {"killed, then another layout", SIGKILL, Between::AnotherLayout, "{}", "{}"},
      {"killed, then the record damaged", SIGKILL, Between::RecordDamaged, "{}", "{}"},
  };
  zandrel::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", desktop_->dir().string());
  const std::string display = std::getenv("DISPLAY");
  const auto spelled = [&](std::string pattern) { return pattern.replace(pattern.find("{}"), 2, display); };
  const auto record = desktop_->dir() / ("zandrel-lent-key-" + std::to_string(getuid()) + "-_" + display.substr(1));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run_child({"setxkbmap", "-layout", "ru"}), 0);
    const auto before = keyboard_map(desktop_->dir());
    ASSERT_TRUE(before.has_value());
    const WindowId window = open_text_window("lend" + std::to_string(++n));
    // The window in front takes no keys for now, so the lend lasts until its limit.
    Stopped stopped(static_cast<pid_t>(windows_->window_process_id(window)));
    ASSERT_TRUE(stopped.ok());

    pid_t probe = -1;
    {
      zandrel::testing::ScopedEnv spelling("DISPLAY", spelled(c.killed_display));
      probe = desktop_->start({ZN_LEND_PROBE, "paste"});
    }
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(record) && keyboard_map(desktop_->dir()) != before; }, 10s))
        << "the key was never lent";
    ASSERT_EQ(kill(probe, c.signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
    desktop_->stop(probe);

    if (c.signal != SIGKILL) {
      EXPECT_TRUE(wait_until([&] { return keyboard_map(desktop_->dir()) == before; }, 5s)) << "the crash left the key lent";
      EXPECT_FALSE(std::filesystem::exists(record));
    } else {
      EXPECT_NE(keyboard_map(desktop_->dir()), before) << "a killed process cannot give the key back itself";
      std::optional<std::string> expected = before;
      if (c.between == Between::AnotherLayout) {
        ASSERT_EQ(run_child({"setxkbmap", "-layout", "us"}), 0);
        expected = keyboard_map(desktop_->dir());
      } else if (c.between == Between::RecordDamaged) {
        // The saved key claims eight groups of 63 levels and holds one symbol; the rest still matches
        // the map, so only the record's own shape can tell.
        auto text = slurp(record);
        ASSERT_TRUE(text.has_value());
        const auto at = text->find("\nsaved ");
        ASSERT_NE(at, std::string::npos);
        text->replace(at + 1, text->find('\n', at + 1) - at - 1, "saved 8 63 2 2 2 2 1 1741");
        std::ofstream(record, std::ios::binary | std::ios::trunc) << *text;
        expected = keyboard_map(desktop_->dir());  // nothing can say what the key was: it stays as it is
      }
      {
        zandrel::testing::ScopedEnv spelling("DISPLAY", spelled(c.next_display));
        ASSERT_EQ(run_child({ZN_LEND_PROBE, "start"}), 0);
      }
      EXPECT_EQ(keyboard_map(desktop_->dir()), expected) << "the next start did not leave the right map";
      EXPECT_FALSE(std::filesystem::exists(record)) << "the record outlived the next start";
    }
    stopped.resume();
  }
  ASSERT_EQ(run_child({"setxkbmap", "-layout", "us"}), 0);
}

#if ZN_WITH_TONE_BUNDLE
// The application around the pipeline: a finished recording (the tone bundle's speech, resampled to
// 16 kHz) and the local Parakeet engine on the tone bundle.
class ToneHost final : public dictation::DictationHost {
 public:
  ToneHost() {
    const std::filesystem::path dir = std::filesystem::path(PARAKEET_FIXTURES) / "tone";
    auto model = transcription::ParakeetTranscriber::load(dir);
    if (model) model_ = std::move(*model);
    expected = zandrel::testing::read_file(dir / "tone-text.txt");
    int rate = 0;
    auto wav = zandrel::testing::read_wav_pcm16(dir / "tone-48k.wav", &rate);
    recording.resize(wav.size() / 3 + 16);
    size_t done = 0;
    soxr_oneshot(48000, 16000, 1, wav.data(), wav.size(), nullptr, recording.data(), recording.size(), &done, nullptr,
                 nullptr, nullptr);
    recording.resize(done);
  }
  bool loaded() const { return model_.has_value(); }

  class ToneEngine final : public dictation::Engine {
   public:
    ToneEngine(const transcription::ParakeetTranscriber& m, Executor& blocking) : model_(m), blocking_(blocking) {}
    std::string_view backend() const override { return "local"; }
    Result<dictation::EngineRun> transcribe(std::vector<float> samples) override {
      ZN_TRY_ASSIGN(std::string text, model_.transcribe(std::move(samples), blocking_));
      return dictation::EngineRun{text, std::nullopt, std::nullopt};
    }

   private:
    const transcription::ParakeetTranscriber& model_;
    Executor& blocking_;
  };

  dictation::CaptureTake take_recording() override { return {dictation::CaptureTake::Kind::Taken, {}, recording, true}; }
  std::optional<dictation::CaptureDiagnostics> capture_diagnostics() override { return std::nullopt; }
  Activity stream_activity() override { return {}; }
  bool callback_fired() override { return false; }
  Readiness capture_ready() override { return {}; }
  dictation::RebuildResult rebuild_stream(const std::optional<std::string>&, const std::optional<std::string>&) override {
    return {};
  }
  void request_stream_rebuild() override {}
  bool wait_for_startup_model() override { return false; }
  Result<std::unique_ptr<dictation::Engine>> lock_transcriber() override {
    return std::unique_ptr<dictation::Engine>(std::make_unique<ToneEngine>(*model_, inference_));
  }
  std::string apply_vocabulary(std::string_view text, bool) override { return std::string(text); }
  Result<std::string> request_polish(std::string_view, std::string_view) override { return fail("Sign in to use Polish"); }
  Result<std::optional<std::string>> last_transcription_text() override { return std::optional<std::string>{}; }
  Status add_history_record(const std::string&, const std::string&) override { return ok(); }
  void await_history_record(const dictation::DictationResult&, std::uint64_t) override {}
  dictation::DictationSettings settings() override {
    dictation::DictationSettings s;
    s.model = "parakeet-v3";
    return s;
  }
  bool hide_widget() override { return false; }
  void surface_widget() override {}
  void show_widget() override {}
  EventSink& events() override { return sink; }

  std::string expected;
  std::vector<float> recording;
  RecordingEventSink sink;

 private:
  std::optional<transcription::ParakeetTranscriber> model_;
  ThreadPool inference_{"inference", 1};
};

TEST_F(DeliveryOnX11, ARecordingBecomesTextInTheWindowThatWasInFront) {
  ToneHost host;
  ASSERT_TRUE(host.loaded());
  ThreadPool blocking("blocking", 2);
  dictation::DictationState state;
  WorkLatch tail;
  dictation::ForegroundCapture foreground(*windows_, target_, captures_, blocking);
  dictation::Pipeline pipeline{host, *delivery_, foreground, blocking, SystemClock::instance(), state, tail};

  open_text_window("editor");
  foreground.capture_async();  // the chord went down with the editor in front
  ASSERT_TRUE(wait_until([&] { return !captures_.pending(); }, 5s));
  const WindowId other = open_text_window("other");  // the user looked elsewhere while speaking

  auto r = dictation::transcribe_and_inject(pipeline);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->final_text, host.expected);
  EXPECT_EQ(r->model, "parakeet-v3");
  EXPECT_TRUE(wait_until([&] { return text_of("editor") == host.expected; }, 5s)) << text_of("editor").value_or("<nothing>");
  EXPECT_TRUE(host.sink.events().empty());

  // With the target gone the text stays on the clipboard, and the widget hears why.
  foreground.capture_async();
  ASSERT_TRUE(wait_until([&] { return !captures_.pending(); }, 5s));
  const WindowId editor = target_.saved.load();
  ASSERT_NE(editor, 0u);
  const auto editor_pid = static_cast<pid_t>(windows_->window_process_id(editor));
  ASSERT_GT(editor_pid, 0);
  const auto other_pid = static_cast<pid_t>(windows_->window_process_id(other));
  ASSERT_GT(other_pid, 0);
  kill(editor_pid, SIGTERM);
  kill(other_pid, SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !windows_->is_window(editor) && !windows_->is_window(other); }, 5s));
  r = dictation::transcribe_and_inject(pipeline);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(xclip("clipboard"), host.expected);
  ASSERT_EQ(host.sink.named("injection-notice").size(), 1u);
  EXPECT_EQ(host.sink.named("injection-notice")[0].payload,
            dictation::notice_payload("foreground_restore_failed",
                                      "Couldn't switch focus to your app - text copied to clipboard, press Ctrl+V / Cmd+V to paste"));
}
#endif

TEST_F(DeliveryOnX11, AVanishedTargetLeavesTheTextOnTheClipboard) {
  const auto editor_pid_window = open_text_window("gone");
  capture();
  ASSERT_EQ(target_.saved.load(), editor_pid_window);
  // Close the window: nothing foreign is in front any more.
  const auto pid = static_cast<pid_t>(windows_->window_process_id(editor_pid_window));
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !windows_->is_window(editor_pid_window); }, 5s));

  const std::string text = "kept for a manual paste";
  auto r = dictation::inject_text(*delivery_, text);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, ClipboardFallbackReason::ForegroundRestoreFailed);
  EXPECT_EQ(xclip("clipboard"), text);
}

// Each program writes what reaches it to `out`, which it creates once it is ready for input.
TEST_F(DeliveryOnX11, TerminalsAndEmacsGetTheirOwnPasteKeystroke) {
  struct Case {
    const char* instance;
    std::vector<std::string> argv;
  };
  const auto out = desktop_->dir() / "terminal.out";
  const std::string shell = "stty -icanon; exec cat > " + out.string();
  // Emacs writes its buffer out after every change; Ctrl+V would only scroll it ("End of buffer").
  const std::string emacs = "(progn (switch-to-buffer \"dictated\") (write-region \"\" nil \"" + out.string() +
                            "\") (add-hook 'after-change-functions (lambda (&rest _) (write-region nil nil \"" +
                            out.string() + "\" nil 'quiet)) nil t))";
  const Case cases[] = {
      {"xterm", {"xterm", "-e", "sh", "-c", shell}},
      {"lxterminal", {"lxterminal", "--no-remote", "-e", "sh -c '" + shell + "'"}},
      {"emacs", {"emacs", "-Q", "--eval", emacs}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    std::filesystem::remove(out);
    const pid_t pid = desktop_->start(c.argv);
    const WindowId terminal = wait_for_class(c.instance);
    ASSERT_NE(terminal, 0u);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(out); }, 10s)) << "the shell never started";
    capture();
    ASSERT_EQ(target_.saved.load(), terminal);
    const std::string text = std::string("echo from the ") + c.instance + " test";
    auto r = dictation::inject_text(*delivery_, text);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(wait_until([&] { return slurp(out) == text; }, 5s)) << slurp(out).value_or("<nothing>");
    desktop_->stop(pid);
  }
}

TEST_F(DeliveryOnX11, TheClipboardServesLargeAndNonBmpTexts) {
  std::string large;
  while (large.size() < 300 * 1024) large += "line of dictated text with ünïcödé and 𝄞 music\n";
  const std::string cases[] = {"plain", "non-BMP: 😀 𝄞 🀄 and 汉字", large};
  for (const auto& text : cases) {
    SCOPED_TRACE(text.size());
    ASSERT_TRUE(clipboard_->set_text(text, platform::Selection::ClipboardAndPrimary).has_value());
    auto ours = clipboard_->get_text(2s);
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    EXPECT_TRUE(*ours == text);
    EXPECT_TRUE(xclip("clipboard") == text) << "another X client reads the clipboard";
    EXPECT_TRUE(xclip("primary") == text);
  }
  // Another program taking the clipboard over ends our ownership.
  ASSERT_EQ(std::system("printf other | xclip -selection clipboard -loops 1 &"), 0);
  EXPECT_TRUE(wait_until([&] { auto t = clipboard_->get_text(500ms); return t && *t == "other"; }, 5s));
}

}  // namespace
}  // namespace zandrel::system_test
