#include "platform/linux/main_loop_glib.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/c_callback.hpp"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zandrel::platform {
namespace {

// What the executor and its queued jobs share: a job's destroy notify may run after the executor is
// gone (a job that drops the last reference to it is destroyed once its run returns).
struct Queue {
  std::mutex mutex;
  bool closed = false;                     // under mutex
  std::unordered_set<GSource*> attached;   // attached and not yet released; under mutex
};

// GLib hands a queued source from the posting thread to the loop's through locks of its own that wait
// on futexes, which the race detector cannot see. These two tell it of that hand-off, so what the
// poster wrote before posting (the job, its captures, whatever they point to) reads as written before
// the job runs, as it is; without them every job would look racy, and a blanket suppression of GLib
// would hide the real races on the loop's thread as well. Nothing outside that build.
#if defined(__SANITIZE_THREAD__)
void handed_over(void* posted) noexcept { __tsan_release(posted); }
void taken_over(void* posted) noexcept { __tsan_acquire(posted); }
#else
void handed_over(void*) noexcept {}
void taken_over(void*) noexcept {}
#endif

struct Posted {
  std::shared_ptr<Queue> queue;
  Executor::Job job;
  GSource* source = nullptr;
};

gboolean run_posted(gpointer data) noexcept {
  auto* posted = static_cast<Posted*>(data);
  taken_over(posted);
  guard_c_callback("main-loop job", [&] { posted->job(); });
  return G_SOURCE_REMOVE;
}

// The destroy notify: after the job ran, as its source is destroyed unrun, or as a refused source is
// released. Never called under the queue's lock, so the job's captures may post again.
void drop_posted(gpointer data) noexcept {
  taken_over(data);  // also reached unrun, from `close` on the loop's thread
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  {
    std::lock_guard lock(posted->queue->mutex);
    posted->queue->attached.erase(posted->source);
  }
}

class GlibMainLoopExecutor final : public MainLoopExecutor {
 public:
  explicit GlibMainLoopExecutor(GMainContext* context)
      : context_(g_main_context_ref(context)), loop_thread_(std::this_thread::get_id()) {}

  ~GlibMainLoopExecutor() override {
    close();
    g_main_context_unref(context_);
  }

  GlibMainLoopExecutor(const GlibMainLoopExecutor&) = delete;
  GlibMainLoopExecutor& operator=(const GlibMainLoopExecutor&) = delete;

  bool try_post(Job job) override { return attach(g_idle_source_new(), std::move(job)); }

  bool try_post_after(std::chrono::milliseconds delay, Job job) override {
    const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
    return attach(g_timeout_source_new(ms), std::move(job));
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
  bool open() const override { return !closed_.load(); }

  void close() override {
    std::vector<GSource*> queued;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->closed) return;
      queue_->closed = true;
      closed_.store(true);
      // Held here, so a source another thread releases meanwhile stays valid until destroyed below.
      for (GSource* source : queue_->attached) queued.push_back(g_source_ref(source));
    }
    // Destroying a source runs its destroy notify, which frees the job outside the lock (a job being
    // run right now is freed once its run returns).
    for (GSource* source : queued) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }

 private:
  // Runs `job` from `source` (taken over) on the loop's context, unless the executor has closed.
  bool attach(GSource* source, Job job) {
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_static_name(source, "main-loop job");
    auto* posted = new Posted{queue_, std::move(job), source};
    handed_over(posted);
    g_source_set_callback(source, run_posted, posted, drop_posted);
    bool attached = false;
    {
      std::lock_guard lock(queue_->mutex);
      if (!queue_->closed) {
        // Attached under the lock, so `close` either finds the source queued or it is refused here, and
        // jobs from different threads queue in the order they took the lock.
        queue_->attached.insert(source);
        g_source_attach(source, context_);
        attached = true;
      }
    }
    // The context holds its own reference while the source is attached; refused, this is the only one
    // and dropping it frees the job here, on the posting thread.
    g_source_unref(source);
    return attached;
  }

  GMainContext* context_;
  std::thread::id loop_thread_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::atomic<bool> closed_{false};
};

}  // namespace

std::shared_ptr<MainLoopExecutor> create_glib_main_loop_executor(GMainContext* context) {
  return std::make_shared<GlibMainLoopExecutor>(context);
}

std::shared_ptr<MainLoopExecutor> create_main_loop_executor() {
  return create_glib_main_loop_executor(g_main_context_default());
}

}  // namespace zandrel::platform
