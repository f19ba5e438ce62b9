#pragma once
// A move of the microphone stream in the desktop's mixer (pavucontrol, `pactl move-source-output`) is
// the user's choice of microphone for this session. It stands in for the choice of Settings (the
// microphone profile): every rebuild (a device that came or went, a stream that ended with its server,
// a recovery, a press that repairs) opens the microphone the stream was moved to, and Settings name it.
// While that microphone is not there, the profile's device records, as it does for a preferred
// microphone that is missing, and the choice takes over again once it is back. The choice ends:
//  - when the user picks a microphone in Zandrel's Settings, even the one already stored (picking
//    "System Default" again is how Settings take the stream back from the mixer);
//  - when the system default changes while the profile follows the system default (no microphone of
//    its own, or none of its two listed): the desktop then names a new microphone, and following the
//    default is what the user asked for. A profile that names a listed microphone keeps the choice.
// A stream the server moves because its microphone vanished is no choice: that stream reports its device
// gone and keeps the name it had ("microphone lost", recovery.hpp).
//
// The choice lives in the capture slot (CaptureSlot::mixer_choice) and every function here runs with
// the capture lock held. Nothing of it is saved.
//
// Log target: zandrel_desktop_lib::commands::audio.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "audio/settings.hpp"

namespace zandrel::audio {

// Takes note of where the user moved the current capture's stream, if they did since it opened (each
// move once).
void note_mixer_move(capture::CaptureSlot& slot);

// Notes a move, then ends the choice when the listed devices say so (the default changed under a
// profile that follows it).
void review_mixer_choice(capture::CaptureSlot& slot, const AudioPrefs& prefs,
                         const std::vector<capture::InputDeviceInfo>& devices);

// A pick in Settings: notes a move, then ends the choice; the ended one (for a switch that rolls back).
std::optional<capture::MixerChoice> end_mixer_choice(capture::CaptureSlot& slot);
// Whether the current capture records the microphone `choice` names.
bool records_choice(const capture::CaptureSlot& slot, const std::optional<capture::MixerChoice>& choice);

// Opens (does not install) a capture for a rebuild: on the mixer's choice while there is one and it is
// listed, else for `preferred` (none: the system default), as AudioCapture::create chooses.
Result<std::unique_ptr<capture::AudioCapture>, capture::AudioCaptureError> open_for_session(
    capture::AudioCaptureState& state, capture::CaptureSlot& slot, const std::optional<std::string>& preferred);

}  // namespace zandrel::audio
