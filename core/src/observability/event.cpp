/*
 * Converts events and breadcrumbs to the service's JSON and back, and packs payloads into
 * envelopes or splits them again. The JSON readers are lenient: a missing or wrongly typed field
 * becomes a default or stays absent, so one odd field does not lose the whole event. The envelope
 * reader is strict, and its first bad header or short item fails the whole parse. Apart from a
 * counter used for fallback ids, no state is kept between calls.
 */
#include "observability/event.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/random.hpp"
#include "base/time_format.hpp"

namespace zandrel::observability {
namespace {

// The indent of -1 keeps the output on one line. make_envelope depends on that, since a newline
// ends each header line there; newlines inside strings come out escaped.
std::string dump(const json::Value& v) {
  // Replace rather than throw on invalid UTF-8: a report must never fail on odd text.
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

// The match is exact and case-sensitive, the inverse of level_text. Unknown text gives nullopt so
// that each caller picks its own fallback: Info for breadcrumbs, Error for events.
std::optional<Level> level_from_text(std::string_view s) {
  if (s == "debug") return Level::Debug;
  if (s == "info") return Level::Info;
  if (s == "warning") return Level::Warning;
  if (s == "error") return Level::Error;
  if (s == "fatal") return Level::Fatal;
  return std::nullopt;
}

// A key that is absent and one that holds a non-text value look the same to the caller. The
// callers check first that `v` is an object.
std::optional<std::string> text_at(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::chrono::system_clock::time_point time_at(const json::Value& v, const char* key) {
  if (auto t = text_at(v, key)) {
    if (auto parsed = time::parse_rfc3339(*t)) return *parsed;
  }
  // A missing or unparsable time becomes the clock's epoch, not the current time.
  return {};
}

}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  return "error";
}

// Entries only in this scope survive, and an unset user or level in `over` clears nothing. Tags
// {a:1, b:2} merged with {b:3, c:4} give {a:1, b:3, c:4}. The merge is one level deep: an extra
// value that is itself an object is replaced whole.
void Scope::merge_from(const Scope& over) {
  for (const auto& [k, v] : over.tags) tags[k] = v;
  for (const auto& [k, v] : over.extra.items()) extra[k] = v;
  if (over.user) user = over.user;
  if (over.level) level = over.level;
}

std::optional<std::string> Event::tag(std::string_view key) const {
  auto it = tags.find(std::string(key));
  if (it == tags.end()) return std::nullopt;
  return it->second;
}

std::string new_event_id() {
  // Sixteen bytes become the 32 hex digits that an event id needs.
  std::array<std::uint8_t, 16> bytes{};
  if (!random::fill(bytes)) {
    // The secure source is gone; an id only has to be unique enough to tell events apart.
    static std::uint64_t counter = 0;
    auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The first eight bytes hold the clock reading, lowest byte first, and the last eight hold the
    // counter in the same order.
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(now >> (i * 8));
    ++counter;
    for (size_t i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(counter >> (i * 8));
  }
  return random::hex(bytes);
}

json::Value breadcrumb_to_json(const Breadcrumb& b) {
  json::Value j = json::Value::object();
  j["type"] = b.type;
  if (b.category) j["category"] = *b.category;
  if (b.message) j["message"] = *b.message;
  j["timestamp"] = time::rfc3339_utc_fixed(b.timestamp, 6, time::Zone::Z);
  j["level"] = level_text(b.level);
  if (!b.data.empty()) j["data"] = b.data;
  return j;
}

std::optional<Breadcrumb> breadcrumb_from_json(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  Breadcrumb b;
  b.type = text_at(v, "type").value_or("default");
  b.category = text_at(v, "category");
  b.message = text_at(v, "message");
  b.timestamp = time_at(v, "timestamp");
  // With no level text the member's default stays, which is Info as well.
  if (auto l = text_at(v, "level")) b.level = level_from_text(*l).value_or(Level::Info);
  if (auto it = v.find("data"); it != v.end() && it->is_object()) b.data = *it;
  return b;
}

json::Value event_to_json(const Event& e) {
  json::Value j = json::Value::object();
  j["event_id"] = e.event_id;
  j["timestamp"] = time::rfc3339_utc_fixed(e.timestamp, 6, time::Zone::Z);
  j["platform"] = "native";
  j["level"] = level_text(e.level);
  if (e.logger) j["logger"] = *e.logger;
  if (!e.release.empty()) j["release"] = e.release;
  if (!e.environment.empty()) j["environment"] = e.environment;
  if (e.dist) j["dist"] = *e.dist;
  // The text is nested under "formatted"; event_from_json looks for it there and also accepts a
  // plain string.
  if (e.message) j["message"] = json::Value{{"formatted", *e.message}};
  if (e.logentry_message) j["logentry"] = json::Value{{"message", *e.logentry_message}};
  if (!e.exceptions.empty()) {
    json::Value values = json::Value::array();
    for (const auto& x : e.exceptions) {
      json::Value xv = json::Value::object();
      xv["type"] = x.type;
      // Written as null when absent, unlike the optional fields around it. text_at turns null back
      // into nullopt, so the round trip holds.
      xv["value"] = opt_text(x.value);
      if (!x.mechanism.is_null()) xv["mechanism"] = x.mechanism;
      if (!x.stacktrace.is_null()) xv["stacktrace"] = x.stacktrace;
      values.push_back(std::move(xv));
    }
    j["exception"] = json::Value{{"values", std::move(values)}};
  }
  if (!e.tags.empty()) {
    json::Value tags = json::Value::object();
    for (const auto& [k, v] : e.tags) tags[k] = v;
    j["tags"] = std::move(tags);
  }
  if (!e.extra.empty()) j["extra"] = e.extra;
  if (e.user) j["user"] = json::Value{{"id", e.user->id}};
  if (!e.fingerprint.empty()) j["fingerprint"] = e.fingerprint;
  if (!e.contexts.empty()) j["contexts"] = e.contexts;
  if (!e.breadcrumbs.empty()) {
    json::Value values = json::Value::array();
    for (const auto& b : e.breadcrumbs) values.push_back(breadcrumb_to_json(b));
    j["breadcrumbs"] = json::Value{{"values", std::move(values)}};
  }
  return j;
}

// Only a non-object fails. An empty object still gives an event, with an empty id, the epoch as
// its time and level Error.
std::optional<Event> event_from_json(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  Event e;
  e.event_id = text_at(v, "event_id").value_or("");
  e.timestamp = time_at(v, "timestamp");
  if (auto l = text_at(v, "level")) e.level = level_from_text(*l).value_or(Level::Error);
  e.logger = text_at(v, "logger");
  e.release = text_at(v, "release").value_or("");
  e.environment = text_at(v, "environment").value_or("");
  e.dist = text_at(v, "dist");
  if (auto it = v.find("message"); it != v.end()) {
    if (it->is_string()) e.message = it->get<std::string>();
    else if (it->is_object()) e.message = text_at(*it, "formatted");
  }
  if (auto it = v.find("logentry"); it != v.end() && it->is_object()) e.logentry_message = text_at(*it, "message");
  if (auto it = v.find("exception"); it != v.end() && it->is_object()) {
    if (auto vals = it->find("values"); vals != it->end() && vals->is_array()) {
      for (const auto& xv : *vals) {
        // Entries that are not objects are skipped, and the rest keep their order.
        if (!xv.is_object()) continue;
        ExceptionValue x;
        x.type = text_at(xv, "type").value_or("");
        x.value = text_at(xv, "value");
        // Copied without a type check. An explicit null ends up the same as an absent key, and
        // event_to_json then leaves it out.
        if (auto m = xv.find("mechanism"); m != xv.end()) x.mechanism = *m;
        if (auto s = xv.find("stacktrace"); s != xv.end()) x.stacktrace = *s;
        e.exceptions.push_back(std::move(x));
      }
    }
  }
  // Tags with non-text values are dropped one by one, not converted.
  if (auto it = v.find("tags"); it != v.end() && it->is_object()) {
    for (const auto& [k, val] : it->items())
      if (val.is_string()) e.tags[k] = val.get<std::string>();
  }
  if (auto it = v.find("extra"); it != v.end() && it->is_object()) e.extra = *it;
  if (auto it = v.find("user"); it != v.end() && it->is_object()) {
    // A user without a text id is dropped, since the id is the only thing User holds.
    if (auto id = text_at(*it, "id")) e.user = User{*id};
  }
  if (auto it = v.find("fingerprint"); it != v.end() && it->is_array()) {
    for (const auto& f : *it)
      if (f.is_string()) e.fingerprint.push_back(f.get<std::string>());
  }
  if (auto it = v.find("contexts"); it != v.end() && it->is_object()) e.contexts = *it;
  if (auto it = v.find("breadcrumbs"); it != v.end() && it->is_object()) {
    if (auto vals = it->find("values"); vals != it->end() && vals->is_array()) {
      for (const auto& bv : *vals)
        if (auto b = breadcrumb_from_json(bv)) e.breadcrumbs.push_back(std::move(*b));
    }
  }
  return e;
}

// Writes three parts, each closed by a newline: envelope header, item header, payload. The length
// counts bytes, so a payload may contain newlines itself and parse_envelope still finds its end. A
// payload of "{}" gets length 2.
std::string make_envelope(std::string_view event_id, std::string_view item_type, std::string_view payload) {
  json::Value header = json::Value::object();
  if (!event_id.empty()) header["event_id"] = event_id;
  header["sent_at"] = time::rfc3339_utc_fixed(std::chrono::system_clock::now(), 3, time::Zone::Z);
  json::Value item = json::Value::object();
  item["type"] = item_type;
  item["length"] = payload.size();
  std::string out = dump(header);
  out += '\n';
  out += dump(item);
  out += '\n';
  out += payload;
  out += '\n';
  return out;
}

Result<ParsedEnvelope> parse_envelope(std::string_view text) {
  auto next_line = [&](std::string_view& rest) {
    // Without a newline the whole remainder is the line and `rest` becomes empty, which ends the
    // loop below. "a\nb" gives "a", then "b".
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    return line;
  };
  // The header lines come from the pages: read with the bounded reader, never with one that recurses
  // once per level of whatever nesting a line holds.
  auto header_line = [](std::string_view line, std::string_view what) -> Result<json::Value> {
    ZN_TRY_ASSIGN(json::Value value, json::parse(line));
    if (!value.is_object()) return fail(fmt::format("the {} is not an object", what), ErrorKind::Parse);
    return value;
  };
  std::string_view rest = text;
  ParsedEnvelope env;
  ZN_TRY_ASSIGN(env.header, header_line(next_line(rest), "envelope header"));
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    // Blank lines between items are skipped, so a text with only an envelope header gives an empty
    // item list and no error.
    if (line.empty()) continue;
    EnvelopeItem item;
    ZN_TRY_ASSIGN(item.header, header_line(line, "item header"));
    // Read as every other outside value is: a `type` that is not a text is the page's fault, told as such.
    ZN_TRY_ASSIGN(const auto fields, json::Fields::of(item.header));
    ZN_TRY_ASSIGN(auto type, fields.opt_string("type"));
    item.type = std::move(type).value_or("");
    auto len = item.header.find("length");
    // A missing, negative or fractional length falls to the other branch, where the payload ends
    // at the next newline.
    if (len != item.header.end() && len->is_number_unsigned()) {
      auto n = len->get<std::size_t>();
      // This check has to come first: substr would quietly return a shorter payload, and
      // remove_prefix must not go past the end.
      if (n > rest.size()) return fail("an item is shorter than its length", ErrorKind::Parse);
      item.payload = std::string(rest.substr(0, n));
      rest.remove_prefix(n);
      // The newline after a counted payload is optional and is not part of the payload.
      if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    } else {
      item.payload = std::string(next_line(rest));
    }
    env.items.push_back(std::move(item));
  }
  return env;
}

}  // namespace zandrel::observability
