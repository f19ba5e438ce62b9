/*
 * Turns the JSON texts posted by the pages into command calls, shell operations and events, and
 * sends each result back as a script run in the page that asked. A message passes a size limit,
 * parsing, the search for an id, the check of the sender and the check of its fields, in that
 * order, and the first failure ends it. Short requests are answered on the spot; those handed to
 * the command sink or the host carry a one-shot reply that may fire later on another thread. The
 * only state shared between threads is a per-window count of such open replies.
 */
#include "shell/page_bridge.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <memory>
#include <utility>

#include "base/log.hpp"
#include "shell/app_info.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell::bridge";

constexpr std::array<std::pair<std::string_view, ShellOperation>, 15> kHostOperations{{
    {"window.minimize", ShellOperation::WindowMinimize},
    {"window.toggle_maximize", ShellOperation::WindowToggleMaximize},
    {"window.close", ShellOperation::WindowClose},
    {"window.hide", ShellOperation::WindowHide},
    {"window.show", ShellOperation::WindowShow},
    {"window.set_focus", ShellOperation::WindowSetFocus},
    {"window.is_maximized", ShellOperation::WindowIsMaximized},
    {"window.start_dragging", ShellOperation::WindowStartDragging},
    {"opener.open_url", ShellOperation::OpenerOpenUrl},
    {"app.set_theme", ShellOperation::AppSetTheme},
    {"updater.check", ShellOperation::UpdaterCheck},
    {"updater.download_and_install", ShellOperation::UpdaterDownloadAndInstall},
    {"process.relaunch", ShellOperation::ProcessRelaunch},
    {"crash.envelope", ShellOperation::CrashEnvelope},
    {"crash.breadcrumb", ShellOperation::CrashBreadcrumb},
}};

// The shell's namespaces: an operation under one of them that pages may not call is refused by the
// grant; a name outside them is one nobody offers.
constexpr std::array<std::string_view, 18> kShellNamespaces{
    "window", "webview", "event",   "app",    "image",  "path",   "resources",       "menu",      "tray",
    "updater", "process", "opener", "crash", "dialog", "autostart", "global_shortcut", "deep_link", "single_instance"};

// Only the part before the first dot counts and it must match exactly: "window.set_size" gives
// "window" and is known, while "foo.bar" and a bare "window" are not. The result only picks the
// wording of a refusal; it permits nothing.
bool known_namespace(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const auto ns = name.substr(0, dot);
  for (auto n : kShellNamespaces)
    if (n == ns) return true;
  return false;
}

// \w: ASCII letters, digits and the underscore.
bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The place of window `label` among the bridge's counts: -1 for a label that is not one of ours.
int window_index(std::string_view label) { return label == kMainWindow ? 0 : label == kDashboardWindow ? 1 : -1; }

// Both halves are needed: the label names the window, but that window may be showing a page of
// another origin. The address comes with each message, so the verdict is made afresh for each one.
bool trusted(const Caller& caller) {
  return (caller.label == kMainWindow || caller.label == kDashboardWindow) && is_own_page(caller.page_uri);
}

// Calls the wrapped reply once; a second call is a bug of the callee and is dropped with a log line.
CommandSink::Reply once(std::string name, CommandSink::Reply reply) {
  // The flag lives on the heap so that copies of the returned callable share it. The atomic
  // exchange lets exactly one caller through even when two threads answer at the same moment.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, name = std::move(name), reply = std::move(reply)](bool ok, std::string json) {
    if (done->exchange(true)) {
      log::error(kLogTarget, "{} answered more than once; the later answer is dropped", name);
      return;
    }
    reply(ok, std::move(json));
  };
}

// The names of "event.listen"'s `events`, or none when it is not a list of at most kMaxListenedEvents
// names of 1 to kMaxEventNameBytes bytes.
std::optional<std::vector<std::string>> listened_events(const json::Value& args) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find("events");
  // The length is checked before any name is copied. An empty list passes and yields an empty
  // vector; a single bad name further down refuses the whole list.
  if (it == args.end() || !it->is_array() || it->size() > kMaxListenedEvents) return std::nullopt;
  std::vector<std::string> events;
  for (const auto& name : *it) {
    if (!name.is_string()) return std::nullopt;
    const auto& text = name.get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxEventNameBytes) return std::nullopt;
    events.push_back(text);
  }
  return events;
}

}  // namespace

std::string json_text(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// The answer is encoded twice: a refusal text x becomes the JSON text "x" in json_text, and here
// that text is quoted and escaped again into a string literal. For id 7, ok and the text null the
// result is window.__ZANDREL_IPC__.reply(7,true,"null").
std::string reply_script(std::uint64_t id, bool ok, std::string_view json) {
  std::string out = "window.__ZANDREL_IPC__.reply(" + std::to_string(id) + (ok ? ",true," : ",false,");
  json::append_escaped(out, json);
  out += ")";
  return out;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  std::string out = "window.__ZANDREL_IPC__.event(";
  json::append_escaped(out, name);
  out += ',';
  json::append_escaped(out, payload_json);
  out += ")";
  return out;
}

std::optional<std::uint64_t> leading_request_id(std::string_view text) {
  std::size_t at = 0;
  const auto skip_ws = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  };
  // Skips white space, then consumes `word` or fails. substr clamps at the end of the text, so a
  // text cut short simply compares unequal.
  const auto take = [&](std::string_view word) {
    skip_ws();
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  };
  // The id has to be the first member: {"kind":"invoke","id":7} yields none here, although
  // on_message finds that id when the whole text parses.
  if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
  skip_ws();
  const std::size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data() + digits, text.data() + at, id);
  // With no digits from_chars reports an error, so text[digits] is read only when a digit is
  // there. A value beyond 64 bits fails the same way, and the test for '0' refuses both zero and
  // leading zeros such as 07.
  if (ec != std::errc() || end != text.data() + at || text[digits] == '0') return std::nullopt;
  // The number ends there: a fraction or an exponent would make it another value than the digits read.
  skip_ws();
  // In {"id":7,"kind" the digits end at the comma and 7 is returned. If the text was cut off
  // inside or right after the number, the missing delimiter gives none instead of a shortened id.
  if (at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
  return id;
}

bool is_allowed_open_target(std::string_view url) {
  // The pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ matched against the whole text, checked
  // in one pass: a backtracking matcher recurses once per character of `.+`, so one long address
  // ran the event-loop thread out of stack.
  if (url.size() > kMaxOpenTargetLength) return false;
  constexpr std::array<std::string_view, 4> kPrefixes{"mailto:", "tel:", "http://", "https://"};
  for (const auto prefix : kPrefixes) {
    if (!url.starts_with(prefix)) continue;
    const auto rest = url.substr(prefix.size());
    // One word character for \w+, and at least one more character for `.+` (a longer run of word
    // characters still leaves `.+` the last of them).
    if (rest.size() < 2 || !is_word_character(rest.front())) return false;
    // `.` takes every character but the line terminators.
    return rest.find_first_of("\r\n") == std::string_view::npos;
  }
  return false;
}

// Both collaborators are kept by reference and must outlive the bridge.
PageBridge::PageBridge(CommandSink& commands, ShellHost& host, BridgeSettings settings)
    : commands_(commands), host_(host), settings_(std::move(settings)) {}

// Both immediate and late answers leave through here. The page number goes along so that a reply
// arriving after a reload does not reach the new page, which may use the same ids; page 0 would
// give up that protection.
void PageBridge::answer(const Caller& caller, std::uint64_t id, bool ok, std::string json) {
  host_.run_script(caller.label, caller.page, reply_script(id, ok, json));
}

void PageBridge::on_message(const Caller& caller, std::string_view text) {
  // Checked before parsing, so an oversized text costs only a look at its first 64 bytes. A text
  // of exactly 16777216 bytes is still read.
  if (text.size() > kMaxPageMessageBytes) return on_oversized_message(caller, text.substr(0, kPageMessageHeadBytes));
  auto parsed = json::parse(text);
  if (!parsed) {
    // Unreadable as a whole, but the page that sent it still waits for the answer to its id.
    if (const auto id = leading_request_id(text)) {
      log::warn(kLogTarget, "refused an unreadable page message ({} bytes) from window {}: {}", text.size(),
                caller.label, parsed.error().text());
      return refuse_unread(caller, *id, "invalid request: " + parsed.error().text());
    }
  }
  // The order of the tests matters: the parse result may be used only after success, and members
  // looked up only in an object. The pointer refers into `parsed`, which stays alive to the end of
  // the function.
  const json::Value* id_value = parsed && parsed->is_object() && parsed->contains("id") ? &(*parsed)["id"] : nullptr;
  // Without a usable id there is nothing to address an answer to, so ids such as 0, -3 or "7" end
  // in a log line only. Unreadable texts without a leading id arrive here too.
  if (id_value == nullptr || !id_value->is_number_unsigned() || id_value->get<std::uint64_t>() == 0) {
    log::warn(kLogTarget, "dropped a page message without a request id ({} bytes) from window {}", text.size(),
              caller.label);
    return;
  }
  const auto id = id_value->get<std::uint64_t>();
  const json::Value& message = *parsed;
  const auto field_text = [&](const char* key) -> std::optional<std::string> {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto kind = field_text("kind");
  const auto name = field_text("name");

  // Comes after the id is known, so that the refusal can be answered, but before `kind` and `name`
  // are judged, so that a foreign page learns nothing about the request format.
  if (!trusted(caller)) {
    log::warn(kLogTarget, "refused a request from a page outside our windows (window {})", caller.label);
    answer(caller, id, false, json_text("Command " + name.value_or("") + " not allowed by ACL"));
    return;
  }
  if (!kind || !name) {
    answer(caller, id, false, json_text("invalid request: `kind` and `name` must be texts"));
    return;
  }

  if (*kind == "emit") {
    const auto it = message.find("payload");
    // The event goes to both windows, the sender's included, and is handed to the host before the
    // request is answered. A missing payload is sent as null.
    emit(*name, it == message.end() ? std::string("null") : json::to_string(*it));
    answer(caller, id, true, "null");
    return;
  }
  if (*kind != "invoke" && *kind != "shell") {
    answer(caller, id, false, json_text("invalid request: unknown kind " + *kind));
    return;
  }
  // Missing or null `args` become an empty object, so run_shell and the code behind it can look up
  // members without testing the type.
  json::Value args = json::Value::object();
  if (const auto it = message.find("args"); it != message.end() && !it->is_null()) {
    if (!it->is_object()) {
      answer(caller, id, false, json_text("invalid request: `args` must be an object"));
      return;
    }
    args = *it;
  }
  if (*kind == "shell") {
    run_shell(caller, id, *name, args);
    return;
  }
  commands_.invoke(*name, std::move(args), caller.label, answer_later(caller, id, *name));
}

bool PageBridge::awaiting_answer(std::string_view label) const {
  const int i = window_index(label);
  return i >= 0 && awaiting_[static_cast<std::size_t>(i)].load() > 0;
}

// The count rises before the request is handed on, so a callee that answers at once cannot push it
// below zero.
CommandSink::Reply PageBridge::answer_later(const Caller& caller, std::uint64_t id, std::string name) {
  const int i = window_index(caller.label);
  std::atomic<int>* count = i >= 0 ? &awaiting_[static_cast<std::size_t>(i)] : nullptr;
  if (count != nullptr) count->fetch_add(1);
  // `caller` is copied because the reply can outlive the message, while `this` and `count` point
  // into the bridge, which must therefore outlive open replies. Sitting inside once(), the
  // decrement runs at most once; a reply that is never called leaves the window counted as
  // awaiting.
  return once(std::move(name), [this, caller, id, count](bool ok, std::string json) {
    if (count != nullptr) count->fetch_sub(1);
    answer(caller, id, ok, std::move(json));
  });
}

void PageBridge::on_oversized_message(const Caller& caller, std::string_view head) {
  const auto id = leading_request_id(head);
  log::warn(kLogTarget, "refused a page message over {} bytes from window {}{}", kMaxPageMessageBytes, caller.label,
            id ? "" : " (no request id to answer)");
  if (id)
    refuse_unread(caller, *id, "invalid request: the message is larger than " + std::to_string(kMaxPageMessageBytes) +
                                   " bytes");
}

// Both callers get here before on_message has checked the sender, so the check is made here. The
// two spaces match what on_message answers when the name is missing.
void PageBridge::refuse_unread(const Caller& caller, std::uint64_t id, const std::string& text) {
  // A page outside our windows learns no more than for a readable request: the grant's refusal.
  answer(caller, id, false, json_text(trusted(caller) ? text : "Command  not allowed by ACL"));
}

void PageBridge::run_shell(const Caller& caller, std::uint64_t id, const std::string& name, const json::Value& args) {
  if (name == "app.name") return answer(caller, id, true, json_text(kProductName));
  if (name == "app.version") return answer(caller, id, true, json_text(kVersion));
  if (name == "app.bundle_type")
    return answer(caller, id, true, settings_.bundle_type ? json_text(*settings_.bundle_type) : "null");
  if (name == "event.listen") return take_events(caller, id, args);

  for (const auto& [op_name, op] : kHostOperations) {
    if (op_name != name) continue;
    // The host relies on these argument checks, so they must stay ahead of host_.run. A refusal
    // here returns before answer_later and never touches the count.
    if (op == ShellOperation::OpenerOpenUrl) {
      const auto url = args.find("url");
      if (url == args.end() || !url->is_string()) return answer(caller, id, false, json_text("missing field `url`"));
      if (!is_allowed_open_target(url->get_ref<const std::string&>()))
        return answer(caller, id, false, json_text("Not allowed to open this url"));
    }
    if (op == ShellOperation::AppSetTheme) {
      const auto theme = args.find("theme");
      if (theme == args.end() || !theme->is_string()) return answer(caller, id, false, json_text("missing field `theme`"));
      if (const auto& value = theme->get_ref<const std::string&>(); value != "dark" && value != "light")
        return answer(caller, id, false, json_text("`theme` must be \"dark\" or \"light\""));
    }
    host_.run(op, caller.label, args, answer_later(caller, id, name));
    return;
  }
  const char* refusal = known_namespace(name) ? " not allowed by ACL" : " not found";
  answer(caller, id, false, json_text("Command " + name + refusal));
}

void PageBridge::take_events(const Caller& caller, std::uint64_t id, const json::Value& args) {
  auto events = listened_events(args);
  if (!events) return answer(caller, id, false, json_text("invalid request: `events` must be a list of event names"));
  // The list is handed over before the answer, so a null answer means the host has already
  // received it.
  host_.take_events(caller.label, caller.page, std::move(*events));
  answer(caller, id, true, "null");
}

// The payload must already be JSON text, since it is only escaped here. One script is built and
// handed over for each window; whether to run or keep it is the host's decision.
void PageBridge::emit(std::string_view event, std::string payload_json) {
  const std::string script = event_script(event, payload_json);
  host_.deliver_event(std::string(kMainWindow), std::string(event), script);
  host_.deliver_event(std::string(kDashboardWindow), std::string(event), script);
}

// The label is passed on unchecked, unlike in on_message, so an unknown window is left to the
// host.
void PageBridge::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  host_.deliver_event(std::string(window_label), std::string(event), event_script(event, payload_json));
}

}  // namespace zandrel::shell
