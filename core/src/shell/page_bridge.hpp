#pragma once
// The page bridge: requests from our pages to the core, answers and events back.
//
// A page posts one JSON text per request ({"id", "kind", "name", "args" | "payload"}; kinds "invoke",
// "shell", "emit"). The bridge answers every request it can read exactly once, by running in the
// calling page `window.__ZANDREL_IPC__.reply(id, ok, json)`. A text the strict reader refuses (nesting
// of json::kMaxDepth or more, for one) and a text longer than kMaxPageMessageBytes are answered with
// an error when they begin with the request id, as our pages' requests do (`{"id":7,…`); a text that
// does not is dropped with a log line, since no page waits for it. Events are delivered by
// `window.__ZANDREL_IPC__.event(name, json)`, where `json` is always passed as a JavaScript string
// literal (the JSON text encoded once more as a JSON string), so no answer is ever evaluated as code.
//
// Only our own pages are answered: the caller must be one of our two windows ("main", "dashboard")
// showing a page of our origin (app_info.hpp). Any other caller is refused with
// "Command {name} not allowed by ACL" before anything runs. Application commands go to the
// `CommandSink`; the shell operations the pages may call go to the `ShellHost`; every other shell
// operation of the shell's namespaces is refused with "Command {} not allowed by ACL", and a name no
// part of the shell offers with "Command {} not found".
//
// `on_message` is called on the event-loop thread. Answers and events may be produced on any thread;
// they reach the pages through `ShellHost::run_script`, which must accept calls from any thread.
// An answer to a page that has since been reloaded or closed is dropped by the host (the page number
// identifies one page load). Events go to every window or to the one named; those a page must show
// wait for a page that listens to them (event_hold.hpp). A page says which events it listens to with
// the shell operation "event.listen" and `{"events": [names]}` (at most kMaxListenedEvents names of at
// most kMaxEventNameBytes bytes each), answered with null.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "base/json.hpp"
#include "shell/command_sink.hpp"

namespace zandrel::shell {

// The shell operations a page may call, beyond the application information the bridge answers itself.
enum class ShellOperation {
  WindowMinimize,
  WindowToggleMaximize,
  WindowClose,
  WindowHide,
  WindowShow,
  WindowSetFocus,
  WindowIsMaximized,
  WindowStartDragging,
  OpenerOpenUrl,
  AppSetTheme,
  UpdaterCheck,
  UpdaterDownloadAndInstall,
  ProcessRelaunch,
  CrashEnvelope,
  CrashBreadcrumb,
};

class ShellHost {
 public:
  using Reply = CommandSink::Reply;
  virtual ~ShellHost() = default;

  // Runs an allowed operation for window `label` with the page's `args` object. The bridge has checked
  // for OpenerOpenUrl that `args.url` is a text of an allowed target, and for AppSetTheme that
  // `args.theme` is "dark" or "light". Calls `reply` exactly once, from any thread.
  virtual void run(ShellOperation operation, const std::string& label, const json::Value& args, Reply reply) = 0;

  // Runs `script` in window `label` when its page is still the page load `page` (0: whatever page it
  // shows now). Callable from any thread; never blocks.
  virtual void run_script(const std::string& label, std::uint64_t page, std::string script) = 0;

  // Runs the script of event `event` in window `label`, or keeps it for a later page of that window
  // when it is an event the page must show and the page now loaded does not listen to it
  // (event_hold.hpp). Callable from any thread; never blocks.
  virtual void deliver_event(const std::string& label, std::string event, std::string script) = 0;
  // Page load `page` of window `label` listens to `events` from now on; what was kept for them is run
  // in it. Called on the event-loop thread.
  virtual void take_events(const std::string& label, std::uint64_t page, std::vector<std::string> events) = 0;
};

// Who sent a request: the window, the address of the page it shows, and the number of that page load.
struct Caller {
  std::string label;
  std::string page_uri;
  std::uint64_t page = 0;
};

struct BridgeSettings {
  std::optional<std::string> bundle_type;  // "deb" when installed from a package; none otherwise
};

// The JavaScript that answers request `id` ("window.__ZANDREL_IPC__.reply(7,true,\"null\")").
std::string reply_script(std::uint64_t id, bool ok, std::string_view json);
// The JavaScript that delivers an event.
std::string event_script(std::string_view name, std::string_view payload_json);
// The error value of a refusal, as JSON text: "\"Command window.set_size not allowed by ACL\"".
std::string json_text(std::string_view text);
// The longest target the opener accepts, in bytes. Far above any address our pages compose (sign-in
// and share addresses stay under a few kilobytes), far below what a command line takes.
inline constexpr std::size_t kMaxOpenTargetLength = 16 * 1024;
// The longest page message the bridge reads, in bytes. Our pages' largest request (a stats card as a
// list of byte values) stays far below; what is longer is refused before it is copied out of the page.
inline constexpr std::size_t kMaxPageMessageBytes = 16 << 20;
// What one "event.listen" may name: far above the events our pages listen to.
inline constexpr std::size_t kMaxListenedEvents = 128;
inline constexpr std::size_t kMaxEventNameBytes = 128;
// How much of an oversized message the shell hands on: enough for the request id at its beginning.
inline constexpr std::size_t kPageMessageHeadBytes = 64;
// The request id a message text begins with (`{"id":7,` with any JSON white space), read without
// reading the rest; none when the text does not begin so or the id is not a positive integer.
std::optional<std::uint64_t> leading_request_id(std::string_view text);

// True when `url` is a target the opener accepts: at most kMaxOpenTargetLength bytes, and the whole
// text matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ (\w ASCII; no line breaks). One pass
// over the text, no recursion, whatever its length.
bool is_allowed_open_target(std::string_view url);

class PageBridge final : public EventSink {
 public:
  PageBridge(CommandSink& commands, ShellHost& host, BridgeSettings settings = {});

  // One message posted by a page.
  void on_message(const Caller& caller, std::string_view text);
  // A message longer than kMaxPageMessageBytes, of which the shell read only `head` (its first bytes):
  // answered "invalid request: the message is larger than {kMaxPageMessageBytes} bytes".
  void on_oversized_message(const Caller& caller, std::string_view head);

  // Events to every window, or to the one named.
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;

  // Whether a page of window `label` waits for the answer to a request the bridge handed on (to the
  // commands or to the host) and has not answered yet. Any thread.
  [[nodiscard]] bool awaiting_answer(std::string_view label) const;

 private:
  void answer(const Caller& caller, std::uint64_t id, bool ok, std::string json);
  // The reply to request `id` of `caller`, handed to the commands or the host: answers once, and counts
  // as awaited until it does.
  CommandSink::Reply answer_later(const Caller& caller, std::uint64_t id, std::string name);
  // Answers a request whose message was not read with the error `text`, or a foreign page with the
  // grant's refusal.
  void refuse_unread(const Caller& caller, std::uint64_t id, const std::string& text);
  void run_shell(const Caller& caller, std::uint64_t id, const std::string& name, const json::Value& args);
  // "event.listen": the page's events (`args.events`) reach the host, or the request is refused.
  void take_events(const Caller& caller, std::uint64_t id, const json::Value& args);

  CommandSink& commands_;
  ShellHost& host_;
  BridgeSettings settings_;
  // Requests handed on and not answered yet, of the pages of "main" and "dashboard".
  std::array<std::atomic<int>, 2> awaiting_{};
};

}  // namespace zandrel::shell
