/*
 * Builds the JSON text for dictation results and events, with each function filling its own writer
 * and sharing no state. The order of the key calls is the order in the output, so moving a line
 * changes the payload the windows read. Message texts and the platform name come from the
 * constants in the header, while the measured values come from the caller.
 */
#include "dictation/records.hpp"

#include "base/json.hpp"

namespace zandrel::dictation {

std::string to_json(const DictationResult& r) {
  json::Writer w;
  w.begin_object();
  w.key("rawText").string(r.raw_text);
  w.key("finalText").string(r.final_text);
  w.key("transcriptionMs").u64(r.transcription_ms);
  w.key("model").string(r.model);
  w.end_object();
  return std::move(w).str();
}

std::string to_json(const PolishResult& r) {
  json::Writer w;
  w.begin_object();
  w.key("text").string(r.text);
  w.key("delivered").string(r.delivered);
  w.end_object();
  return std::move(w).str();
}

std::string notice_payload(std::string_view kind, std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("kind").string(kind);
  w.key("message").string(message);
  w.end_object();
  return std::move(w).str();
}

std::string skipped_too_short_payload(float duration_secs) {
  json::Writer w;
  w.begin_object();
  w.key("reason").string("too_short");
  // Widening to double is exact but shows the float's rounding: 0.1f becomes about
  // 0.100000001490116, so a reader should round before displaying it.
  w.key("duration_secs").f64(static_cast<double>(duration_secs));
  w.key("message").string(kTooShortMessage);
  w.end_object();
  return std::move(w).str();
}

std::string skipped_too_quiet_payload(float duration_secs, float rms) {
  json::Writer w;
  w.begin_object();
  w.key("reason").string("too_quiet");
  w.key("duration_secs").f64(static_cast<double>(duration_secs));
  w.key("rms").f64(static_cast<double>(rms));
  w.key("message").string(kTooQuietMessage);
  w.end_object();
  return std::move(w).str();
}

std::string empty_streak_payload(std::uint32_t streak, std::string_view mode, const std::optional<std::string>& model) {
  json::Writer w;
  w.begin_object();
  w.key("streak").u64(streak);
  w.key("mode").string(mode);
  w.key("model").opt_string(model);
  w.end_object();
  return std::move(w).str();
}

std::string mic_no_samples_payload() {
  json::Writer w;
  w.begin_object();
  w.key("message").string(kMicNoSamplesMessage);
  // Both this name and the message are fixed at compile time, so the payload is the same on every
  // call of one build.
  w.key("platform").string(kPlatformName);
  w.end_object();
  return std::move(w).str();
}

}  // namespace zandrel::dictation
