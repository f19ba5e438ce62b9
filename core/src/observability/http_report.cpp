/*
 * Records HTTP requests as breadcrumbs and turns failed ones into events for the error-reporting
 * client. report_http_failure is the main path: it leaves a breadcrumb, reduces the URL to an
 * endpoint name and a form without query, then captures a message if should_report accepts the
 * key, or leaves a second breadcrumb if not. Either way it raises a per-thread flag, which
 * instrument_command clears before it runs a command. The model host, used when naming endpoints,
 * is shared between threads under a mutex.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "base/strings.hpp"
#include "observability/client.hpp"
#include "observability/observability.hpp"

namespace zandrel::observability {

// Thread-local, so a failure reported on one thread does not mark a command running on another.
thread_local bool HTTP_FAILURE_REPORTED = false;

// Reading also clears the flag, so one reported failure is answered for once only.
bool take_http_failure_reported() { return std::exchange(HTTP_FAILURE_REPORTED, false); }

namespace {

// Guards g_model_host, which set_model_host may replace while endpoint_name reads it.
std::mutex g_model_host_mutex;
std::string g_model_host;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// No status counts as Info: 503 gives Error, 404 Warning, 302 Info. The breadcrumb of a request
// that got no answer is therefore Info too.
Level level_for_status(std::optional<std::uint16_t> status) {
  if (status && *status >= 500) return Level::Error;
  if (status && *status >= 400) return Level::Warning;
  return Level::Info;
}

void add_http_crumb(Client& client, std::optional<std::string> message, json::Value data, Level level) {
  Breadcrumb b;
  b.type = "http";
  b.category = "http";
  b.message = std::move(message);
  // A clock set in the client's options wins over the system clock.
  b.timestamp = (client.options().clock ? client.options().clock : &SystemClock::instance())->wall_now();
  b.data = std::move(data);
  b.level = level;
  client.add_breadcrumb(std::move(b));
}

// ---- URL normal form ----

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so it has to be named separately.
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

void percent_encode_into(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    // '%' is not in this list, so escapes already in the URL are not encoded twice. Bytes above
    // ASCII are encoded one at a time: C3 A9 becomes %C3%A9.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Resolves "." and ".." segments, also when their dots are written as %2e, and encodes what
// remains. "/a/./b/../c" gives "/a/c", and "/a/b/.." gives "/a/" because a final dot segment
// leaves a slash. A ".." at the root has nothing to remove and is ignored.
std::string normalise_path(std::string_view path) {
  if (path.starts_with("/")) path.remove_prefix(1);
  std::vector<std::string_view> segments;
  bool trailing_slash = false;
  size_t i = 0;
  // The bound includes path.size() so that a final slash yields one more, empty segment: "/a/"
  // stays "/a/".
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    std::string_view seg = path.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
    bool last = next == std::string_view::npos;
    std::string lower = strings::ascii_lower(seg);
    if (path.empty()) break;
    if (lower == "." || lower == "%2e") {
      trailing_slash = last;
    } else if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else {
      segments.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    i = next + 1;
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    percent_encode_into(out, seg);
  }
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

// Parses an absolute URL after the WHATWG rules that matter for reports and serialises it without its
// query and fragment. User name and password are left out: they must never reach a report.
std::optional<std::string> absolute_without_query(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of a URL; tabs and line breaks inside are
  // dropped.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view s = input;
  // A scheme must start with a letter, so a relative path such as "/v1/x" is refused here and left
  // to the fallback in sanitize_url.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  size_t colon = 0;
  while (colon < s.size() && (std::isalnum(static_cast<unsigned char>(s[colon])) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  std::string scheme = strings::ascii_lower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  // The cut comes before the authority is split, so an '@', ':' or '/' inside the query cannot be
  // taken for part of the host.
  size_t cut = rest.find_first_of("?#");
  std::string_view before_query = rest.substr(0, cut);
  if (!is_special(scheme)) {
    std::string out = scheme + ":";
    percent_encode_into(out, before_query);
    return out;
  }
  if (scheme == "file") {
    std::string out = "file://";
    std::string_view p = before_query;
    while (p.starts_with("/") || p.starts_with("\\")) p.remove_prefix(1);
    std::string path = "/" + std::string(p);
    std::replace(path.begin(), path.end(), '\\', '/');
    return out + normalise_path(path);
  }
  std::string_view r = before_query;
  while (!r.empty() && (r.front() == '/' || r.front() == '\\')) r.remove_prefix(1);
  size_t end = r.find_first_of("/\\");
  std::string_view authority = r.substr(0, end);
  std::string path_text(end == std::string_view::npos ? std::string_view{} : r.substr(end));
  std::replace(path_text.begin(), path_text.end(), '\\', '/');
  // The last '@' ends the user information, so a password that contains '@' goes as a whole:
  // "u:p@x@host" leaves "host". This has to precede the port split, which looks for a ':' that the
  // user information may also hold.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  // An IPv6 address has colons of its own, so with brackets a port is looked for only after the
  // ']': "[::1]:8080" splits into "[::1]" and "8080".
  if (!host.starts_with("[")) {
    if (size_t pc = host.rfind(':'); pc != std::string_view::npos) {
      port_text = host.substr(pc + 1);
      host = host.substr(0, pc);
    }
  } else if (size_t close = host.find(']'); close != std::string_view::npos) {
    if (close + 1 < host.size() && host[close + 1] == ':') port_text = host.substr(close + 2);
    host = host.substr(0, close + 1);
  } else {
    return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == '#' || c == '%' || c == '/' || c == '<' || c == '>' || c == '?' || c == '@' || c == '\\' ||
        c == '^' || c == '|' || c == 0x7F)
      return std::nullopt;
  }
  std::string host_lower = strings::ascii_lower(host);
  std::string out = scheme + "://" + host_lower;
  // A bare colon with nothing after it counts as no port.
  if (port_text && !port_text->empty()) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text->data(), port_text->data() + port_text->size(), port);
    // The whole text must be a number up to 65535, so "80x" and "65536" are both refused.
    if (ec != std::errc() || p != port_text->data() + port_text->size() || port > 65535) return std::nullopt;
    // A scheme's own port is left out: https with 443 drops it, with 8443 keeps it.
    if (port != default_port(scheme)) out += fmt::format(":{}", port);
  }
  out += normalise_path(path_text);
  return out;
}

}  // namespace

// Text that does not parse as an absolute URL is kept up to its first '?' or '#', so "/v1/x?k=1"
// gives "/v1/x". With neither mark the whole text is returned.
std::string sanitize_url(std::string_view url) {
  if (auto parsed = absolute_without_query(url)) return *parsed;
  return std::string(url.substr(0, url.find_first_of("?#")));
}

void set_model_host(std::string host) {
  std::lock_guard lock(g_model_host_mutex);
  g_model_host = std::move(host);
}

// The first match wins, so longer paths must precede the ones they contain:
// "/auth/desktop/login-init" also contains "/auth/desktop/login", and "/auth/" matches all the
// auth paths above it. The results are string literals, so the returned view stays valid.
std::string_view endpoint_name(std::string_view url) {
  if (contains(url, "/auth/desktop/refresh")) return "auth.refresh";
  if (contains(url, "/auth/desktop/callback")) return "auth.callback";
  if (contains(url, "/auth/desktop/exchange")) return "auth.exchange";
  if (contains(url, "/auth/desktop/login-init")) return "auth.login_init";
  if (contains(url, "/auth/desktop/login")) return "auth.login";
  if (contains(url, "/auth/me")) return "auth.me";
  if (contains(url, "/auth/logout")) return "auth.logout";
  if (contains(url, "/auth/")) return "auth.other";
  if (contains(url, "/transcription/") || contains(url, "/transcriptions") || contains(url, "/transcribe"))
    return "transcription.upload";
  if (contains(url, "/polish")) return "polish";
  if (contains(url, "/vocabulary")) return "vocabulary";
  if (contains(url, "/sync")) return "sync";
  {
    std::lock_guard lock(g_model_host_mutex);
    // The empty check matters because an empty needle is found in any text, and every URL that
    // gets this far would become a model download.
    if (!g_model_host.empty() && contains(url, g_model_host)) return "model.download";
  }
  if (contains(url, "/models/")) return "model.download";
  return "other";
}

// Only a fixed word leaves this function, never the error text. Order decides when several words
// occur: "connection timed out" gives "timeout", not "connection".
std::string_view transport_error_kind(std::string_view error) {
  std::string lower(error);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (contains(lower, "timeout") || contains(lower, "timed out")) return "timeout";
  if (contains(lower, "dns") || contains(lower, "resolve")) return "dns";
  if (contains(lower, "tls") || contains(lower, "certificate")) return "tls";
  if (contains(lower, "connection") || contains(lower, "connect")) return "connection";
  return "transport";
}

void http_breadcrumb(std::string_view method, std::string_view url, std::optional<std::uint16_t> status,
                     std::optional<std::uint64_t> duration_ms) {
  auto client = active_client();
  if (!client) return;
  json::Value data = json::Value::object();
  data["method"] = std::string(method);
  data["url"] = sanitize_url(url);
  if (status) data["status_code"] = *status;
  if (duration_ms) data["duration_ms"] = *duration_ms;
  add_http_crumb(*client, std::nullopt, std::move(data), level_for_status(status));
}

// `error` counts only when there is no status; with both, the status decides. With neither, only
// the breadcrumb is left.
void report_http_failure(std::string_view method, std::string_view url, std::optional<std::uint16_t> status,
                         std::uint64_t duration_ms, const std::optional<std::string>& error) {
  auto client = active_client();
  if (!client) {
    // Nothing to send, but the wrappers still learn that this failure counts as reported.
    if ((!status && error) || (status && *status >= 400)) HTTP_FAILURE_REPORTED = true;
    return;
  }
  http_breadcrumb(method, url, status, duration_ms);
  const std::string_view endpoint = endpoint_name(url);
  const std::string sanitised = sanitize_url(url);
  const std::string_view kind = error ? transport_error_kind(*error) : std::string_view{};

  if (!status && error) {
    // The key holds the endpoint name and not the URL, so different URLs of one endpoint share one
    // limit, as in "POST|polish|transport".
    const std::string key = fmt::format("{}|{}|transport", method, endpoint);
    const std::string message = fmt::format("http.{}.{} -> transport_error", method, endpoint);
    if (should_report(key)) {
      Client::ScopedPush push;
      // Tags and extras must be set before the capture and while `push` is alive, because a
      // capture carries what its scope holds at that time.
      Scope& s = push.scope();
      set_platform_extras(s, client->options().platform);
      s.set_tag("error.category", "api");
      s.set_tag("http.endpoint", std::string(endpoint));
      s.set_tag("http.method", std::string(method));
      // before_send reads this tag together with http.endpoint to build the fingerprint {"http",
      // endpoint, "transport"}.
      s.set_tag("http.failure", "transport");
      s.set_extra("http.url", sanitised);
      s.set_extra("http.error_kind", std::string(kind));
      s.level = Level::Warning;
      client->capture_message(message, Level::Warning);
    } else {
      json::Value data = json::Value::object();
      data["url"] = sanitised;
      data["method"] = std::string(method);
      data["error_kind"] = std::string(kind);
      add_http_crumb(*client, message + " (rate-limited)", std::move(data), Level::Warning);
    }
    // Set for a rate-limited failure too, since it has been dealt with even if no event went out.
    HTTP_FAILURE_REPORTED = true;
    return;
  }
  if (!status || *status < 400) return;

  const bool server = *status >= 500;
  const std::string_view status_class = server ? "5xx" : "4xx";
  const Level level = server ? Level::Error : Level::Warning;
  const std::string message = fmt::format("http.{}.{} -> {}", method, endpoint, *status);
  // The key uses the class and the message the exact status. A 503 from GET on "/sync" gives the
  // key "GET|sync|5xx" and the message "http.GET.sync -> 503"; a 500 there shares the same key.
  const std::string key = fmt::format("{}|{}|{}", method, endpoint, status_class);
  if (should_report(key)) {
    Client::ScopedPush push;
    Scope& s = push.scope();
    set_platform_extras(s, client->options().platform);
    s.set_tag("error.category", "api");
    s.set_tag("http.endpoint", std::string(endpoint));
    s.set_tag("http.method", std::string(method));
    s.set_tag("http.status_class", std::string(status_class));
    s.set_extra("http.url", sanitised);
    s.set_extra("http.status", *status);
    s.level = level;
    client->capture_message(message, level);
  } else {
    json::Value data = json::Value::object();
    data["url"] = sanitised;
    data["status_code"] = *status;
    data["method"] = std::string(method);
    add_http_crumb(*client, message + " (rate-limited)", std::move(data), level);
  }
  HTTP_FAILURE_REPORTED = true;
}

}  // namespace zandrel::observability
