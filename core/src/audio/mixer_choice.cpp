// The microphone the desktop's mixer chose, kept across rebuilds until Settings or the default say otherwise.

#include "audio/mixer_choice.hpp"

#include <algorithm>
#include <utility>

#include "audio/recovery.hpp"
#include "base/log.hpp"

namespace zandrel::audio {

namespace cap = zandrel::audio::capture;

namespace {

bool listed(const std::vector<InputDeviceInfo>& devices, const std::string& name) {
  return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.name == name; });
}

std::optional<std::string> listed_default(const std::vector<InputDeviceInfo>& devices) {
  for (const auto& d : devices)
    if (d.is_default) return d.name;
  return std::nullopt;
}

}  // namespace

void note_mixer_move(cap::CaptureSlot& slot) {
  if (!slot.capture) return;
  // Each move once: a choice ended since (by a new default) does not come back from the same move.
  auto moved = slot.capture->take_mixer_move();
  if (!moved) return;
  log::info(kLogTarget, "Microphone stream was moved to '{}' in the desktop's mixer; recording from it from now on",
            *moved);
  slot.mixer_choice = cap::MixerChoice{std::move(*moved), slot.capture->opened_default()};
}

void review_mixer_choice(cap::CaptureSlot& slot, const AudioPrefs& prefs, const std::vector<InputDeviceInfo>& devices) {
  note_mixer_move(slot);
  if (!slot.mixer_choice) return;
  if (resolve_profile_device(prefs, devices).device) return;  // the profile names a microphone of its own
  const auto now = listed_default(devices);
  if (now == slot.mixer_choice->default_then) return;
  log::info(kLogTarget, "System default microphone is now '{}'; it replaces '{}', chosen in the desktop's mixer",
            now.value_or(""), slot.mixer_choice->device);
  slot.mixer_choice.reset();
}

std::optional<cap::MixerChoice> end_mixer_choice(cap::CaptureSlot& slot) {
  note_mixer_move(slot);
  auto ended = std::exchange(slot.mixer_choice, std::nullopt);
  if (ended)
    log::info(kLogTarget, "Microphone picked in Settings; '{}', chosen in the desktop's mixer, is no longer kept",
              ended->device);
  return ended;
}

bool records_choice(const cap::CaptureSlot& slot, const std::optional<cap::MixerChoice>& choice) {
  return choice && slot.capture && slot.capture->device_name() == choice->device;
}

Result<std::unique_ptr<cap::AudioCapture>, cap::AudioCaptureError> open_for_session(
    cap::AudioCaptureState& state, cap::CaptureSlot& slot, const std::optional<std::string>& preferred) {
  note_mixer_move(slot);
  std::optional<std::string> device = preferred;
  if (slot.mixer_choice) {
    // A listing that fails leaves the choice to the open, which then falls back as it does for any device.
    auto devices = cap::list_input_devices(*state.env().host);
    if (!devices || listed(*devices, slot.mixer_choice->device)) device = slot.mixer_choice->device;
  }
  return cap::AudioCapture::create(state.env(), device, std::nullopt);
}

}  // namespace zandrel::audio
