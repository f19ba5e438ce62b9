#pragma once
// One owned thread that runs jobs one at a time in the order they were posted: the sequence a state
// machine lives on. Jobs posted to it are the only writers of that state, so the state needs no lock;
// other threads post to it, or run a job on it and wait (`run_and_wait`), which a job of the worker
// itself may also do (it then runs at once, in place).
//
// `stop` lets the queued jobs finish, refuses new ones and joins the thread; the destructor stops. A
// job that throws is logged and the worker goes on. Every member may be called from any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zandrel {

class SerialWorker {
 public:
  using Job = std::function<void()>;

  // `name` names the thread.
  explicit SerialWorker(std::string name);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues the job; false (the job dropped) once the worker is stopping.
  bool post(Job job);
  // Runs the job on the worker and returns once it has run (at once, in place, when called from the
  // worker itself or once the worker has stopped).
  void run_and_wait(const Job& job);
  // True on the worker's own thread.
  [[nodiscard]] bool on_worker() const;
  // Jobs queued or running.
  [[nodiscard]] std::size_t pending() const;
  void stop();

 private:
  void run();

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace zandrel
