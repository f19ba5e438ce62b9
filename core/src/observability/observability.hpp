#pragma once
// What every area calls of diagnostics: breadcrumbs, scope tags and rate-limited failure reports for the
// error-reporting client. None of these can fail or block their caller; with no reporting client
// configured (see client.hpp: `set_client`) they cost next to nothing and leave nothing behind.
//
// All functions may be called from any thread. Breadcrumbs and the process-wide tags go to the one
// process-wide scope; captures made here push a temporary scope on the calling thread for the one
// capture, so their tags and extras never outlive it or show on other threads.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "observability/event.hpp"
#include "observability/platform_info.hpp"
#include "observability/rate_limit.hpp"

namespace zandrel::observability {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::observability";

// Extra data of a breadcrumb or event: key and JSON value, in order (a later pair with the same key
// replaces the earlier value).
using Data = std::vector<std::pair<std::string, json::Value>>;
// Extra tags: key and text value, in order.
using Tags = std::vector<std::pair<std::string, std::string>>;

// ---- Breadcrumbs and captures ----

// One breadcrumb of type "default" and level info, time-stamped now, on the current scope.
void add_breadcrumb(std::string_view category, std::string_view message, Data data = {});
// Same, for a message the caller already formatted.
void add_breadcrumb_owned(std::string category, std::string message, Data data = {});

// Sets `platform.os`, `platform.arch` and `app.version` as extra values on the scope.
void set_platform_extras(Scope& scope);
void set_platform_extras(Scope& scope, const PlatformStrings& platform);

// Captures `message` at warning level inside a temporary scope carrying the platform extras,
// `error.category` = category, `ux.failure_kind` = message and one extra value (a JSON text) per pair
// of `extra`. No rate limit.
void capture_message_with_tags(std::string_view message, std::string_view category, Tags extra = {});
// Captures `message` at error level inside a temporary scope carrying the platform extras,
// `error.category` = category and one extra value per data pair.
void capture_error_with_data(std::string_view message, std::string_view category, Data data = {});

// The sign-in state on the process-wide scope: user id and tag `auth.status`.
void tag_auth_state(std::string_view status, bool is_authenticated, const std::optional<std::string>& user_id);

// The text of a caught crash (an exception that escaped a body): a thrown text (const char*,
// std::string, std::string_view) or a std::exception's what(); anything else gives
// "non-string panic payload".
std::string panic_payload_text(const std::exception_ptr& payload);

// ---- User-facing failures ----

// A user-facing failure: at most one event per kind ("ux|{kind}") every 600 s; otherwise only a
// breadcrumb "{kind} (rate-limited)" of category ux.
void report_ux_failure(std::string_view kind, std::string_view category, Tags extra_tags = {}, Data extra_data = {});

// Breadcrumb "mic.enumeration_failed ({}) — enumerated={}, probe_no_config={}, probe_error={}".
void mic_enumeration_failed(std::string_view failure_mode, unsigned enumerated, unsigned probe_no_config,
                            unsigned probe_error);

// ---- Command failures ----

// Expected command outcomes: an error text containing one of these (ASCII case ignored) is benign.
inline constexpr std::array<std::string_view, 22> BENIGN_COMMAND_ERRORS = {
    "No audio recorded",
    "Audio too short",
    "Audio too quiet",
    "You must be signed in to use cloud transcription",
    "Model not downloaded",
    "You must be signed in",
    "is not downloaded",
    "Model file is missing",
    "No usable microphone available",
    "Audio capture is unavailable",
    "No audio reached Zandrel",
    "No transcription backend loaded",
    "No pending auth flow",
    "Cloud transcription recording is too large",
    "Cloud transcription rejected this audio",
    "Cloud transcription needs you to sign in again",
    "Cloud transcription is rate limited",
    "Cloud transcription is temporarily unavailable",
    "Cloud transcription network request failed",
    "No refresh token available",
    "No stored credentials",
    "No valid access token available",
};

bool is_benign_command_error(std::string_view error);
// Breadcrumb category "command", message = error, data `command` and `outcome` = "benign_err".
void benign_command_error_breadcrumb(std::string_view command, std::string_view error);
// Captures the error at level error with tags `error.category` = "command" and `command`.
void capture_command_error(std::string_view command, std::string_view error);
// "{command}: panicked: {text}", captured with `command.panic` = "caught", logged at info, and the
// thread's HTTP_FAILURE_REPORTED cleared. Returns the command's error text.
std::string command_panic_to_error(std::string_view command, const std::exception_ptr& payload);

// What a wrapper does after a body returned an error: reads and clears HTTP_FAILURE_REPORTED, then, with
// the report message "{command}: {error}", leaves the benign breadcrumb (info), or the
// "http_already_captured" breadcrumb (warning), or captures the error.
void report_command_failure(std::string_view command, std::string_view error);

// Runs a command body in the failure-reporting order: clears the thread's HTTP flag, runs `body`
// (returning Result<T>) catching any exception, clears the flag again on success, reports an error
// once, and returns the body's result
// with its error text unchanged (a crash becomes "{command}: panicked: {text}").
template <class F>
auto instrument_command(std::string_view command, F&& body) -> decltype(body());

// ---- HTTP exchanges ----

// Set by report_http_failure whenever it handled a failure (captured or rate-limited); cleared by the
// command wrappers and command_panic_to_error. One flag per thread, false at thread start.
extern thread_local bool HTTP_FAILURE_REPORTED;
// Reads and clears the calling thread's flag.
bool take_http_failure_reported();

// Breadcrumb of type and category "http" for one exchange: `method`, `url` (sanitised), `status_code`
// and `duration_ms` when given; level error for 5xx, warning for 4xx, info otherwise.
void http_breadcrumb(std::string_view method, std::string_view url, std::optional<std::uint16_t> status,
                     std::optional<std::uint64_t> duration_ms);
// Called once per finished request to the maker's service: with the status of every response
// received, or with no status and the client's error text when no response arrived.
void report_http_failure(std::string_view method, std::string_view url, std::optional<std::uint16_t> status,
                         std::uint64_t duration_ms, const std::optional<std::string>& error);
// The endpoint's report name ("auth.refresh", "transcription.upload", …, "other").
std::string_view endpoint_name(std::string_view url);
// The URL without query and fragment, in normal form; an unparsable text is cut before "?" or "#".
std::string sanitize_url(std::string_view url);
// "timeout", "dns", "tls", "connection" or "transport" for a transport error text.
std::string_view transport_error_kind(std::string_view error);
// The model host's name (the host model downloads use): its URLs are reported as "model.download".
// Empty (the default) matches no host.
void set_model_host(std::string host);

// ---- Application headers and the server's version flags ----

using Headers = std::vector<std::pair<std::string, std::string>>;

// `x-app-version`, `x-app-name`, `x-app-platform`, in this order.
Headers app_request_headers();
Headers app_request_headers(const PlatformStrings& platform);
// Reads `x-app-min-version` and `x-app-update-required` of a response (names in any case). True when
// this response flagged the build as stale.
bool observe_version_headers(const Headers& headers);
// The minimum version the service last named; none before any (or when its lock is poisoned).
std::optional<std::string> server_min_version();
// True once any response flagged the build; never cleared.
bool update_required();

// The answer of the window command `get_app_update_state`.
struct AppUpdateState {
  bool required = false;
  std::optional<std::string> min_version;
  std::string current_version;
};
AppUpdateState app_update_state();
// {"required":…,"minVersion":…,"currentVersion":…}
std::string to_json(const AppUpdateState& state);
// Tests only: forgets the remembered version flags.
void reset_version_state_for_testing();

// ---- Process-wide scope tags ----

void set_release_tags(std::string_view installer_kind);
void set_release_tags(std::string_view installer_kind, const PlatformStrings& platform);
void tag_whisper_model(std::string_view model_id);
void tag_local_transcription(std::string_view model_id);
void tag_cloud_transcription();
// `audio.device` = the opened device, `audio.using_fallback` = "true" when a preferred device was
// requested and differs (byte for byte) from the one opened.
void tag_audio_device(std::string_view device_name, const std::optional<std::string>& preferred_device);
void tag_audio_unavailable();
void tag_transcription_setup(std::string_view mode, std::string_view model);
// "nsis", "nsis-user" or "unknown" from the running executable's path (Windows folder rules; any
// other path, and none, is "unknown").
std::string installer_kind(const std::optional<std::string>& executable_path);

}  // namespace zandrel::observability

#include "observability/instrument_impl.hpp"
