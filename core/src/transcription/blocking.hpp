#pragma once
// Running engine and file work on the blocking pool from a task, and waiting for it.
//
// A job that throws, or that a pool drops while shutting down, counts as a crashed task: the wait
// gives the runtime's description of the failure ("std::runtime_error: …", "task dropped") instead of
// a value, and the caller words its own error ("Whisper blocking task panicked: {}").

#include <chrono>
#include <exception>
#include <expected>
#include <future>
#include <stop_token>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/executor.hpp"
#include "base/result.hpp"

namespace zandrel::transcription {

// How a blocking task ended when it did not hand back a value.
struct TaskFailure {
  enum class Kind { Crashed, TimedOut } kind;
  std::string description;  // the runtime's wording for a crashed task; empty for a timeout
};

template <class T>
using TaskOutcome = Result<T, TaskFailure>;

namespace detail {
inline std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) return "task dropped before it ran";
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-string panic payload";
  }
}
}  // namespace detail

// A job started on a pool. Dropping the handle abandons the job: it still runs to its end and its
// result is discarded.
template <class T>
class BlockingTask {
 public:
  explicit BlockingTask(std::future<T> f) : future_(std::move(f)) {}

  // Waits without a limit.
  TaskOutcome<T> wait() { return take(); }

  // Waits at most `limit` of real time.
  TaskOutcome<T> wait_for(std::chrono::nanoseconds limit) {
    if (future_.wait_for(limit) != std::future_status::ready) {
      return std::unexpected(TaskFailure{TaskFailure::Kind::TimedOut, {}});
    }
    return take();
  }

 private:
  TaskOutcome<T> take() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (...) {
      return std::unexpected(TaskFailure{TaskFailure::Kind::Crashed, detail::describe_current_exception()});
    }
  }
  std::future<T> future_;
};

// Waits for `task` at most `limit` of real time; past it, asks `stop` to end the work and waits for the
// work to end (it sees the request at its next check, so this wait is short).
template <class T>
TaskOutcome<T> wait_or_stop(BlockingTask<T>& task, std::stop_source& stop, std::chrono::nanoseconds limit) {
  auto outcome = task.wait_for(limit);
  if (outcome || outcome.error().kind != TaskFailure::Kind::TimedOut) return outcome;
  stop.request_stop();
  return task.wait();
}

// Starts `f` on `pool`.
template <class F>
auto spawn_blocking(Executor& pool, F f) -> BlockingTask<decltype(f())> {
  return BlockingTask<decltype(f())>(pool.submit(std::move(f)));
}

// Runs `f` on `pool` and waits for it without a limit.
template <class F>
auto run_blocking(Executor& pool, F f) -> TaskOutcome<decltype(f())> {
  return spawn_blocking(pool, std::move(f)).wait();
}

}  // namespace zandrel::transcription
