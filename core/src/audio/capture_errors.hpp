#pragma once
// The capture's log target and its failures: the error of opening a capture or starting a recording,
// and the texts of the sound system's failures as they appear in errors and log lines.

#include <string>
#include <string_view>

#include "observability/platform_info.hpp"
#include "platform/audio_host.hpp"

namespace zandrel::audio::capture {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::audio::capture";

// The failure of AudioCapture::create and AudioCapture::start_recording; `display()` is the text the
// windows show.
struct AudioCaptureError {
  enum class Kind { NoUsableMicrophone, ConfigEnumeration, NoUsableConfig, UnsupportedSampleFormat, StreamBuild, StreamStart };
  Kind kind = Kind::NoUsableMicrophone;
  platform::SampleFormat format = platform::SampleFormat::F32;  // UnsupportedSampleFormat, StreamBuild
  std::string text;                                              // ConfigEnumeration, StreamBuild, StreamStart
  [[nodiscard]] std::string display() const;
};

// The text of `NoUsableMicrophone`: what to do when no microphone can be opened, for the platform the
// binary was built for (the Windows build points at its Sound settings and app permissions; Linux has
// no per-app microphone permission, so this build asks for a connected, enabled input device).
// It starts with "No usable microphone available" on every platform: the error reports treat that
// phrase as a user's condition, not a fault.
std::string_view no_usable_microphone_text(observability::TargetOs os = observability::kBuildOs);

// Texts of the sound system's failures as they appear in errors and log lines.
std::string list_error_text(const platform::AudioError& e);
std::string config_error_text(const platform::AudioError& e);
std::string build_error_text(const platform::AudioError& e);
std::string start_error_text(const platform::AudioError& e);
std::string stream_error_text(const platform::AudioError& e);

}  // namespace zandrel::audio::capture
