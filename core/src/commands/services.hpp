#pragma once
// The shared state and services the wrappers look up. The setup step builds it in one place, once
// everything it names exists and before the first request, and keeps every object alive until the
// teardown has ended the task pool; a null pointer is state that was never registered, which a wrapper
// answers with the state-not-managed text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.hpp"
#include "base/latch.hpp"
#include "base/locks.hpp"
#include "base/result.hpp"

namespace zandrel::storage::config_state {
class ConfigState;
}
namespace zandrel::usage {
class UsageData;
}
namespace zandrel::http {
class Network;
}
namespace zandrel::platform {
class SaveDialog;
class InjectionCheck;
}
namespace zandrel::audio::capture {
class AudioCaptureState;
}
namespace zandrel::audio::system_mute {
class SystemMute;
}
namespace zandrel::audio::cue {
class CueThread;
}
namespace zandrel::transcription {
class TranscriberState;
class ModelManager;
class ModelSwitchGate;
}
namespace zandrel::auth::service {
struct AuthApp;
struct AuthServiceCell;
}
namespace zandrel::triggers {
class ForegroundCapture;
class KeyListener;
}
namespace zandrel {
class EventSink;
class Scheduler;
}
namespace zandrel::dictation {
struct Pipeline;
}

namespace zandrel::commands {

class WindowHost;
class AppHost;

struct Services {
  // Shared state, by its parameter name.
  storage::config_state::ConfigState* config_state = nullptr;  // configState
  usage::UsageData* usage_data = nullptr;                      // usageData
  // The microphone capture state (audio::capture::AudioCaptureState).
  audio::capture::AudioCaptureState* audio_capture = nullptr;  // audioCapture
  // The engine holder (transcription::TranscriberState).
  transcription::TranscriberState* transcriber = nullptr;  // transcriber
  // The holder of the model manager (transcription::ModelManagerHolder), empty when the manager could
  // not be created; the holder itself is always registered.
  PoisonableMutex<std::optional<transcription::ModelManager>>* model_manager = nullptr;  // modelManager
  // The one gate of model switches (transcription::ModelSwitchGate).
  transcription::ModelSwitchGate* switch_gate = nullptr;  // switchGate
  // The account service behind its lock (auth::service::SharedAuthService).
  const std::shared_ptr<auth::service::AuthServiceCell>* auth_service = nullptr;  // authService
  // The API origin without a trailing slash.
  const std::string* api_base_url = nullptr;  // apiBaseUrl

  // The application handle's parts the bodies use: events to the windows and the save dialog.
  EventSink* events = nullptr;
  platform::SaveDialog* save_dialog = nullptr;
  // The application's network, which its quit abandons: model downloads and cloud uploads get their
  // clients from it. Null: each of them a network of its own.
  const http::Network* network = nullptr;
  // The system-output mute the recording commands set and lift (audio::system_mute::SystemMute); a
  // recording command without it answers as if `audioCapture` were missing.
  audio::system_mute::SystemMute* system_mute = nullptr;
  // The thread that plays the recording cues (audio::cue::CueThread); null: each cue is logged and
  // dropped.
  audio::cue::CueThread* cues = nullptr;
  // Remembers the foreground window when a recording starts (the object the key listener uses too);
  // null: `start_recording` remembers no window.
  triggers::ForegroundCapture* foreground = nullptr;
  // The push-to-talk releases still capturing a recording's tail (the key listener counts them in and
  // out); `stop_recording` leaves the stop to them while any is pending. Null: none ever is.
  const WorkLatch* release_tail = nullptr;

  // What the sign-in commands take as their application handle (events, task and file pools, the
  // credentials folder, the secret store). Null: events go to `events`, file work to `blocking_pool`,
  // the default folder, and no secret store (init_auth then fails with its own text).
  const auth::service::AuthApp* auth_app = nullptr;

  // The permission status's text-injection check (null: injection reported unavailable).
  platform::InjectionCheck* injection_check = nullptr;

  // The shell.
  WindowHost* windows = nullptr;
  AppHost* app = nullptr;

  // The process's key listener (the setup owns and starts it): the key commands hand it new chords and
  // pause, resume, start or query it, looked up as `keyListener`; the permission status reports its
  // desktop facts (null there: as a listener whose status cannot be read).
  triggers::KeyListener* key_listener = nullptr;
  // The dictation pipeline over the capture, the engine holder, the account service and the settings:
  // `transcribe`, `transcribe_and_inject` and `polish_last_transcription` run their bodies on it. Its
  // parts must stay alive and usable from several task-pool workers at once.
  dictation::Pipeline* dictation = nullptr;

  // The pool for blocking work (file I/O, probes, inference). Asynchronous commands run on the task
  // pool the dispatcher was given.
  Executor* blocking_pool = nullptr;
  // That task pool, where bodies also post their detached work (the download progress forwarder, the
  // silent-microphone watch of a new recording).
  Executor* task_pool = nullptr;
  // Timers of the commands that race a deadline (the permission probes): the application's scheduler.
  Scheduler* scheduler = nullptr;
};

// "state not managed for field `{field}` on command `{command}`. …"
std::string state_not_managed(std::string_view field, std::string_view command);

// The registered object, or the state-not-managed failure for it.
template <class T>
Result<T*> lookup(T* state, std::string_view field, std::string_view command) {
  if (state == nullptr) return fail(state_not_managed(field, command));
  return state;
}

}  // namespace zandrel::commands
