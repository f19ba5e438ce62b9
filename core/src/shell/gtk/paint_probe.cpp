#include "shell/gtk/paint_probe.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/c_callback.hpp"
#include "base/log.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";

// `painted` is called only while the probe's cancellable is not cancelled: the view (and with it the
// window's state) is dropped only after its probe was cancelled.
struct Call {
  std::string label;
  std::function<void()> painted;
  GCancellable* cancellable;  // a reference of its own
  ~Call() { g_object_unref(cancellable); }
};

void on_painted(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  guard_c_callback("page painted", [&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error != nullptr) {
      g_error_free(error);
      return;  // the page went away first
    }
    const bool first_screen = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    if (g_cancellable_is_cancelled(call->cancellable)) return;  // replaced, or its view dropped
    if (first_screen)
      log::debug(kLogTarget, "the page of window {} painted its first screen", call->label);
    else
      log::debug(kLogTarget, "the page of window {} painted, with no first screen marked within 30 s", call->label);
    call->painted();
  });
}

}  // namespace

void PaintProbe::cancel() {
  if (cancellable_ == nullptr) return;
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = nullptr;
}

void PaintProbe::start(WebKitWebView* view, const std::string& label, std::function<void()> painted) {
  // The probe is cancelled with its view (the call holds the view until it ends). The observer watches
  // only until the mark shows or 30 s have passed.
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
  cancel();
  cancellable_ = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(
      view, kTwoFrames, -1, nullptr, nullptr, nullptr, cancellable_, on_painted,
      new Call{label, std::move(painted), G_CANCELLABLE(g_object_ref(cancellable_))});
}

}  // namespace zandrel::shell
