#pragma once
// A writer thread for usage-data files too large to rewrite on a dictation's path. A store asks for a
// save of one of its files with `request`; the writer later calls the store's `produce` on its own
// thread, writes what it returns with write_identified_text (temporary file, flush, rename) and hands
// the outcome to the store's `done`.
//
// Requests for the same file coalesce: a file is written once its requests have been quiet for
// `quiet` (100 ms), and at the latest `longest` (1 s) after the first request still unwritten, from the
// store's state at that moment; requests arriving during a write lead to one more write. A failed save
// stays pending and is tried again on the next request for that file, on `flush`, and on its own after
// a growing pause (`first_retry`, 1 s, doubling up to 60 s).
//
// `produce` runs with no lock of the writer held and may take its store's lock; it returns the content,
// or none when there is nothing left to write. `done` gets the write's result (the written version's
// identity, when known) and runs right after, also outside the writer's lock.
//
// A data folder's UsageFolder owns its writer, when it has one; the stores of a folder without one save
// on the caller's thread. The destructor writes everything still pending, then ends the thread: destroy
// it once nothing requests saves any more.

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
#include "usage/files/data_files.hpp"

namespace zandrel::usage::files {

class DeferredSaves {
 public:
  using Produce = std::function<Result<std::optional<std::string>>()>;
  using Done = std::function<void(const Result<std::optional<FileIdentity>>&)>;

  struct Timing {
    std::chrono::milliseconds quiet{100};
    std::chrono::milliseconds longest{1000};
    std::chrono::milliseconds first_retry{1000};
  };

  // `reads` (which must outlive the writer) decides whether a write's identity is kept for reuse.
  explicit DeferredSaves(const FileReads& reads) : DeferredSaves(reads, Timing{}) {}
  DeferredSaves(const FileReads& reads, Timing timing);
  ~DeferredSaves();
  DeferredSaves(const DeferredSaves&) = delete;
  DeferredSaves& operator=(const DeferredSaves&) = delete;

  // Asks for a save of `path`; replaces the callbacks of a request for it still pending.
  void request(const std::filesystem::path& path, Produce produce, Done done);
  // Writes every request made before the call now, and returns once each was written or failed
  // (failures stay pending).
  void flush();
  // Writes that reached the disk so far (for tests and benchmarks that check coalescing).
  [[nodiscard]] std::uint64_t writes() const;

 private:
  struct Job {
    Produce produce;
    Done done;
    std::chrono::steady_clock::time_point first{};  // the first request since the last try
    std::chrono::steady_clock::time_point due{};
    std::chrono::milliseconds pause{0};  // before the next try after a failure (0: never failed)
    std::uint64_t round = 0;             // the flush round it was requested or last tried in
  };

  void run();
  // The due job the writer should take next, if any.
  std::map<std::filesystem::path, Job>::iterator due_job(std::chrono::steady_clock::time_point now);
  std::optional<std::chrono::steady_clock::time_point> next_due() const;
  bool flushed(std::uint64_t round) const;

  const FileReads& reads_;
  const Timing timing_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::map<std::filesystem::path, Job> pending_;
  std::uint64_t round_ = 1;  // raised by every flush; a job of an older round is due at once
  std::uint64_t writes_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zandrel::usage::files
