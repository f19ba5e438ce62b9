#include "shell/gtk/paint_probe.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "base/c_callback.hpp"
#include "base/log.hpp"
#include "shell/gtk/gtk_look.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";

// The window is touched only while the probe's cancellable is not cancelled: the view (and with it the
// window's state) is dropped only after its probe was cancelled.
struct PaintProbe {
  DesktopShell::State::Window* window;
  GCancellable* cancellable;  // a reference of its own
  ~PaintProbe() { g_object_unref(cancellable); }
};

void on_painted(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PaintProbe> probe(static_cast<PaintProbe*>(data));
  guard_c_callback("page painted", [&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error != nullptr) {
      g_error_free(error);
      return;  // the page went away first
    }
    const bool first_screen = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    if (g_cancellable_is_cancelled(probe->cancellable)) return;  // replaced, or its view dropped
    auto& window = *probe->window;
    if (first_screen)
      log::debug(kLogTarget, "the page of window {} painted its first screen", window.label);
    else
      log::debug(kLogTarget, "the page of window {} painted, with no first screen marked within 30 s", window.label);
    window.first_painted = true;
    window.state->look->first_screen_painted();
  });
}

}  // namespace

void cancel_paint_probe(DesktopShell::State::Window& window) {
  if (window.paint_probe == nullptr) return;
  g_cancellable_cancel(window.paint_probe);
  g_object_unref(window.paint_probe);
  window.paint_probe = nullptr;
}

void start_paint_probe(DesktopShell::State::Window& window) {
  // A hidden window runs no animation frames: the probe waits until the window shows, and is cancelled
  // with its view (the call holds the view until it ends). The observer watches only until the mark
  // shows or 30 s have passed.
  static constexpr char kTwoFrames[] = R"js(
    const marked = () => document.querySelector("[data-first-screen]") !== null;
    if (!marked()) {
      await new Promise((resolve) => {
        const done = () => { observer.disconnect(); clearTimeout(timer); resolve(); };
        const observer = new MutationObserver(() => { if (marked()) done(); });
        const timer = setTimeout(done, 30000);
        observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-first-screen"] });
      });
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return marked();
  )js";
  cancel_paint_probe(window);
  window.paint_probe = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(window.view, kTwoFrames, -1, nullptr, nullptr, nullptr,
                                                 window.paint_probe, on_painted,
                                                 new PaintProbe{&window, G_CANCELLABLE(g_object_ref(window.paint_probe))});
}

}  // namespace zandrel::shell
