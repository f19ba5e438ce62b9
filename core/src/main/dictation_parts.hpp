#pragma once
// The recording chords and the dictation pipeline as setup builds them over the application context:
// the key listener with the real desktop input, the foreground capture, the cues and the release audio;
// the pipeline with the real window system, key injection and clipboard.
//
// Both are handed to the application context, which stops the listener first and the pipeline's
// foreground captures next in its shutdown order. What the windows do for them (the widget, events)
// comes in through `DesktopHooks`, which the GTK side fills.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/pipeline.hpp"
#include "main/app_context.hpp"
#include "triggers/listener.hpp"

namespace zandrel::main {

struct DesktopHooks {
  std::function<bool()> widget_exists;   // the window `main` exists
  std::function<bool()> hide_widget;     // false when `main` does not exist
  std::function<void()> surface_widget;  // shows `main` the way the widget commands do
  std::function<void()> show_widget;     // a plain show of `main`
};

// The listener and the pipeline with everything they run on; owned by the application context.
class DictationParts;

struct DictationHandles {
  triggers::KeyListener* listener = nullptr;  // null: no desktop input on this system
  dictation::Pipeline* pipeline = nullptr;    // null: no window system, no delivery
  triggers::ForegroundCapture* foreground = nullptr;  // what the listener and `start_recording` remember with
};

// Builds both over the context and attaches them to it (listener and pipeline steps of its shutdown
// order); sets the chords from the settings and starts the listener when one is set, logging as the
// setup step does. Never fails: a part that cannot be built is logged and left out.
DictationHandles start_dictation(AppContext& context, DesktopHooks hooks);

}  // namespace zandrel::main
