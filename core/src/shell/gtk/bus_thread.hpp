#pragma once
// A thread of its own running a GLib main context, where the tray's D-Bus objects live: GDBus hands
// every call to an object (and every answer, watched name and subscribed signal) to the main context
// that was the thread-default where it was set up, so what a bus client asks of them, and however
// much, is answered here and never waits for, or holds up, the windows' main loop. What the objects
// hand on to the windows goes through the main loop's executor.
//
// Make and destroy those objects here, through `run`. The destructor stops the loop and joins the
// thread; jobs still queued then are destroyed unrun, and what GDBus still had queued for the objects
// (already unregistered) is dropped with the context.

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/main_loop.hpp"

namespace zandrel::shell {

class BusThread final {
 public:
  // Starts the thread, named `name`; returns once its loop runs.
  explicit BusThread(const std::string& name);
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // Runs `job` on the thread, with its context the thread-default, and waits for it; its result (none
  // only when the thread had stopped). Never call it on the thread itself.
  template <class F>
  std::optional<std::invoke_result_t<F&>> run(F job) {
    return platform::run_and_wait(*executor_, std::move(job));
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::shared_ptr<platform::MainLoopExecutor> executor_;
  std::thread thread_;
};

}  // namespace zandrel::shell
