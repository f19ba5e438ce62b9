#pragma once
// The recording chords and the dictation pipeline as setup builds them over the application context:
// the key listener with the real desktop input, the foreground capture, the cues and the release audio;
// the pipeline with the platform set's window system, key injection and clipboard.
//
// Both are handed to the application context, which owns them: it stops the listener, then the
// pipeline, in its shutdown order, and drops them only once its pools have ended (dictation commands
// may still run on the task pool until then). `DictationHandles` only points into them, for as long
// as the context lives. The platform set must outlive the context. What the windows do for them (the
// widget, events) comes in through `DesktopHooks`, which the GTK side fills.
//
// The two sides never see each other: what one hands the other goes through the `RecordingHandoff`
// owned here. The listener's releases count themselves in and out of `tail` ("the tail is in"), which
// the pipeline waits on before it takes the samples and `stop_recording` reads; the foreground captures
// of a recording's start count themselves in and out of `target` ("the target is saved"), which
// delivery waits on before it pastes; a held push-to-talk chord is counted in `held`, which a paste
// waits on (the user pressed again before the last dictation was delivered).

#include <functional>
#include <memory>

#include "base/latch.hpp"
#include "dictation/pipeline.hpp"
#include "main/app_context.hpp"
#include "main/platform_services.hpp"
#include "triggers/listener.hpp"

namespace zandrel::main {

struct DesktopHooks {
  std::function<bool()> widget_exists;   // the window `main` exists
  std::function<bool()> hide_widget;     // false when `main` does not exist
  std::function<void()> surface_widget;  // shows `main` the way the widget commands do
  std::function<void()> show_widget;     // a plain show of `main`
};

// What the recording triggers hand to dictation, for every recording.
struct RecordingHandoff {
  WorkLatch tail;    // releases still moving a recording's tail in
  WorkLatch target;  // foreground captures still saving the window to paste into
  WorkLatch held;    // a push-to-talk chord held down, which a paste waits for
};

// Points into the parts the context owns; valid while the context lives.
struct DictationHandles {
  triggers::KeyListener* listener = nullptr;  // null: no desktop input on this system
  dictation::Pipeline* pipeline = nullptr;    // null: no window system, no delivery
  triggers::ForegroundCapture* foreground = nullptr;  // what the listener and `start_recording` remember with
  const WorkLatch* release_tail = nullptr;            // what `stop_recording` reads (the hand-off's `tail`)
};

// Builds both over the context and the platform set and attaches them to the context; sets the chords
// from the settings and starts the listener when one is set, logging as the setup step does. Never
// fails: a part that cannot be built is left out.
DictationHandles start_dictation(AppContext& context, PlatformServices& platform, DesktopHooks hooks);

}  // namespace zandrel::main
