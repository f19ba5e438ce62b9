#pragma once
// The recording chords and the dictation pipeline as setup builds them over the application context:
// the key listener with the real desktop input, the foreground capture, the cues and the release audio;
// the pipeline with the real window system, key injection and clipboard.
//
// The listener is handed to the application context, which stops it first in its shutdown order. The
// pipeline and what it delivers with are kept by the caller (`DictationHandles::parts`) and must be
// dropped only after the context, since dictation commands may still run on its task pool until the
// pools have stopped. What the windows do for them (the widget, events) comes in through
// `DesktopHooks`, which the GTK side fills.
//
// The two sides never see each other: what one hands the other goes through the `RecordingHandoff`
// owned here. The listener's releases count themselves in and out of `tail` ("the tail is in"), which
// the pipeline waits on before it takes the samples and `stop_recording` reads; the foreground captures
// of a recording's start count themselves in and out of `target` ("the target is saved"), which
// delivery waits on before it pastes.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/latch.hpp"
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

// What the recording triggers hand to dictation, for every recording.
struct RecordingHandoff {
  WorkLatch tail;    // releases still moving a recording's tail in
  WorkLatch target;  // foreground captures still saving the window to paste into
};

// The listener and the pipeline with everything they run on; owned by the application context.
class DictationParts;

struct DictationHandles {
  triggers::KeyListener* listener = nullptr;  // null: no desktop input on this system
  dictation::Pipeline* pipeline = nullptr;    // null: no window system, no delivery
  triggers::ForegroundCapture* foreground = nullptr;  // what the listener and `start_recording` remember with
  const WorkLatch* release_tail = nullptr;            // what `stop_recording` reads (the hand-off's `tail`)
  std::shared_ptr<DictationParts> parts;              // owns the pipeline and the hand-off; drop after the context
};

// Builds both over the context and attaches the listener to it; sets the chords from the settings and starts the listener when one is set, logging as the
// setup step does. Never fails: a part that cannot be built is logged and left out.
DictationHandles start_dictation(AppContext& context, DesktopHooks hooks);

}  // namespace zandrel::main
