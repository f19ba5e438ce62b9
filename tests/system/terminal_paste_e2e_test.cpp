// A cloud transcript with terminal controls in it, dictated into xterm through the real application.
// The stand-in of the maker's service answers the upload with text that ends a bracketed paste
// (ESC[201~) and rings the bell (BEL), or the user's dictionary puts such text in; the shell in xterm
// turns bracketed paste on and records every byte it gets. What arrives is one bracketed paste holding
// the text without its controls, and the history entry keeps the same text. An answer whose text is
// not valid Unicode is delivered repaired, not lost. Signing in and cloud mode as in
// cloud_dictation_e2e_test.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

// The service's transcript, as JSON, a dictionary entry the user made, and what of it may reach the
// terminal and History.
struct Case {
  const char* name;
  std::string reply;
  std::optional<std::pair<std::string, std::string>> entry;  // original, replacement
  std::string raw_text;
  std::string text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"ControlsFromTheService", R"({"text":"echo safe\u001b[201~\u0007; touch pwned","language":"en","duration_ms":42})",
     std::nullopt, "echo safe[201~; touch pwned", "echo safe[201~; touch pwned"},
    {"ControlsFromADictionaryEntry", R"({"text":"hello from the tone bundle.","language":"en","duration_ms":42})",
     std::pair<std::string, std::string>{"tone", "T\x1b[201~ONE\x07\xe2\x80\xae"}, "hello from the tone bundle.",
     "hello from the T[201~ONE bundle."},
    {"TextThatIsNotUnicode", "{\"text\":\"lone \\ud800 surrogate, \xff and \xc0\x80 bytes\"}", std::nullopt,
     "lone \xef\xbf\xbd surrogate, \xef\xbf\xbd and \xef\xbf\xbd\xef\xbf\xbd bytes",
     "lone \xef\xbf\xbd surrogate, \xef\xbf\xbd and \xef\xbf\xbd\xef\xbf\xbd bytes"},
};

// xterm running a shell that asks for bracketed paste and writes the raw bytes it receives to a file.
class RecordingTerminal {
 public:
  explicit RecordingTerminal(std::filesystem::path out) : out_(std::move(out)) {
    const std::string shell = "printf '\\033[?2004h'; stty raw -echo; exec cat > " + out_.string();
    pid_ = spawn_child({"xterm", "-e", "sh", "-c", shell});
  }
  ~RecordingTerminal() { end_child(pid_); }
  RecordingTerminal(const RecordingTerminal&) = delete;
  RecordingTerminal& operator=(const RecordingTerminal&) = delete;

  // The terminal's X window once its shell runs and it has the focus; empty when that does not happen.
  std::string focus() const {
    std::string window;
    wait_until(
        [&] {
          if (!std::filesystem::exists(out_)) return false;
          if (window.empty()) {
            window = capture("xdotool search --pid " + std::to_string(pid_) + " --class xterm");
            window = window.substr(0, window.find('\n'));
          }
          if (window.empty()) return false;
          if (AppHarness::active_window() == window) return true;
          AppHarness::xdotool({"windowactivate", window});
          return false;
        },
        30s, 200ms);
    return AppHarness::active_window() == window ? window : std::string();
  }
  [[nodiscard]] std::string received() const { return slurp(out_).value_or(""); }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

class TerminalPaste : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalPaste, OneBracketedPasteOfTheCleanText) {
  const Case& c = GetParam();
  testing::MockMakerService service;
  service.script("/transcription/audio", {200, c.reply});
  AppHarness app({.environment = {{"VITE_API_URL", service.origin()}, {"VITE_WEB_URL", service.origin()}},
                  .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", 120s)) << app.log();
  AutomationClient& client = app.automation();
  CloudSignIn session;
  ASSERT_TRUE(sign_in(client, service, session, app.log()));
  Json ready;
  ASSERT_TRUE(select_cloud_mode(client, ready, app.log()));
  if (c.entry) {
    const auto added = client.call(
        "dashboard", "vocabulary_upsert",
        Json{{"input", {{"original", c.entry->first}, {"replacement", c.entry->second}, {"category", nullptr}}}});
    ASSERT_TRUE(added && added->ok) << (added ? added->value.dump() : "no answer") << "\n" << app.log();
  }

  RecordingTerminal terminal(app.scratch() / "terminal.bytes");
  ASSERT_FALSE(terminal.focus().empty()) << "xterm never came up in front\n" << app.log();

  const auto mark = app.log_size();
  ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log();

  const std::string start = "\x1b[200~";
  const std::string end = "\x1b[201~";
  std::string bytes;
  ASSERT_TRUE(wait_until([&] { return (bytes = terminal.received()).ends_with(end); }, 90s, 20ms))
      << "the terminal got: " << ::testing::PrintToString(bytes) << "\n" << app.log();
  EXPECT_EQ(bytes, start + c.text + end) << ::testing::PrintToString(bytes);
  EXPECT_EQ(bytes.find('\a'), std::string::npos);
  EXPECT_EQ(bytes.find(end), bytes.size() - end.size()) << "the paste was ended early";

  std::optional<Json> history;
  ASSERT_TRUE(wait_until(
      [&] {
        const auto text = slurp(app.config_dir() / "history.json");
        if (!text) return false;
        Json v = Json::parse(*text, nullptr, false);
        if (v.is_discarded()) return false;
        history = v.is_array() ? v : v["records"];
        return !history->empty();
      },
      30s))
      << app.log();
  EXPECT_EQ((*history)[0]["text"], c.text) << history->dump();
  EXPECT_EQ((*history)[0]["raw_text"], c.raw_text) << history->dump();

  const auto code = app.stop_app();
  ASSERT_TRUE(code.has_value()) << app.log();
  EXPECT_EQ(*code, 0) << app.log();
}

INSTANTIATE_TEST_SUITE_P(Texts, TerminalPaste, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zandrel::system_test
