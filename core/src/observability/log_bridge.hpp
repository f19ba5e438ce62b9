#pragma once
// How log records and events are shaped before they reach the reporting service: every log record
// becomes nothing, a breadcrumb or an event (by level and target); every event passes `before_send`
// (dropped, grouped, cleaned); transactions are sampled by `traces_sampler`.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/log.hpp"
#include "observability/client.hpp"
#include "observability/event.hpp"
#include "observability/platform_info.hpp"

namespace zandrel::observability {

enum class LogDisposition { Ignore, Breadcrumb, Event };

// Targets of the libraries and library-like layers we use; their errors are breadcrumbs only.
// (The HTTP client logs under "http_client".)
inline constexpr std::array<std::string_view, 14> kNoisyTargetPrefixes = {
    "pulse",    // audio input and output
    "whisper",  // whisper.cpp
    "xinput",   // keyboard and mouse events
    "webkit",   // the webview
    "gtk",      // windows and the event loop
    "glib",     // the event loop's utility library
    "http_client",  // our HTTP client layer over libcurl
    "curl",         // HTTP protocol library
    "nghttp2",      // HTTP/2
    "openssl",      // TLS
    "dbus",         // the session message bus
    "xtest",        // input simulation
    "updater",      // the shell's updater
    "secret",       // the credential store library
};

inline constexpr std::array<std::string_view, 8> kWatchedTargetPrefixes = {
    "zandrel_desktop_lib::auth",
    "zandrel_desktop_lib::audio::capture",
    "zandrel_desktop_lib::audio::system_mute",
    "zandrel_desktop_lib::transcription",
    "zandrel_desktop_lib::injection",
    "zandrel_desktop_lib::utils::push_to_talk",
    "zandrel_desktop_lib::utils::tray",
    "zandrel_desktop_lib::utils::hotkey",
};

// Allocates nothing: prefix comparisons only.
LogDisposition classify_log_record(log::Level level, std::string_view target, std::string_view message);

using CrashReport = std::variant<std::monostate, Breadcrumb, Event>;
// The breadcrumb (type "log", category = target) or the event (logger = target) of a record.
CrashReport log_record_to_crash_report(const log::Record& record);

// Hooks the log into the current client: every record goes through the classifier; returns the hook
// id (log::remove_hook). Install once, at process start.
int install_log_bridge();

// The client's before-send hook.
std::optional<Event> before_send(Event event);
std::optional<Event> before_send(Event event, const PlatformStrings& platform);
// 0.5 for the listed transaction names, 0.1 for every other (compared with the transaction's name).
float traces_sampler(const TransactionContext& ctx);
// True when the message, the log-entry message or an exception value holds an ignored phrase.
bool is_ignored_event_message(const Event& event);
// None when the text stays; otherwise its first 300 characters + " [truncated html/long body]".
std::optional<std::string> sanitize_body(std::string_view text);

}  // namespace zandrel::observability
