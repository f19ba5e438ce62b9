#pragma once
// A writer thread for usage-data files too large to rewrite on a dictation's path. A store asks for a
// save of one of its files with `request`; the writer later calls the store's `produce` on its own
// thread, writes what it returns with write_identified_text (temporary file, flush, rename) and hands
// the outcome to the store's `done`. Requests for the same file coalesce: however many arrive while one
// is pending or being written, the file is written once more, from the store's state at that moment.
// A pending request is written as soon as the writer is free; a failed one stays pending and is tried
// again on the next request for that file, on `flush`, and on its own after a growing pause (1 s by
// default, doubling up to 60 s).
//
// `produce` runs with no lock of the writer held and may take its store's lock; it returns the content,
// or none when there is nothing left to write. `done` gets the write's result (the written version's
// identity, when known) and runs right after, also outside the writer's lock.
//
// One writer may be installed for the process (`install`); stores check `installed()` and save on the
// caller's thread as before when there is none. The destructor writes everything still pending, then
// ends the thread and uninstalls the writer: destroy it once nothing requests saves any more.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "detection/data_files.hpp"

namespace zandrel::detection::data_files {

class DeferredSaves {
 public:
  using Produce = std::function<Result<std::optional<std::string>>()>;
  using Done = std::function<void(const Result<std::optional<FileIdentity>>&)>;

  explicit DeferredSaves(std::chrono::milliseconds first_retry_pause = std::chrono::milliseconds(1000));
  ~DeferredSaves();
  DeferredSaves(const DeferredSaves&) = delete;
  DeferredSaves& operator=(const DeferredSaves&) = delete;

  // Asks for a save of `path`; replaces the callbacks of a request for it still pending.
  void request(const std::filesystem::path& path, Produce produce, Done done);
  // Returns once every request made before the call was written or failed (failures stay pending).
  void flush();
  // Writes that reached the disk so far (for tests and benchmarks that check coalescing).
  [[nodiscard]] std::uint64_t writes() const;

  // The process's writer, if one is installed.
  static DeferredSaves* installed();
  // Makes `saves` the process's writer (null: none).
  static void install(DeferredSaves* saves);

 private:
  struct Job {
    Produce produce;
    Done done;
    std::chrono::steady_clock::time_point not_before{};
    std::chrono::milliseconds pause{0};  // before the next try after a failure
    std::uint64_t tried_in = 0;          // the flush round of the last failed try (0: never tried)
  };

  void run();
  // The due job the writer should take next, if any.
  std::map<std::filesystem::path, Job>::iterator due_job(std::chrono::steady_clock::time_point now);
  std::optional<std::chrono::steady_clock::time_point> next_due() const;
  bool flushed(std::uint64_t round) const;

  const std::chrono::milliseconds first_pause_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::map<std::filesystem::path, Job> pending_;
  std::uint64_t round_ = 1;  // raised by every flush; a job failed in an older round is due at once
  std::uint64_t writes_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zandrel::detection::data_files
