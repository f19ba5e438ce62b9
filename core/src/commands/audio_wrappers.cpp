// Wrappers of the recording and microphone commands. `start_recording` and the three microphone
// commands are asynchronous (they open devices); the rest run on the event-loop thread. The two
// recording commands that can fail in ways worth reporting, `start_recording` and `stop_recording`, run
// their bodies under the command failure reporting.

#include <atomic>
#include <memory>

#include "audio/config_settings.hpp"
#include "audio/cue.hpp"
#include "audio/recording.hpp"
#include "base/event_sink.hpp"
#include "commands/answer.hpp"
#include "commands/args.hpp"
#include "commands/wrappers_by_area.hpp"
#include "observability/observability.hpp"
#include "storage/config_state.hpp"
#include "triggers/services.hpp"

namespace zandrel::commands {
namespace {

using audio::AudioInputState;
using audio::capture::AudioCaptureState;
using audio::system_mute::SystemMute;
using storage::ConfigState;

Result<AudioCaptureState*> capture_of(const Services& s, const Request& r) {
  return lookup(s.audio_capture, "audioCapture", r.name());
}
// The output mute belongs with the capture: a missing one is reported under its name.
Result<SystemMute*> mute_of(const Services& s, const Request& r) {
  return lookup(s.system_mute, "audioCapture", r.name());
}
Result<ConfigState*> config_of(const Services& s, const Request& r) {
  return lookup(s.config_state, "configState", r.name());
}

std::string input_state_json(const AudioInputState& state) { return state.to_json(); }

// ---- recording ----

void start_recording(const Services& s, Request& r) {
  ZN_ARG(r, EventSink * events, lookup(s.events, "appHandle", r.name()));
  ZN_ARG(r, AudioCaptureState * capture, capture_of(s, r));
  ZN_ARG(r, SystemMute * mute, mute_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  ZN_ARG(r, Executor * tasks, lookup(s.task_pool, "appHandle", r.name()));
  audio::ConfigAudioSettings settings(*config);
  std::function<void()> remember_foreground;
  if (s.foreground != nullptr) remember_foreground = [fg = s.foreground] { fg->capture_foreground_async(); };
  audio::StartRecordingContext ctx{
      *capture,
      settings,
      *mute,
      // The registered sink lives as long as the process; the silent-microphone watch holds it without owning it.
      std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), events),
      *tasks,
      *capture->env().clock,
      std::move(remember_foreground),
  };
  answer_status(r, observability::instrument_command("start_recording", [&] { return audio::start_recording(ctx); }));
}

void stop_recording(const Services& s, Request& r) {
  ZN_ARG(r, AudioCaptureState * capture, capture_of(s, r));
  ZN_ARG(r, SystemMute * mute, mute_of(s, r));
  answer_status(r, observability::instrument_command("stop_recording", [&] {
                  static const std::atomic<bool> no_release{false};
                  return audio::stop_recording(*capture, *mute,
                                               s.release_tail != nullptr ? s.release_tail->pending_flag() : no_release);
                }));
}

void is_recording(const Services& s, Request& r) {
  ZN_ARG(r, AudioCaptureState * capture, capture_of(s, r));
  answer_result(r, audio::is_recording(*capture), json_bool);
}

void get_recording_duration(const Services& s, Request& r) {
  ZN_ARG(r, AudioCaptureState * capture, capture_of(s, r));
  answer_result(r, audio::get_recording_duration(*capture), json_f32);
}

// ---- microphone ----

void get_audio_input_state(const Services& s, Request& r) {
  ZN_ARG(r, AudioCaptureState * capture, capture_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  audio::ConfigAudioSettings settings(*config);
  answer_result(r, audio::get_audio_input_state(*capture, settings), input_state_json);
}

void set_input_device_profile(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::optional<std::string> preferred, args.opt_text("preferredDeviceName"));
  ZN_ARG(r, std::optional<std::string> fallback, args.opt_text("fallbackDeviceName"));
  ZN_ARG(r, AudioCaptureState * capture, capture_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  audio::ConfigAudioSettings settings(*config);
  answer_result(r, audio::set_input_device_profile(*capture, settings, std::move(preferred), std::move(fallback)),
                input_state_json);
}

void set_input_device_preference(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::optional<std::string> preferred, args.opt_text("preferredDeviceName"));
  ZN_ARG(r, AudioCaptureState * capture, capture_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  audio::ConfigAudioSettings settings(*config);
  answer_result(r, audio::set_input_device_preference(*capture, settings, std::move(preferred)), input_state_json);
}

// ---- cues ----

void play_recording_cue(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::string phase, args.text("phase"));
  audio::cue::play_recording_cue(s.cues, phase);
  r.answer_ok("null");
}

void play_recording_sound_preview(const Services& s, Request& r) {
  audio::cue::play_recording_sound_preview(s.cues);
  r.answer_ok("null");
}

}  // namespace

void add_audio_wrappers(WrapperTable& t) {
  t[index_of("start_recording")] = start_recording;
  t[index_of("stop_recording")] = stop_recording;
  t[index_of("is_recording")] = is_recording;
  t[index_of("get_recording_duration")] = get_recording_duration;
  t[index_of("get_audio_input_state")] = get_audio_input_state;
  t[index_of("set_input_device_profile")] = set_input_device_profile;
  t[index_of("set_input_device_preference")] = set_input_device_preference;
  t[index_of("play_recording_cue")] = play_recording_cue;
  t[index_of("play_recording_sound_preview")] = play_recording_sound_preview;
}

}  // namespace zandrel::commands
