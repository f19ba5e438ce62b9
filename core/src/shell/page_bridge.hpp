#pragma once
// The page bridge: requests from our pages to the core, answers and events back.
//
// A page posts one JSON text per request ({"id", "kind", "name", "args" | "payload"}; kinds "invoke",
// "shell", "emit"). The bridge answers every request it can read exactly once, by running in the
// calling page `window.__ZANDREL_IPC__.reply(id, ok, json)`, and delivers events by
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
// identifies one page load). Events go to every window or to the one named.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

  // Runs an allowed operation for window `label` with the page's `args` object. For OpenerOpenUrl the
  // bridge has checked that `args.url` is a text of an allowed target. Calls `reply` exactly once,
  // from any thread.
  virtual void run(ShellOperation operation, const std::string& label, const json::Value& args, Reply reply) = 0;

  // Runs `script` in window `label` when its page is still the page load `page` (0: whatever page it
  // shows now). Callable from any thread; never blocks.
  virtual void run_script(const std::string& label, std::uint64_t page, std::string script) = 0;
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
// True when `url` is a target the opener accepts: at most kMaxOpenTargetLength bytes, and the whole
// text matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ (\w ASCII; no line breaks). One pass
// over the text, no recursion, whatever its length.
bool is_allowed_open_target(std::string_view url);

class PageBridge final : public EventSink {
 public:
  PageBridge(CommandSink& commands, ShellHost& host, BridgeSettings settings = {});

  // One message posted by a page.
  void on_message(const Caller& caller, std::string_view text);

  // Events to every window, or to the one named.
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;

 private:
  void answer(const Caller& caller, std::uint64_t id, bool ok, std::string json);
  void run_shell(const Caller& caller, std::uint64_t id, const std::string& name, const json::Value& args);

  CommandSink& commands_;
  ShellHost& host_;
  BridgeSettings settings_;
};

}  // namespace zandrel::shell
