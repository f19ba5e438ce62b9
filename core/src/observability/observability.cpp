#include "observability/observability.hpp"

#include "base/log.hpp"

// Minimal facade until the error-reporting client is wired in: every call leaves a debug record so the
// calls are visible in logs and tests, and nothing is sent anywhere.
namespace zandrel::observability {
namespace {
constexpr std::string_view kTarget = "zandrel_desktop_lib::observability";
}

void add_breadcrumb(std::string_view category, std::string_view message, Data) {
  log::debug(kTarget, "breadcrumb [{}] {}", category, message);
}
void add_breadcrumb_owned(std::string category, std::string message, Data data) {
  add_breadcrumb(category, message, std::move(data));
}
void capture_message_with_tags(std::string_view message, std::string_view category, Tags) {
  log::debug(kTarget, "message [{}] {}", category, message);
}
void report_ux_failure(std::string_view kind, std::string_view category, Tags, Data) {
  log::debug(kTarget, "ux failure {} [{}]", kind, category);
}
void set_release_tags(std::string_view) {}
void tag_audio_device(std::string_view, const std::optional<std::string>&) {}
void tag_audio_unavailable() {}
void tag_transcription_setup(std::string_view, std::string_view) {}
void mic_enumeration_failed(std::string_view failure_mode, unsigned enumerated, unsigned probe_no_config,
                            unsigned probe_error) {
  log::debug(kTarget, "mic.enumeration_failed ({}) — enumerated={}, probe_no_config={}, probe_error={}", failure_mode,
             enumerated, probe_no_config, probe_error);
}

}  // namespace zandrel::observability
