#pragma once
// Probes: a blocking check raced against a deadline, so a question to the system that hangs can never
// hold up its caller. Each probe hands its check to the blocking pool and sets a timer on the scheduler
// its timeout later; the first of the two decides, except that a check that has ended always wins over
// a deadline that passed at the same time. A late check is not stopped: it runs on to its end on its
// pool thread, holding what its function owns, and its result is dropped. A check that throws, or that
// the pool drops without running it, counts as crashed.
//
// A late or crashed check gives the probe's fallback and is reported once through the caller's
// `ProbeReporting` (the caller's own log lines), from the waiting thread.
//
// `Probe::start` and `Probe::poll` are called by one thread, the one that waits; the check and the
// timer report from any thread through the `wake` callback, which must be cheap and may be called
// after the waiter has gone. Tests drive a probe step by step with a manual executor and a manual
// scheduler; `run_probe_pair` is a waiting loop for two probes at once.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/executor.hpp"
#include "base/scheduler.hpp"

namespace zandrel {

// Where probes run: checks on the blocking pool, deadlines on the scheduler (and its clock).
struct ProbeRuntime {
  Executor* blocking = nullptr;
  Scheduler* timers = nullptr;
};

// A probe's deadline and how it reports a check that gave no answer. `crash_text` describes what a
// check threw; it may run on a pool thread after the probe has gone.
struct ProbeReporting {
  std::chrono::milliseconds timeout;
  void (*timed_out)(std::string_view label);
  void (*crashed)(std::string_view label, std::string_view text);
  std::string (*crash_text)(const std::exception_ptr& crash);
};

// The crash text of a check the pool dropped before it ran.
inline constexpr std::string_view kProbeDroppedUnrun = "the blocking pool dropped the check before it ran";

template <class T>
class Probe {
 public:
  using Check = std::function<T()>;

  Probe(std::string_view label, T fallback, Check check, const ProbeReporting& reporting)
      : label_(label), fallback_(std::move(fallback)), check_(std::move(check)), reporting_(reporting) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  [[nodiscard]] std::string_view label() const { return label_; }

  // Hands the check to the pool and sets the deadline. Call once.
  void start(const ProbeRuntime& runtime, std::function<void()> wake) {
    slot_->wake = std::move(wake);
    auto run = std::make_shared<Run>(slot_, std::move(check_), reporting_.crash_text);
    timer_ = runtime.timers->post_delayed(reporting_.timeout, [slot = slot_] { slot->settle([&](Slot& s) { s.expired = true; }); });
    runtime.blocking->post([run] { run->go(); });
  }

  // The probe's result once it has one; none while the check runs and the deadline has not passed.
  // Looks at the check first, so a check that ended wins over a deadline that passed with it.
  std::optional<T> poll() {
    if (outcome_) return outcome_;
    std::optional<std::string> crash;
    bool timed_out = false;
    {
      std::lock_guard lock(slot_->mutex);
      if (slot_->result) {
        outcome_ = std::move(slot_->result);
      } else if (slot_->crash) {
        crash = slot_->crash;
      } else if (slot_->expired) {
        timed_out = true;
      } else {
        return std::nullopt;
      }
    }
    if (crash) reporting_.crashed(label_, *crash);
    if (timed_out) reporting_.timed_out(label_);
    if (!outcome_) outcome_ = fallback_;
    timer_.cancel();  // outside the slot lock: a timer run in progress takes it
    return outcome_;
  }

 private:
  // What the check and the timer share with the probe; kept alive by whichever ends last.
  struct Slot {
    std::mutex mutex;
    std::optional<T> result;
    std::optional<std::string> crash;
    bool expired = false;
    std::function<void()> wake;

    template <class F>
    void settle(F&& change) {
      std::function<void()> w;
      {
        std::lock_guard lock(mutex);
        change(*this);
        w = wake;
      }
      if (w) w();
    }
  };

  // The check as the pool holds it. A job dropped unrun (a pool shutting down) reports itself
  // cancelled from its destructor, so the probe does not wait for its deadline.
  struct Run {
    Run(std::shared_ptr<Slot> s, Check c, std::string (*describe)(const std::exception_ptr&))
        : slot(std::move(s)), check(std::move(c)), crash_text(describe) {}
    ~Run() {
      if (!ran) slot->settle([](Slot& s) { s.crash = std::string(kProbeDroppedUnrun); });
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    void go() {
      ran = true;
      try {
        T value = check();
        slot->settle([&](Slot& s) { s.result = std::move(value); });
      } catch (...) {
        std::string text = crash_text(std::current_exception());
        slot->settle([&](Slot& s) { s.crash = std::move(text); });
      }
    }
    std::shared_ptr<Slot> slot;
    Check check;
    std::string (*crash_text)(const std::exception_ptr&);
    bool ran = false;
  };

  std::string_view label_;
  T fallback_;
  Check check_;
  ProbeReporting reporting_;
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
  ScheduledTask timer_;
  std::optional<T> outcome_;
};

// Starts both probes at once and waits, without a deadline of its own, until each has its result:
// at most about the longer timeout after the start. Polls the first probe first on the first round and
// alternates after that.
template <class A, class B>
std::pair<A, B> run_probe_pair(Probe<A>& first, Probe<B>& second, const ProbeRuntime& runtime) {
  struct Join {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned long signals = 0;
  };
  auto join = std::make_shared<Join>();
  auto wake = [join] {
    {
      std::lock_guard lock(join->mutex);
      ++join->signals;
    }
    join->cv.notify_all();
  };
  first.start(runtime, wake);
  second.start(runtime, wake);
  std::optional<A> a;
  std::optional<B> b;
  bool first_leads = true;
  for (;;) {
    unsigned long seen = 0;
    {
      std::lock_guard lock(join->mutex);
      seen = join->signals;
    }
    if (first_leads) {
      if (!a) a = first.poll();
      if (!b) b = second.poll();
    } else {
      if (!b) b = second.poll();
      if (!a) a = first.poll();
    }
    if (a && b) return {std::move(*a), std::move(*b)};
    first_leads = !first_leads;
    std::unique_lock lock(join->mutex);
    join->cv.wait(lock, [&] { return join->signals != seen; });
  }
}

}  // namespace zandrel
