/*
 * Builds the breadcrumbs and events for the reporting client and decides which of the two a
 * failure becomes. With no active client nothing is sent; otherwise a function either adds a
 * breadcrumb built by make_breadcrumb or captures a message through capture_in_temp_scope. A
 * failed command ends as a benign breadcrumb, as a breadcrumb because its HTTP failure was already
 * handled, or as a captured event. That choice reads a thread-local flag, so
 * report_command_failure has to run on the thread that made the command's requests.
 */
#include "observability/observability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "observability/client.hpp"

namespace zandrel::observability {
namespace {

// Empty data gives an empty JSON object, not null.
json::Value data_object(const Data& data) {
  json::Value obj = json::Value::object();
  for (const auto& [k, v] : data) obj[k] = v;
  return obj;
}

Breadcrumb make_breadcrumb(std::string_view type, std::optional<std::string> category,
                           std::optional<std::string> message, json::Value data, Level level, Client& client) {
  Breadcrumb b;
  b.type = std::string(type);
  b.category = std::move(category);
  b.message = std::move(message);
  // A clock set in the client's options decides the timestamp; the system clock is used when there
  // is none.
  b.timestamp = (client.options().clock ? client.options().clock : &SystemClock::instance())->wall_now();
  b.data = std::move(data);
  b.level = level;
  return b;
}

// Capture in a temporary scope: the platform extras, then the caller's settings, then the level; the
// scope is gone when this returns.
template <class Fill>
void capture_in_temp_scope(Client& client, std::string message, Level level, Fill&& fill) {
  // `push` must stay alive until capture_message has run, since its destructor ends the temporary
  // scope. `fill` runs after the platform extras, so a caller's extra of the same key, such as
  // "app.version", replaces theirs. The level comes last, so `fill` cannot change it.
  Client::ScopedPush push;
  set_platform_extras(push.scope(), client.options().platform);
  fill(push.scope());
  push.scope().level = level;
  client.capture_message(std::move(message), level);
}

}  // namespace

void add_breadcrumb(std::string_view category, std::string_view message, Data data) {
  auto client = active_client();
  if (!client) return;
  client->add_breadcrumb(
      make_breadcrumb("default", std::string(category), std::string(message), data_object(data), Level::Info, *client));
}

void add_breadcrumb_owned(std::string category, std::string message, Data data) {
  auto client = active_client();
  if (!client) return;
  client->add_breadcrumb(
      make_breadcrumb("default", std::move(category), std::move(message), data_object(data), Level::Info, *client));
}

void set_platform_extras(Scope& scope) { set_platform_extras(scope, build_platform()); }

void set_platform_extras(Scope& scope, const PlatformStrings& platform) {
  scope.set_extra("platform.os", std::string(platform.os));
  scope.set_extra("platform.arch", std::string(platform.arch));
  scope.set_extra("app.version", std::string(kAppVersion));
}

void capture_message_with_tags(std::string_view message, std::string_view category, Tags extra) {
  auto client = active_client();
  if (!client) return;
  capture_in_temp_scope(*client, std::string(message), Level::Warning, [&](Scope& s) {
    s.set_tag("error.category", std::string(category));
    s.set_tag("ux.failure_kind", std::string(message));
    // The pairs become extra values although their type is Tags; only the category and the message
    // are set as tags here.
    for (auto& [k, v] : extra) s.set_extra(k, v);
  });
}

void capture_error_with_data(std::string_view message, std::string_view category, Data data) {
  auto client = active_client();
  if (!client) return;
  capture_in_temp_scope(*client, std::string(message), Level::Error, [&](Scope& s) {
    s.set_tag("error.category", std::string(category));
    for (auto& [k, v] : data) s.set_extra(k, v);
  });
}

// `is_authenticated` outranks `status`: ("error", true) is still tagged "authenticated". Signed in
// without a user id clears the user, so later reports do not carry the id of whoever was signed in
// before.
void tag_auth_state(std::string_view status, bool is_authenticated, const std::optional<std::string>& user_id) {
  auto client = active_client();
  if (!client) return;
  client->configure_scope([&](Scope& s) {
    if (is_authenticated) {
      if (user_id) s.user = User{*user_id};
      else s.user.reset();
      s.set_tag("auth.status", "authenticated");
      return;
    }
    s.user.reset();
    std::string tag = "unauthenticated";
    // Only these three texts pass through as they are. Any other status, for example "signed_out"
    // or an empty one, becomes "unauthenticated", which keeps the tag to a fixed set of values.
    if (status == "session_expired" || status == "loading" || status == "error") tag = std::string(status);
    s.set_tag("auth.status", tag);
  });
}

// Rethrows the stored exception because its type can only be told apart by catch clauses. Unknown
// types fall through the empty last handler to the final return, so nothing escapes to the caller.
std::string panic_payload_text(const std::exception_ptr& payload) {
  // std::rethrow_exception must not be given a null pointer.
  if (!payload) return "non-string panic payload";
  try {
    std::rethrow_exception(payload);
  } catch (const char* s) {
    // A thrown null `const char*` would be undefined behaviour in the std::string constructor.
    return s ? std::string(s) : "non-string panic payload";
  } catch (const std::string& s) {
    return s;
  } catch (std::string_view s) {
    return std::string(s);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "non-string panic payload";
}

void report_ux_failure(std::string_view kind, std::string_view category, Tags extra_tags, Data extra_data) {
  auto client = active_client();
  if (!client) return;
  // The limiter is asked only once a client is known, so failures without one do not use up the
  // window. The key holds the kind alone: the same kind reported under two categories shares one
  // window, and the second becomes a breadcrumb.
  const std::string key = fmt::format("ux|{}", kind);
  if (should_report(key)) {
    capture_in_temp_scope(*client, std::string(kind), Level::Warning, [&](Scope& s) {
      s.set_tag("error.category", std::string(category));
      s.set_tag("ux.failure_kind", std::string(kind));
      for (const auto& [k, v] : extra_tags) s.set_tag(k, v);
      for (const auto& [k, v] : extra_data) s.set_extra(k, v);
    });
    return;
  }
  json::Value data = json::Value::object();
  data["ux.failure_kind"] = std::string(kind);
  data["error.category"] = std::string(category);
  // A breadcrumb has no tags of its own, so tags and extra data are merged into one object. Later
  // writes win: an extra value replaces a tag of the same key, and either can replace the two
  // fields set above.
  for (const auto& [k, v] : extra_tags) data[k] = v;
  for (const auto& [k, v] : extra_data) data[k] = v;
  client->add_breadcrumb(make_breadcrumb("default", std::string("ux"), fmt::format("{} (rate-limited)", kind),
                                         std::move(data), Level::Warning, *client));
}

void mic_enumeration_failed(std::string_view failure_mode, unsigned enumerated, unsigned probe_no_config,
                            unsigned probe_error) {
  auto client = active_client();
  if (!client) return;
  json::Value data = json::Value::object();
  data["failure_mode"] = std::string(failure_mode);
  data["enumerated"] = enumerated;
  data["probe_no_config"] = probe_no_config;
  data["probe_error"] = probe_error;
  // The platform goes into the breadcrumb's own data because no temporary scope with platform
  // extras is opened here.
  data["platform.os"] = std::string(client->options().platform.os);
  data["platform.arch"] = std::string(client->options().platform.arch);
  client->add_breadcrumb(make_breadcrumb(
      "default", std::string("audio"),
      fmt::format("mic.enumeration_failed ({}) — enumerated={}, probe_no_config={}, probe_error={}", failure_mode,
                  enumerated, probe_no_config, probe_error),
      std::move(data), Level::Warning, *client));
}

bool is_benign_command_error(std::string_view error) {
  // Both sides are lowered and the phrase may stand anywhere, so "stop: NO AUDIO RECORDED yet"
  // matches "No audio recorded". An empty error matches nothing.
  const std::string lower = strings::ascii_lower(error);
  return std::any_of(BENIGN_COMMAND_ERRORS.begin(), BENIGN_COMMAND_ERRORS.end(),
                     [&](std::string_view phrase) { return lower.find(strings::ascii_lower(phrase)) != std::string::npos; });
}

void benign_command_error_breadcrumb(std::string_view command, std::string_view error) {
  auto client = active_client();
  if (!client) return;
  json::Value data = json::Value::object();
  data["command"] = std::string(command);
  data["outcome"] = "benign_err";
  client->add_breadcrumb(
      make_breadcrumb("default", std::string("command"), std::string(error), std::move(data), Level::Info, *client));
}

void capture_command_error(std::string_view command, std::string_view error) {
  auto client = active_client();
  if (!client) return;
  capture_in_temp_scope(*client, std::string(error), Level::Error, [&](Scope& s) {
    s.set_tag("error.category", "command");
    s.set_tag("command", std::string(command));
  });
}

std::string command_panic_to_error(std::string_view command, const std::exception_ptr& payload) {
  std::string text = fmt::format("{}: panicked: {}", command, panic_payload_text(payload));
  // Only the capture depends on a client; the log line, the flag reset and the returned text
  // happen either way.
  if (auto client = active_client()) {
    capture_in_temp_scope(*client, text, Level::Error, [&](Scope& s) {
      s.set_tag("error.category", "command");
      s.set_tag("command", std::string(command));
      s.set_tag("command.panic", "caught");
    });
  }
  log::info(kLogTarget, "Command '{}' panicked; converted to Err for the renderer", command);
  // An HTTP failure noted before the crash must not linger, or the next failing command on this
  // thread would be taken for already reported.
  HTTP_FAILURE_REPORTED = false;
  return text;
}

void report_command_failure(std::string_view command, std::string_view error) {
  // The report message carries the command name in front ("polish_last_transcription: Nothing to …"),
  // which the reporter's filter relies on; the window still gets the bare error text.
  const std::string message = fmt::format("{}: {}", command, error);
  // Read before the benign test so that every path clears the flag; an early benign return would
  // otherwise leave it set for the next command.
  const bool http_reported = take_http_failure_reported();
  // Benign wins over the HTTP flag: "Cloud transcription network request failed" gives the info
  // breadcrumb even when the request's failure was already handled.
  if (is_benign_command_error(message)) {
    benign_command_error_breadcrumb(command, message);
    return;
  }
  // The HTTP layer has already dealt with this failure, so a second event would count it twice;
  // the breadcrumb still ties it to the command.
  if (http_reported) {
    auto client = active_client();
    if (!client) return;
    json::Value data = json::Value::object();
    data["command"] = std::string(command);
    data["outcome"] = "http_already_captured";
    client->add_breadcrumb(
        make_breadcrumb("default", std::string("command"), message, std::move(data), Level::Warning, *client));
    return;
  }
  capture_command_error(command, message);
}

}  // namespace zandrel::observability
