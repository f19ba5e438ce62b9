/*
 * Writes tags on the scope of the active client: release and platform, transcription mode and
 * model, audio device. The tag functions go through change_scope, which does nothing without an
 * active client, so callers need no check of their own, but a tag set before a client is installed
 * is lost. installer_kind stands apart: it only classifies a path, and its result is meant for
 * set_release_tags.
 */
#include <algorithm>

#include "observability/client.hpp"
#include "observability/observability.hpp"

namespace zandrel::observability {
namespace {

template <class F>
void change_scope(F&& f) {
  auto client = active_client();
  if (!client) return;
  client->configure_scope(std::forward<F>(f));
}

}  // namespace

void set_release_tags(std::string_view installer_kind) { set_release_tags(installer_kind, build_platform()); }

void set_release_tags(std::string_view installer_kind, const PlatformStrings& platform) {
  change_scope([&](Scope& s) {
    s.set_tag("os", std::string(platform.os));
    s.set_tag("arch", std::string(platform.arch));
    s.set_tag("app.distribution", "release");
    s.set_tag("app.installer", std::string(installer_kind));
    s.set_tag("app.version", std::string(kAppVersion));
  });
}

void tag_whisper_model(std::string_view model_id) {
  change_scope([&](Scope& s) { s.set_tag("whisper.model", std::string(model_id)); });
}

void tag_local_transcription(std::string_view model_id) {
  change_scope([&](Scope& s) {
    s.set_tag("transcription.mode", "local");
    s.set_tag("whisper.model", std::string(model_id));
  });
}

void tag_cloud_transcription() {
  change_scope([&](Scope& s) {
    s.set_tag("transcription.mode", "cloud");
    // Overwrites the model together with the mode, so a model id left by an earlier local
    // transcription does not stay on cloud reports.
    s.set_tag("whisper.model", "cloud");
  });
}

void tag_audio_device(std::string_view device_name, const std::optional<std::string>& preferred_device) {
  // Without a preferred device nothing counts as a fallback. With "Mic A" preferred and "Mic B" in
  // use the tag becomes "true".
  const bool fallback = preferred_device && *preferred_device != device_name;
  change_scope([&](Scope& s) {
    s.set_tag("audio.device", std::string(device_name));
    s.set_tag("audio.using_fallback", fallback ? "true" : "false");
  });
}

void tag_audio_unavailable() {
  change_scope([&](Scope& s) { s.set_tag("audio.device", "unavailable"); });
}

void tag_transcription_setup(std::string_view mode, std::string_view model) {
  change_scope([&](Scope& s) {
    s.set_tag("transcription.mode", std::string(mode));
    s.set_tag("whisper.model", std::string(model));
  });
}

std::string installer_kind(const std::optional<std::string>& executable_path) {
  if (!executable_path) return "unknown";
  std::string p = *executable_path;
  // Folds ASCII letters only, so the lower-case patterns below match any spelling of the Windows
  // folders and other bytes of the path stay unchanged.
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The backslashes on both sides demand a whole folder name. A path written with forward slashes,
  // as on Linux, matches no pattern and ends as "unknown".
  if (p.find("\\program files\\") != std::string::npos || p.find("\\program files (x86)\\") != std::string::npos)
    return "nsis";
  if (p.find("\\appdata\\local\\") != std::string::npos) return "nsis-user";
  return "unknown";
}

}  // namespace zandrel::observability
