#pragma once
// The data the error-reporting client works with: levels, breadcrumbs, scopes and events, and their
// wire form (the service's JSON event and envelope formats).

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zandrel::observability {

enum class Level { Debug, Info, Warning, Error, Fatal };
std::string_view level_text(Level level);  // "debug", "info", "warning", "error", "fatal"

struct Breadcrumb {
  std::string type = "default";
  std::optional<std::string> category;
  std::optional<std::string> message;
  std::chrono::system_clock::time_point timestamp{};
  json::Value data = json::Value::object();  // key order kept; a repeated key keeps the later value
  Level level = Level::Info;
};

struct User {
  std::string id;
};

// Tags, extra values, user and level that captures made under the scope carry. Setting a key that
// is present replaces its value.
struct Scope {
  std::map<std::string, std::string> tags;
  json::Value extra = json::Value::object();
  std::optional<User> user;
  std::optional<Level> level;

  void set_tag(std::string key, std::string value) { tags[std::move(key)] = std::move(value); }
  void set_extra(const std::string& key, json::Value value) { extra[key] = std::move(value); }
  // Applies `over` on top of this scope (the later scope wins key by key).
  void merge_from(const Scope& over);
};

struct ExceptionValue {
  std::string type;
  std::optional<std::string> value;
  json::Value mechanism;   // null when absent
  json::Value stacktrace;  // null when absent
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits; filled by the client when empty
  std::chrono::system_clock::time_point timestamp{};
  Level level = Level::Error;
  std::optional<std::string> message;
  std::optional<std::string> logentry_message;
  std::vector<ExceptionValue> exceptions;
  std::map<std::string, std::string> tags;
  json::Value extra = json::Value::object();
  std::optional<User> user;
  std::vector<std::string> fingerprint;  // empty: the service's default grouping
  std::optional<std::string> dist;
  std::optional<std::string> logger;
  std::vector<Breadcrumb> breadcrumbs;
  std::string release;
  std::string environment;
  json::Value contexts = json::Value::object();

  [[nodiscard]] std::optional<std::string> tag(std::string_view key) const;
};

// Wire forms.
json::Value breadcrumb_to_json(const Breadcrumb& b);
json::Value event_to_json(const Event& e);
// Reads back what event_to_json wrote (used for crash files and by tests).
std::optional<Event> event_from_json(const json::Value& v);
std::optional<Breadcrumb> breadcrumb_from_json(const json::Value& v);

// An envelope of one item ("event", "session", …) with its header lines.
std::string make_envelope(std::string_view event_id, std::string_view item_type, std::string_view payload);

// Splits an envelope into its items: (item header, payload). Fails (kind Parse) when the text is not an
// envelope: a header line that the strict reader refuses (its error unchanged, so nesting of
// json::kMaxDepth or more is told by json::is_nesting_error), one that is not an object, or an item
// shorter than its length, or an item whose `type` is there and not a text. Payloads are not read.
struct EnvelopeItem {
  json::Value header;
  std::string type;  // the header's `type`, empty when it has none
  std::string payload;
};
struct ParsedEnvelope {
  json::Value header;
  std::vector<EnvelopeItem> items;
};
Result<ParsedEnvelope> parse_envelope(std::string_view text);

std::string new_event_id();

}  // namespace zandrel::observability
