#pragma once
// The paint probe: a page has painted its first screen once an element marked `data-first-screen` (the
// sign-in screen, Home with its figures, the pill at rest) is in the document and two animation frames
// have passed in its shown window; that is logged for the start figures. A page that marks nothing
// within 30 s is logged as painted without it. Either way its window counts as painted from then on,
// and a GTK look that waited for the pages' first paint may follow (gtk_look.hpp). Main thread.

#include <functional>
#include <string>

typedef struct _GCancellable GCancellable;    // NOLINT
typedef struct _WebKitWebView WebKitWebView;  // NOLINT

namespace zandrel::shell {

// One window's probe; dropping it cancels the probe that still waits.
class PaintProbe {
 public:
  PaintProbe() = default;
  ~PaintProbe() { cancel(); }
  PaintProbe(const PaintProbe&) = delete;
  PaintProbe& operator=(const PaintProbe&) = delete;

  // Starts the probe of the page in `view` of window `label`, replacing one still waiting; `painted` is
  // called once it has painted, unless the probe was cancelled first. A hidden window runs no
  // animation frames: the probe waits until the window shows.
  void start(WebKitWebView* view, const std::string& label, std::function<void()> painted);
  // Cancels the probe that still waits, if any; the view is dropped with it.
  void cancel();

 private:
  GCancellable* cancellable_ = nullptr;
};

}  // namespace zandrel::shell
