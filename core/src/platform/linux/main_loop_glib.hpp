#pragma once
// The main-loop executor (main_loop.hpp) over a GLib main context: each job is an idle source (a
// timeout source for a delayed job) of default priority attached to the context, whose destroy notify frees the job, so a job is released
// whether the source ran, was destroyed as the executor closed, or was never attached.

#include <glib.h>

#include <memory>

#include "platform/main_loop.hpp"

namespace zandrel::platform {

// `context` (referenced for the executor's life) is the one the loop's thread iterates; the executor
// is made on that thread.
std::shared_ptr<MainLoopExecutor> create_glib_main_loop_executor(GMainContext* context);

}  // namespace zandrel::platform
