#include "shell/gtk/bus_thread.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <future>

#include "base/executor.hpp"
#include "platform/linux/main_loop_glib.hpp"

namespace zandrel::shell {
namespace {

struct Start {
  std::shared_ptr<platform::MainLoopExecutor> executor;
  std::promise<std::shared_ptr<platform::MainLoopExecutor>> started;
};

// Runs inside the loop, so a quit asked for as soon as the constructor returns is never missed.
gboolean announce(gpointer data) noexcept {
  auto* start = static_cast<Start*>(data);
  start->started.set_value(start->executor);
  return G_SOURCE_REMOVE;
}

// What GDBus and the executor still have queued once the loop has stopped: the answers to calls the
// objects (unregistered by now) can no longer take, the cancelled watcher calls. Bounded, should a
// source keep itself ready.
constexpr int kLastRounds = 1000;

constexpr int kNice = 10;

}  // namespace

BusThread::BusThread(const std::string& name)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // Shared with the thread, which may still be inside `set_value` when this constructor returns.
  auto start = std::make_shared<Start>();
  auto started = start->started.get_future();
  thread_ = std::thread([this, name, start] {
    set_thread_name(name);
    // What a bus client asks of the tray is background work: on a busy machine the windows' thread
    // goes first.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
    g_main_context_push_thread_default(context_);
    // Made here: an executor's jobs run on the thread that made it.
    auto executor = platform::create_glib_main_loop_executor(context_);
    start->executor = executor;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, announce, start.get(), nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
    g_main_loop_run(loop_);
    for (int round = 0; round < kLastRounds && g_main_context_iteration(context_, FALSE); ++round) {
    }
    executor->close();
    g_main_context_pop_thread_default(context_);
  });
  executor_ = started.get();
}

BusThread::~BusThread() {
  g_main_loop_quit(loop_);
  thread_.join();
  executor_.reset();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

}  // namespace zandrel::shell
