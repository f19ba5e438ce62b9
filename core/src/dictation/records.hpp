#pragma once
// The records and event payloads of dictation, as the windows read them (compact JSON, keys in the
// order given):
//   DictationResult               {"rawText","finalText","transcriptionMs","model"}
//   PolishResult                  {"text","delivered"}  delivered: "injected" or "clipboard"
//   injection-notice              {"kind","message"}
//   transcription-skipped         {"reason","duration_secs","message"} and "rms" before "message" when
//                                 too quiet; non-finite numbers as null
//   transcription-empty-streak    {"streak","mode","model"} (model null when unknown)
//   mic-no-samples                {"message","platform"}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "observability/platform_info.hpp"

namespace zandrel::dictation {

struct DictationResult {
  std::string raw_text;
  std::string final_text;
  std::uint64_t transcription_ms = 0;
  std::string model;
  friend bool operator==(const DictationResult&, const DictationResult&) = default;
};
std::string to_json(const DictationResult& r);

struct PolishResult {
  std::string text;
  std::string delivered;
  friend bool operator==(const PolishResult&, const PolishResult&) = default;
};
std::string to_json(const PolishResult& r);

inline constexpr std::string_view kInjectionNotice = "injection-notice";
inline constexpr std::string_view kTranscriptionSkipped = "transcription-skipped";
inline constexpr std::string_view kEmptyStreak = "transcription-empty-streak";
inline constexpr std::string_view kMicNoSamples = "mic-no-samples";

inline constexpr std::string_view kTooShortMessage = "Recording was too short to transcribe.";
inline constexpr std::string_view kTooQuietMessage =
    "Recording was too quiet to transcribe — try speaking louder or check your mic level.";
// What to check when a recording gets no samples: the Windows build points at its privacy settings and
// at apps holding the microphone exclusively; on Linux a muted or zeroed input is the usual cause.
inline constexpr std::string_view kMicNoSamplesMessageWindows =
    "No audio reached Zandrel from your microphone. Try recording again — Zandrel will reconnect your mic "
    "automatically. If it keeps failing, check Windows Settings → Privacy → Microphone or close apps using the mic "
    "in exclusive mode (Teams, Zoom).";
inline constexpr std::string_view kMicNoSamplesMessageLinux =
    "No audio reached Zandrel from your microphone. Try recording again — Zandrel will reconnect your mic "
    "automatically. If it keeps failing, check in your sound settings that the microphone is not muted and its "
    "input level is turned up.";
inline constexpr std::string_view kMicNoSamplesMessage =
    observability::kBuildOs == observability::TargetOs::Windows ? kMicNoSamplesMessageWindows
                                                                : kMicNoSamplesMessageLinux;
// The platform the binary was built for, as the windows expect it in `mic-no-samples`.
inline constexpr std::string_view kPlatformName = observability::os_name(observability::kBuildOs);

std::string notice_payload(std::string_view kind, std::string_view message);
std::string skipped_too_short_payload(float duration_secs);
std::string skipped_too_quiet_payload(float duration_secs, float rms);
std::string empty_streak_payload(std::uint32_t streak, std::string_view mode, const std::optional<std::string>& model);
std::string mic_no_samples_payload();

}  // namespace zandrel::dictation
