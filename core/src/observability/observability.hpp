#pragma once
// What every area calls of diagnostics: breadcrumbs, scope tags and rate-limited failure reports for the
// error-reporting client. None of these can fail or block their caller; with no reporting client
// configured they cost next to nothing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace zandrel::observability {

// Extra data of a breadcrumb or event: key and JSON value, in order.
using Data = std::vector<std::pair<std::string, json::Value>>;
// Extra tags: key and text value, in order.
using Tags = std::vector<std::pair<std::string, std::string>>;

// One breadcrumb of type "default" and level info, time-stamped now, on the current scope.
void add_breadcrumb(std::string_view category, std::string_view message, Data data = {});
// Same, for a message the caller already formatted.
void add_breadcrumb_owned(std::string category, std::string message, Data data = {});

// One message event at warning level inside a temporary scope carrying the platform tags,
// `error.category` = category, `ux.failure_kind` = message and the extra tags.
void capture_message_with_tags(std::string_view message, std::string_view category, Tags extra = {});

// A user-facing failure: at most one event per kind ("ux|{kind}") every 600 s; otherwise only a
// breadcrumb "{kind} (rate-limited)" of category ux.
void report_ux_failure(std::string_view kind, std::string_view category, Tags extra_tags = {}, Data extra_data = {});

// Scope tags.
void set_release_tags(std::string_view installer_kind);
void tag_audio_device(std::string_view device_name, const std::optional<std::string>& preferred_device);
void tag_audio_unavailable();
void tag_transcription_setup(std::string_view mode, std::string_view model);

// Breadcrumb "mic.enumeration_failed ({}) — enumerated={}, probe_no_config={}, probe_error={}".
void mic_enumeration_failed(std::string_view failure_mode, unsigned enumerated, unsigned probe_no_config,
                            unsigned probe_error);

}  // namespace zandrel::observability
