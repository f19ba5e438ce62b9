#pragma once
// The shared state and services the wrappers look up. The setup step fills it once before the first
// request and keeps every object alive until the process ends; a null pointer is state that was never
// registered, which a wrapper answers with the state-not-managed text.

#include <memory>
#include <string>
#include <string_view>

#include "base/executor.hpp"
#include "base/result.hpp"

namespace zandrel::storage::config_state {
class ConfigState;
}
namespace zandrel::detection::data_files {
struct UsageData;
}
namespace zandrel::platform {
class SaveDialog;
class InjectionCheck;
}
namespace zandrel {
class EventSink;
class Scheduler;
}
namespace zandrel::audio::capture {
class AudioCaptureState;
}
namespace zandrel::triggers {
class KeyListener;
}
namespace zandrel::auth::service {
struct AuthApp;
struct AuthServiceCell;
}

namespace zandrel::commands {

class WindowHost;
class AppHost;

struct Services {
  // Shared state, by its parameter name.
  storage::config_state::ConfigState* config_state = nullptr;  // configState
  detection::data_files::UsageData* usage_data = nullptr;      // usageData
  // The microphone capture state (audio::capture::AudioCaptureState).
  audio::capture::AudioCaptureState* audio_capture = nullptr;  // audioCapture
  // The account service behind its lock (auth::service::SharedAuthService).
  const std::shared_ptr<auth::service::AuthServiceCell>* auth_service = nullptr;  // authService
  // The API origin without a trailing slash.
  const std::string* api_base_url = nullptr;  // apiBaseUrl

  // The application handle's parts the bodies use: events to the windows and the save dialog.
  EventSink* events = nullptr;
  platform::SaveDialog* save_dialog = nullptr;

  // What the sign-in commands take as their application handle (events, task and file pools, the
  // credentials folder, the secret store). Null: events go to `events`, file work to `blocking_pool`,
  // the default folder, and no secret store (init_auth then fails with its own text).
  const auth::service::AuthApp* auth_app = nullptr;

  // The permission status: the text-injection check (null: injection reported unavailable) and the
  // key listener whose desktop facts it reports (null: as a listener whose status cannot be read).
  platform::InjectionCheck* injection_check = nullptr;
  triggers::KeyListener* key_listener = nullptr;

  // The shell.
  WindowHost* windows = nullptr;
  AppHost* app = nullptr;

  // The pool for blocking work (file I/O, probes, inference). Asynchronous commands run on the task
  // pool the dispatcher was given.
  Executor* blocking_pool = nullptr;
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
