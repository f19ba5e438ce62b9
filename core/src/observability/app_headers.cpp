/*
 * Exchanges version information with the server through HTTP headers. Requests carry the app's
 * version, name and platform; `observe_version_headers` takes the minimum version and the stale
 * flag from a response and keeps them in two process-wide values, which `app_update_state` reads.
 * The two are read one after the other, not as one atomic snapshot.
 */
#include <algorithm>
#include <atomic>

#include "base/locks.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "observability/observability.hpp"

namespace zandrel::observability {
namespace {

// SERVER_MIN_VERSION and UPDATE_REQUIRED: process-wide, changed only by observe_version_headers.
PoisonableMutex<std::optional<std::string>>& SERVER_MIN_VERSION() {
  // Allocated once and never freed, so it stays usable while other static objects are destroyed at
  // exit.
  static auto* v = new PoisonableMutex<std::optional<std::string>>();
  return *v;
}
std::atomic<bool> UPDATE_REQUIRED{false};

// With the flag set only printable ASCII and tabs pass; without it bytes from 0x80 up pass too,
// such as those of "é" in UTF-8.
bool visible_or_tab(std::string_view v, bool allow_space_range) {
  return std::all_of(v.begin(), v.end(), [&](char ch) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t') return true;
    if (allow_space_range) return c >= 0x20 && c <= 0x7E;
    return c >= 0x20 && c != 0x7F;
  });
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (strings::iequals_ascii(k, name)) return &v;
  return nullptr;
}

}  // namespace

Headers app_request_headers() { return app_request_headers(build_platform()); }

Headers app_request_headers(const PlatformStrings& platform) {
  Headers h;
  h.emplace_back("x-app-version", std::string(kAppVersion));
  h.emplace_back("x-app-name", std::string(kAppName));
  std::string value = platform.app_platform();
  // A header value must not carry control bytes; ours never does, but a bad one is left out.
  if (visible_or_tab(value, false)) h.emplace_back("x-app-platform", std::move(value));
  return h;
}

// A response without the flag returns false but does not clear an earlier one. "TRUE" counts; "
// true" does not, as this value is not trimmed.
bool observe_version_headers(const Headers& headers) {
  if (const std::string* min = find_header(headers, "x-app-min-version")) {
    if (visible_or_tab(*min, true)) {
      std::string value(strings::trim_ascii(*min));
      auto& slot = SERVER_MIN_VERSION();
      auto guard = slot.lock();
      // A poisoned slot is not written, and `server_min_version` reports it as no version.
      if (!slot.is_poisoned() && *guard != value) *guard = std::move(value);
    }
  }
  const std::string* flag = find_header(headers, "x-app-update-required");
  if (!flag || flag->empty() || !visible_or_tab(*flag, true) || flag->size() != 4 || !strings::iequals_ascii(*flag, "true"))
    return false;
  // `exchange` gives the old value, so the warning is logged for the first flagged response and
  // not for each.
  if (!UPDATE_REQUIRED.exchange(true)) {
    log::warn(kLogTarget, "Server flagged this build (v{}) as stale; UI will show update-required modal", kAppVersion);
  }
  return true;
}

std::optional<std::string> server_min_version() {
  auto& slot = SERVER_MIN_VERSION();
  auto guard = slot.lock();
  if (slot.is_poisoned()) return std::nullopt;
  return *guard;
}

bool update_required() { return UPDATE_REQUIRED.load(); }

AppUpdateState app_update_state() {
  return AppUpdateState{update_required(), server_min_version(), std::string(kAppVersion)};
}

std::string to_json(const AppUpdateState& state) {
  json::Writer w;
  w.begin_object();
  w.key("required").boolean(state.required);
  w.key("minVersion").opt_string(state.min_version);
  w.key("currentVersion").string(state.current_version);
  w.end_object();
  return std::move(w).str();
}

void reset_version_state_for_testing() {
  UPDATE_REQUIRED = false;
  auto& slot = SERVER_MIN_VERSION();
  auto guard = slot.lock();
  guard->reset();
  slot.clear_poison();
}

}  // namespace zandrel::observability
