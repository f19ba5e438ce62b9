#pragma once
// The shared state and services the wrappers look up. The setup step fills it once before the first
// request and keeps every object alive until the process ends; a null pointer is state that was never
// registered, which a wrapper answers with the state-not-managed text.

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
}
namespace zandrel {
class EventSink;
}
namespace zandrel::triggers {
class KeyListener;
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
  detection::data_files::UsageData* usage_data = nullptr;      // usageData

  // The application handle's parts the bodies use: events to the windows and the save dialog.
  EventSink* events = nullptr;
  platform::SaveDialog* save_dialog = nullptr;

  // The shell.
  WindowHost* windows = nullptr;
  AppHost* app = nullptr;

  // The process's key listener (the setup owns and starts it): the key commands hand it new chords and
  // pause, resume, start or query it. Looked up as `keyListener`.
  triggers::KeyListener* key_listener = nullptr;
  // The dictation pipeline over the capture, the engine holder, the account service and the settings:
  // `transcribe`, `transcribe_and_inject` and `polish_last_transcription` run their bodies on it. Its
  // parts must stay alive and usable from several task-pool workers at once.
  dictation::Pipeline* dictation = nullptr;

  // The pool for blocking work (file I/O, probes, inference). Asynchronous commands run on the task
  // pool the dispatcher was given.
  Executor* blocking_pool = nullptr;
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
