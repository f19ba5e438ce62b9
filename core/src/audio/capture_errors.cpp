// Texts of the capture's failures and of the sound system's errors.

#include "audio/capture_errors.hpp"

#include <fmt/format.h>

namespace zandrel::audio::capture {

using platform::AudioError;
using platform::AudioErrorKind;

namespace {

// Turns failure kinds into the sentences shown in windows and log lines. Each public text function
// covers one operation and maps the sound system's error by its kind, because the same kind reads
// differently at another stage. Kinds without a sentence of their own fall back to backend_text,
// which carries the system's own description. display() puts a stage prefix before `text` without
// changing it. Nothing here keeps state, so the order of calls does not matter.
constexpr std::string_view kDeviceGone = "The requested device is no longer available. For example, it has been unplugged.";

std::string backend_text(const AudioError& e) {
  return fmt::format("A backend-specific error has occurred: {}", e.description);
}

}  // namespace

std::string AudioCaptureError::display() const {
  switch (kind) {
    case Kind::NoUsableMicrophone: return std::string(no_usable_microphone_text());
    case Kind::ConfigEnumeration: return fmt::format("Failed to enumerate microphone configurations: {}", text);
    case Kind::NoUsableConfig:
      return "No usable microphone configuration was found for the selected input device.";
    case Kind::UnsupportedSampleFormat:
      return fmt::format("Unsupported microphone sample format: {}", platform::sample_format_name(format));
    case Kind::StreamBuild:
      return fmt::format("Failed to build a {} microphone stream: {}", platform::sample_format_name(format), text);
    case Kind::StreamStart: return fmt::format("Failed to start the microphone stream: {}", text);
  }
  // Reached only when `kind` holds a value outside the enumerators; without it that path would run
  // off the end of a non-void function, which is undefined behaviour.
  return text;
}

std::string_view no_usable_microphone_text(observability::TargetOs os) {
  if (os == observability::TargetOs::Windows)
    return "No usable microphone available. Check Windows Sound settings and app microphone permissions.";
  return "No usable microphone available. Connect a microphone, or turn one on in your sound settings, then try "
         "again.";
}

std::string list_error_text(const AudioError& e) { return backend_text(e); }

std::string config_error_text(const AudioError& e) {
  switch (e.kind) {
    case AudioErrorKind::DeviceNotAvailable: return std::string(kDeviceGone);
    case AudioErrorKind::InvalidArgument:
      return "Invalid argument passed to the backend. For example, this happens when trying to read capture "
             "capabilities when the device does not support it.";
    // ConfigNotSupported and StreamIdOverflow land here together with BackendSpecific, so they
    // show the description and not a fixed sentence.
    default: return backend_text(e);
  }
}

std::string build_error_text(const AudioError& e) {
  switch (e.kind) {
    case AudioErrorKind::DeviceNotAvailable: return std::string(kDeviceGone);
    case AudioErrorKind::ConfigNotSupported: return "The requested stream configuration is not supported by the device.";
    case AudioErrorKind::InvalidArgument: return "The requested device does not support this capability (invalid argument)";
    case AudioErrorKind::StreamIdOverflow: return "Adding a new stream ID would cause an overflow";
    case AudioErrorKind::BackendSpecific: return backend_text(e);
  }
  return backend_text(e);
}

std::string start_error_text(const AudioError& e) {
  // Begins in lower case so that it reads on after a prefix: in display() a StreamStart error
  // gives "Failed to start the microphone stream: the device associated with the stream is no
  // longer available".
  if (e.kind == AudioErrorKind::DeviceNotAvailable) return "the device associated with the stream is no longer available";
  return backend_text(e);
}

std::string stream_error_text(const AudioError& e) {
  if (e.kind == AudioErrorKind::DeviceNotAvailable) return std::string(kDeviceGone);
  return backend_text(e);
}

}  // namespace zandrel::audio::capture
