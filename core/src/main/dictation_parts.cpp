/*
 * Builds two bundles of objects and hands both to the application context: first the one that
 * turns a recording into pasted text, then the one that listens for the recording chords. The
 * second borrows from the first, taking the address of its hooks, its foreground capture and its
 * latches, so the order of building matters and the first must outlive the second. Raw pointers
 * are taken before each bundle is moved into the context, and they stay good because only
 * ownership moves, not the objects. Chords are set and the listener started last, when everything
 * it refers to is in place.
 */
#include "main/dictation_parts.hpp"

#include "base/log.hpp"
#include "dictation/app/app_host.hpp"
#include "dictation/foreground.hpp"
#include "dictation/handoff.hpp"
#include "dictation/injection.hpp"
#include "platform/global_input.hpp"
#include "triggers/audio_services.hpp"
#include "triggers/menu_mask.hpp"

namespace zandrel::main {

namespace {

constexpr std::string_view kLogTarget = "zandrel";

// Lets the listener reach the widget and the pages. Both members are references: the hooks are
// read anew at each call from where they are stored, so that storage must outlive this object.
class HookWindows final : public triggers::TriggerWindows {
 public:
  HookWindows(EventSink& events, DesktopHooks& hooks) : events_(events), hooks_(hooks) {}
  // An unset hook counts as no window; calling an empty `std::function` would throw.
  bool main_window_exists() override { return hooks_.widget_exists && hooks_.widget_exists(); }
  Status emit(std::string_view event, std::string payload_json) override {
    events_.emit(event, std::move(payload_json));
    // Success here means only that the event was passed on: the sink's `emit` reports nothing
    // back.
    return ok();
  }
  void reveal_widget_for_notification() override {
    if (hooks_.show_widget) hooks_.show_widget();
  }

 private:
  EventSink& events_;
  DesktopHooks& hooks_;
};

// Accepts a null capture and then does nothing, so the listener can be given an adapter even when
// there is no window system to ask.
class ForegroundAdapter final : public triggers::ForegroundCapture {
 public:
  explicit ForegroundAdapter(dictation::ForegroundCapture* capture) : capture_(capture) {}
  void capture_foreground_async() override {
    if (capture_ != nullptr) capture_->capture_async();
  }

 private:
  dictation::ForegroundCapture* capture_;
};

// The pipeline with what it delivers with and the hand-off. Its work runs as jobs on the context's
// pools, which end after its stop: nothing of it runs on its own. Declared in the order they are
// built, so they are dropped in reverse: the pipeline first, the hand-off last.
class DictationParts final : public AppPart {
 public:
  void stop() override {}

  // Read in place by the widget callbacks and by `HookWindows`, through this object's address.
  DesktopHooks hooks;
  RecordingHandoff handoff;
  dictation::ForegroundTarget target;
  dictation::DictationState state;
  std::unique_ptr<dictation::ForegroundCapture> foreground;
  std::unique_ptr<dictation::Delivery> delivery;
  std::unique_ptr<dictation::AppDictationHost> host;
  std::unique_ptr<dictation::Pipeline> pipeline;
};

class ListenerPart final : public AppPart {
 public:
  void stop() override {
    // The reset below leaves the pointer null, so this check makes a second stop harmless, as well
    // as a stop before a listener was built.
    if (listener) listener->stop_listener();
    listener.reset();  // joins the source and the sequence; ends the watchdog and the releases
  }

  // The listener comes last in this list because it holds raw pointers to the members above it;
  // destruction in reverse order ends it before them.
  std::unique_ptr<HookWindows> windows;
  std::unique_ptr<ForegroundAdapter> foreground;
  std::unique_ptr<triggers::CaptureReleaseAudio> audio;
  std::unique_ptr<triggers::AudioRecordingCues> cues;
  std::unique_ptr<triggers::InjectedMenuMask> menu_mask;
  std::unique_ptr<triggers::KeyListener> listener;
};

}  // namespace

DictationHandles start_dictation(AppContext& context, PlatformServices& platform, DesktopHooks hooks) {
  DictationHandles handles;
  // Static because `HookWindows` keeps a reference to the sink beyond this call.
  static NullEventSink no_events;
  EventSink& events = context.events() ? *context.events() : no_events;
  // One copy serves both chords, so a settings change during the build cannot mix old and new
  // values.
  const auto settings = context.settings().snapshot();

  // The pipeline: delivery into the window that was in front when the recording began.
  auto parts = std::make_unique<DictationParts>();
  parts->hooks = std::move(hooks);
  platform::WindowSystem* windows = platform.window_system.get();
  if (windows)
    parts->foreground = std::make_unique<dictation::ForegroundCapture>(*windows, parts->target, parts->handoff.target,
                                                                       context.blocking());
  // Delivery needs all three services. With a window system but no clipboard, for example, the
  // foreground capture exists while `handles.pipeline` stays null. The test of `windows` also
  // guards the dereference of `parts->foreground` further down.
  if (windows && platform.input_injector && platform.clipboard) {
    parts->delivery = std::make_unique<dictation::Delivery>(dictation::Delivery{
        *windows, *platform.input_injector, *platform.clipboard, SystemClock::instance(), parts->target, parts->handoff.target,
        [](std::string_view text) { return dictation::write_handoff_file(text, SystemClock::instance()); }});
    // The callbacks capture this plain pointer because `parts` gives up ownership below, while the
    // object itself stays where it is.
    DictationParts* p = parts.get();
    dictation::WidgetControls widget{
        [p] { return p->hooks.hide_widget ? p->hooks.hide_widget() : false; },
        [p] { if (p->hooks.surface_widget) p->hooks.surface_widget(); },
        [p] { if (p->hooks.show_widget) p->hooks.show_widget(); }};
    // Gets the context's own event pointer, which may be null, and not the `no_events` fallback
    // used for the listener.
    parts->host = std::make_unique<dictation::AppDictationHost>(dictation::AppParts{
        context.capture(), context.transcriber(), context.usage_data().vocabulary(), context.usage_data().history(),
        context.auth(), context.api_base_url(),
        context.settings(), context.events(), std::move(widget), context.blocking()});
    // Built after the host, delivery and foreground capture, since it dereferences all of them
    // here.
    parts->pipeline = std::make_unique<dictation::Pipeline>(dictation::Pipeline{
        *parts->host, *parts->delivery, *parts->foreground, context.blocking(), SystemClock::instance(), parts->state,
        parts->handoff.tail, {}, &parts->handoff.held});
    handles.pipeline = parts->pipeline.get();
  }
  // Taken before the move, which leaves `parts` null; the listener's half still needs the hooks
  // and latches.
  DictationParts* dictation_parts = parts.get();
  handles.release_tail = &parts->handoff.tail;
  // Attached even when no pipeline was built, because the listener uses the hooks and the hand-off
  // stored in it.
  context.attach_pipeline(std::move(parts));

  // The recording chords.
  auto keys = std::make_unique<ListenerPart>();
  keys->windows = std::make_unique<HookWindows>(events, dictation_parts->hooks);
  keys->foreground = std::make_unique<ForegroundAdapter>(dictation_parts->foreground.get());
  // Without a system mute `audio` stays null, and the listener receives that null in its
  // dependencies.
  if (context.system_mute() != nullptr)
    keys->audio = std::make_unique<triggers::CaptureReleaseAudio>(&context.capture(), *context.system_mute());
  keys->cues = std::make_unique<triggers::AudioRecordingCues>(context.cues());
  if (platform.input_injector)
    keys->menu_mask = std::make_unique<triggers::InjectedMenuMask>(*platform.input_injector, context.blocking());
  triggers::ListenerDeps deps;
  deps.make_source = [] { return platform::create_system_global_input_source(); };
  deps.physical = platform.physical_keys.get();
  deps.windows = keys->windows.get();
  deps.foreground = keys->foreground.get();
  deps.cues = keys->cues.get();
  deps.audio = keys->audio.get();
  deps.menu_mask = keys->menu_mask.get();
  // These are the same latches the pipeline was built with, so what the listener counts here is
  // what the pipeline sees.
  deps.tail = &dictation_parts->handoff.tail;
  deps.held = &dictation_parts->handoff.held;
  deps.scheduler = &context.scheduler();
  deps.pool = &context.blocking();
  deps.session = platform::detect_desktop_session();
  // The pill's page says when it takes trigger events (application.cpp); a chord held before then waits.
  deps.widget_ready_at_start = false;
  keys->listener = std::make_unique<triggers::KeyListener>(std::move(deps));
  triggers::KeyListener& listener = *keys->listener;
  handles.listener = keys->listener.get();
  handles.foreground = keys->foreground.get();
  // `listener` and the handles were taken beforehand, as `keys` is null after this.
  context.attach_listener(std::move(keys));

  const auto& ptt = settings.hotkeys.push_to_talk;
  const auto& toggle = settings.hotkeys.toggle_recording;
  if (ptt) {
    log::info(kLogTarget, "Push-to-talk key configured: {}", *ptt);
    listener.set_push_to_talk_combo(ptt);
  } else {
    log::info(kLogTarget, "Push-to-talk not configured on this platform/session");
  }
  if (toggle) {
    log::info(kLogTarget, "Toggle-recording key configured: {}", *toggle);
    listener.set_toggle_recording_combo(toggle);
  }
  // One chord is enough to start. With only the toggle set, the log says push-to-talk is not
  // configured, then that the listener started with ptt false and toggle true.
  if (ptt || toggle) {
    const auto started = listener.start_keyboard_listener();
    switch (started.kind) {
      case triggers::ListenerStart::Failed:
        // A failed start is only logged: the listener stays attached and `handles.listener` stays
        // set.
        log::error(kLogTarget, "Failed to start keyboard listener: {}", started.error);
        break;
      case triggers::ListenerStart::Running:
        log::info(kLogTarget, "Keyboard listener started (ptt: {}, toggle: {})", ptt.has_value(), toggle.has_value());
        break;
      case triggers::ListenerStart::NoChordSet:
        log::info(kLogTarget, "Keyboard listener not started (no keys configured)");
        break;
    }
  }
  return handles;
}

}  // namespace zandrel::main
