// Rebuilding an idle microphone stream as soon as it ends or the devices change.

#include "audio/stream_repair.hpp"

#include <algorithm>

#include "audio/mixer_choice.hpp"
#include "audio/recovery.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::audio {

namespace cap = zandrel::audio::capture;

StreamRepair::StreamRepair(cap::AudioCaptureState& state, AudioSettingsSource& settings, std::shared_ptr<EventSink> app,
                           Scheduler& scheduler)
    : state_(&state), settings_(&settings), app_(std::move(app)), job_(scheduler, [this](bool asked) {
        return attempt(asked);
      }) {
  state_->health().set_repair_listener([this] { job_.request(); });
}

StreamRepair::~StreamRepair() {
  state_->health().set_repair_listener({});  // no ask after this; job_ then stops the runs
}

std::optional<std::chrono::milliseconds> StreamRepair::attempt(bool asked) {
  if (asked) failures_ = 0;
  auto guard = state_->lock();
  if (state_->is_poisoned()) return std::nullopt;
  cap::CaptureSlot& slot = *guard;
  cap::StreamHealth& health = state_->health();
  // A recording keeps the stream it has; the repair comes once it ends.
  if (slot.capture && slot.capture->recording_enabled()) return kRepairRecordingRecheck;
  const bool ended = slot.capture && slot.capture->stream_ended();
  const bool requested = health.rebuild_requested().load(std::memory_order_acquire);
  if (slot.capture && !ended && !requested) return std::nullopt;

  const AudioPrefs prefs = settings_->audio_prefs();
  std::optional<std::string> device = prefs.preferred_input_device;
  if (auto devices = cap::list_input_devices(*state_->env().host)) {
    review_mixer_choice(slot, prefs, *devices);
    device = resolve_profile_device(prefs, *devices).device;
  }
  // Open, then replace: a failed attempt keeps what there was. A microphone the desktop's mixer chose
  // is opened again while it is there.
  auto opened = open_for_session(*state_, slot, device);
  if (!opened) {
    const std::string text = opened.error().display();
    if (!slot.capture) slot.last_open_error = text;
    if (++failures_ >= kRepairAttempts) {
      log::warn(kLogTarget, "Idle microphone stream could not be rebuilt after {} attempts: {}", failures_, text);
      return std::nullopt;  // the next recording start tries again
    }
    const auto delay = std::min(kRepairLongestRetry, kRepairFirstRetry * (1u << std::min(failures_ - 1, 6u)));
    if (failures_ == 1)
      log::info(kLogTarget, "Idle microphone stream could not be rebuilt yet ({}); trying again", text);
    return delay;
  }
  health.rebuild_requested().store(false, std::memory_order_release);
  health.reset_stream_error_state();
  (*opened)->set_event_target(app_);
  slot.capture = std::move(*opened);  // the old capture (if any) is torn down here
  slot.last_open_error.reset();
  failures_ = 0;
  observability::add_breadcrumb("audio", "idle_stream_repair.rebuilt");
  log::info(kLogTarget, "Idle audio stream rebuilt on '{}' ({})", slot.capture->device_name(),
            ended ? "the stream had ended" : (requested ? "devices changed" : "no stream"));
  return std::nullopt;
}

}  // namespace zandrel::audio
