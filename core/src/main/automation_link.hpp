#pragma once
// The automation socket the whole-application tests drive the real binary through. It exists only in
// builds with ZN_DEV_HOOKS (never in Release: this file is not even compiled there).
//
// `ZANDREL_AUTOMATION_SOCKET=<path>` makes the application listen on a Unix stream socket at that
// path. The folder holding it must already be a real folder (not a link) of this user with no access
// for group or others; the socket file is made 0600, and a peer whose kernel record (SO_PEERCRED) names
// another user is closed unanswered. Opening logs one line.
//
// The protocol is newline-delimited JSON, one message per line, in both directions:
//   request  {"id":N,"window":"main"|"dashboard","cmd":"name","args":{...}}
//   reply    {"id":N,"ok":true,"value":<json>}  or  {"id":N,"ok":false,"error":<json>}
//   event    {"event":"name","window":null|"label","payload":<json>}
// A request goes to the same command sink the page bridge uses, as if the page of `window` had sent
// it (a synchronous command then runs on the event loop, as the pages' do: the dispatcher posts it
// there from the link's thread); its reply comes back once, in any order relative to other replies and
// events. A line that is
// not such a request is answered with ok false, id null unless the line held a readable integer id.
// "args" may be left out (an empty object).
//
// Every event the core sends to the pages is mirrored to every connected client (the link is an
// EventSink tapped into the event relay). Emitting never blocks on a client: each client has a
// bounded queue of outgoing bytes, and a client whose queue is full (it does not read) is dropped.
// A line longer than kMaxAutomationLine drops its client too.
//
// Threads: one thread of the link accepts, reads and writes; `emit`/`emit_to` and the replies may be
// called from any thread. The destructor stops and joins the thread, closes every client and removes
// the socket file; replies arriving after it are discarded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/event_sink.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/command_sink.hpp"

namespace zandrel::main {

inline constexpr std::string_view kAutomationSocketVariable = "ZANDREL_AUTOMATION_SOCKET";
inline constexpr std::size_t kMaxAutomationLine = 1 << 20;
inline constexpr std::size_t kDefaultAutomationQueueBytes = 8 << 20;

// One request as read from a line.
struct AutomationRequest {
  std::int64_t id = 0;
  std::string window;     // "main" or "dashboard"
  std::string cmd;
  json::Value args = json::Value::object();  // the arguments object
  bool operator==(const AutomationRequest&) const = default;
};

// A line that is not a request: the id, when the line held one, and the error text.
struct AutomationRequestError {
  std::optional<std::int64_t> id;
  std::string text;
};

// Reads one request line (without its newline).
std::expected<AutomationRequest, AutomationRequestError> parse_automation_request(std::string_view line);

// The message lines, each ending in "\n". `json` and `payload_json` are JSON texts written as they are.
std::string automation_reply_line(std::optional<std::int64_t> id, bool ok, std::string_view json);
std::string automation_event_line(std::optional<std::string_view> window, std::string_view event,
                                  std::string_view payload_json);

class AutomationLink final : public EventSink {
 public:
  struct Options {
    std::size_t max_queue_bytes = kDefaultAutomationQueueBytes;
  };

  // Listens at `path` and hands requests to `sink`, which must outlive the link. Fails when the folder
  // is not this user's private folder, something other than a socket stands at `path` (a socket left
  // by an earlier run is replaced), or the socket cannot be made.
  static Result<std::unique_ptr<AutomationLink>> open(const std::filesystem::path& path, shell::CommandSink& sink,
                                                      Options options);
  static Result<std::unique_ptr<AutomationLink>> open(const std::filesystem::path& path, shell::CommandSink& sink) {
    return open(path, sink, Options{});
  }
  ~AutomationLink() override;
  AutomationLink(const AutomationLink&) = delete;
  AutomationLink& operator=(const AutomationLink&) = delete;

  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;

  // How many clients are connected now (for tests).
  [[nodiscard]] std::size_t client_count() const;

  struct Core;
  explicit AutomationLink(std::shared_ptr<Core> core);

 private:
  std::shared_ptr<Core> core_;
};

// The link at the path in ZANDREL_AUTOMATION_SOCKET, or null when the variable is unset or empty.
// A link that cannot be opened is logged and also gives null: the application runs without it.
std::unique_ptr<AutomationLink> open_automation_link_from_environment(shell::CommandSink& sink);

}  // namespace zandrel::main
