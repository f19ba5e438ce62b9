#pragma once
// The operating-system services of the running application, built in one place and owned as one set.
// The set outlives everything built on it: the application context, the dictation parts and the
// windows are all gone before it is dropped. Built and dropped on the main thread.
//
// A service that cannot exist on this system is null (the dictation's window system, key injection
// and clipboard: each logged as not available); the others always exist, answering for themselves
// when the desktop lacks what they need.

#include <memory>

#include "platform/audio_host.hpp"
#include "platform/autostart.hpp"
#include "platform/clipboard.hpp"
#include "platform/consent.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/injection_check.hpp"
#include "platform/input_injector.hpp"
#include "platform/main_loop.hpp"
#include "platform/message_box.hpp"
#include "platform/output_mute.hpp"
#include "platform/physical_keys.hpp"
#include "platform/secret_store.hpp"
#include "platform/window_system.hpp"

namespace zandrel::main {

struct PlatformServices {
  // The system's implementation of every service; the message box shows its dialogs through `loop`,
  // which outlives the set.
  static std::unique_ptr<PlatformServices> create_system(platform::MainLoopExecutor& loop);

  std::unique_ptr<platform::AudioHost> audio_host;
  std::unique_ptr<platform::ConsentSource> consent;
  std::unique_ptr<platform::OutputMute> output_mute;
  std::unique_ptr<platform::SecretStore> secrets;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  std::unique_ptr<platform::LaunchAtLogin> launch_at_login;
  std::unique_ptr<platform::InjectionCheck> injection_check;
  std::unique_ptr<platform::MessageBox> message_box;
  // What dictation delivers with and the key listener reads; null: not available on this system.
  std::unique_ptr<platform::WindowSystem> window_system;
  std::unique_ptr<platform::InputInjector> input_injector;
  std::unique_ptr<platform::Clipboard> clipboard;
  std::unique_ptr<platform::PhysicalKeyState> physical_keys;
};

}  // namespace zandrel::main
